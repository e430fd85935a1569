# R, Python and zuv read and write the same data sets: the same values, the
# same names and labels, the same layout.
peer_frame <- function() {
  frame <- data.frame(
    City = c("Zürich", "Lyon", NA),
    `Population (2020)` = c(421878, NA, 231800),
    Share = c(0.25, -1e-300, 1e300),
    check.names = FALSE
  )
  attr(frame$City, "label") <- "Name of the city"
  frame
}

test_that("zuv exports what R wrote, as zuv import would have written it", {
  lib <- local_library()
  frame <- peer_frame()
  attr(frame$City, "label") <- NULL  # a label that is the header, as import makes it
  write_zuv(frame, lib, "fromr", label = "Written by R")
  csv <- file.path(lib, "cities.csv")
  writeLines(run_zuv("export", lib, "fromr", "--header", "labels"), csv, useBytes = TRUE)
  expect_identical(
    readLines(csv, encoding = "UTF-8"),
    c("City,Population (2020),Share", "Zürich,421878,0.25", "Lyon,,-1e-300", ",231800,1e+300")
  )
  # A plain number, as R wrote it: left to itself, import gives whole numbers the INT format.
  run_zuv("import", lib, "fromzuv", csv, "--names", "auto", "--label", "Written by R",
          "--types", "Population (2020)=num")
  json_of <- function(member) gsub('"(created|modified)": "[^"]*", ', "", run_zuv("describe", lib, member, "--json"))
  expect_identical(gsub("FROMZUV", "FROMR", json_of("fromzuv")), json_of("fromr"))
  run_zuv("check", lib)
})

test_that("R reads what zuv imported", {
  lib <- local_library()
  csv <- file.path(lib, "in.csv")
  writeLines(c("id,Name of it,amount", "1,Åsa,2.5", "2,,", "3,Bo,-7"), csv, useBytes = TRUE)
  run_zuv("import", lib, "fromzuv", csv, "--names", "auto", "--label", "Imported")
  read <- read_zuv(lib, "fromzuv", header = "labels")
  expect_identical(names(read), c("id", "Name of it", "amount"))
  expect_identical(bare(read$id), 1:3)
  expect_identical(bare(read$`Name of it`), c("Åsa", NA, "Bo"))
  expect_identical(bare(read$amount), c(2.5, NA, -7))
  expect_identical(attr(read, "label"), "Imported")
})

python_reads <- '
import json, sys
import zuvio602
library = zuvio602.Library(sys.argv[1])
frame = library.read(sys.argv[2])
info = library.describe(sys.argv[2])
print(json.dumps({
    "label": info.label,
    "labels": [v.label for v in info.variables],
    "columns": {name: [None if value != value else value for value in frame[name]] for name in frame.columns},
}, ensure_ascii=False))
'

test_that("Python reads what R wrote", {
  lib <- local_library()
  write_zuv(peer_frame(), lib, "fromr", label = "Written by R")
  seen <- jsonlite::fromJSON(run_python(python_reads, lib, "fromr"), simplifyVector = FALSE)
  expect_identical(seen$label, "Written by R")
  expect_identical(unlist(seen$labels), c("Name of the city", "Population (2020)", "Share"))
  expect_identical(seen$columns$City, list("Zürich", "Lyon", NULL))  # blank text reads as missing
  expect_identical(seen$columns$Populati, list(421878, NULL, 231800))
  expect_identical(unlist(seen$columns$Share), c(0.25, -1e-300, 1e300))
})

test_that("R reads what Python wrote", {
  lib <- local_library()
  run_python('
import sys
import pandas as pd
import zuvio602
frame = pd.DataFrame({"City": ["Zürich", None], "Population (2020)": [421878.0, float("nan")]})
zuvio602.Library(sys.argv[1]).write("frompy", frame, label="Written by Python")
', lib)
  read <- read_zuv(lib, "frompy", blank = NA)
  expect_identical(bare(read$City), c("Zürich", NA))
  expect_identical(bare(read$Populati), c(421878, NA))
  expect_identical(attr(read$Populati, "label"), "Population (2020)")
  expect_identical(attr(read, "label"), "Written by Python")
  # And the same frame written from R is the same data set, byte for byte
  # but for the header's date-times.
  frame <- data.frame(City = c("Zürich", NA), `Population (2020)` = c(421878, NA), check.names = FALSE)
  write_zuv(frame, lib, "fromr", label = "Written by Python")
  expect_identical(run_zuv("export", lib, "fromr"), run_zuv("export", lib, "frompy"))
})

typed_frame <- function() {
  data.frame(
    n = c(1L, NA, -7L),
    ok = c(TRUE, FALSE, NA),
    day = as.Date(c("2013-08-29", NA, "1970-01-01")),
    at = as.POSIXct(c("2013-08-29 12:06:01.25", "1999-12-31 23:59:59", NA), tz = "UTC"),
    kind = factor(c("b", "a", "b")),
    stringsAsFactors = FALSE
  )
}

test_that("zuv exports R's dates, integers and booleans as their text", {
  lib <- local_library()
  write_zuv(typed_frame(), lib, "typed")
  expect_identical(sub("\r$", "", run_zuv("export", lib, "typed")), c(
    "n,ok,day,at,kind",
    "1,true,2013-08-29,2013-08-29 12:06:01.250,b",
    ",false,,1999-12-31 23:59:59.000,a",
    "-7,,1970-01-01,,b"
  ))
})

test_that("Python reads R's types as theirs, and R reads Python's as R's", {
  lib <- local_library()
  write_zuv(typed_frame(), lib, "fromr")
  seen <- run_python('
import sys
import zuvio602
frame = zuvio602.Library(sys.argv[1]).read("fromr")
print(";".join(str(t) for t in frame.dtypes))
print(frame["at"][0].isoformat(), frame["day"][0].isoformat(), list(frame["kind"].cat.categories))
frame.attrs.clear()
zuvio602.Library(sys.argv[1]).write("frompy", frame)
', lib)
  expect_identical(seen, c(
    "Int64;boolean;datetime64[ns];datetime64[ns];category",
    "2013-08-29T12:06:01.250000 2013-08-29T00:00:00 ['a', 'b']"
  ))
  back <- read_zuv(lib, "frompy")
  expect_identical(lapply(back[c("n", "ok", "at", "kind")], bare), as.list(typed_frame()[c("n", "ok", "at", "kind")]))
  expect_identical(bare(back$day), as.POSIXct(c("2013-08-29", NA, "1970-01-01"), tz = "UTC"))
})

test_that("a frame's index goes from Python to R's row names and back to Python whole", {
  lib <- local_library()
  run_python('
import sys
import pandas as pd
import zuvio602
library = zuvio602.Library(sys.argv[1])
library.write("text", pd.DataFrame({"v": [1.5, None, 3.0]}, index=["Lyon", "Zürich", "Oslo"]))
library.write("nums", pd.DataFrame({"v": ["a", "b", "c"]}, index=[30, 10, -20]))
library.write("named", pd.DataFrame({"v": [1.0, 2.0]}, index=pd.Index(["a", "b"], name="id")))
# Indexes that cannot be row names: repeated, dates, two levels.
library.write("twice", pd.DataFrame({"v": [1.0, 2.0]}, index=["a", "a"]))
library.write("dates", pd.DataFrame({"v": [1.0, 2.0]}, index=pd.to_datetime(["2024-01-01", "2024-01-02"])))
library.write("levels", pd.DataFrame({"v": [1.0, 2.0]}, index=pd.MultiIndex.from_tuples([("a", 1), ("b", 2)])))
', lib)
  text <- read_zuv(lib, "text")
  expect_identical(row.names(text), c("Lyon", "Zürich", "Oslo"))
  expect_identical(bare(text$v), c(1.5, NA, 3))
  numbers <- read_zuv(lib, "nums")
  expect_identical(attr(numbers, "row.names"), c(30L, 10L, -20L))
  expect_identical(names(numbers), "v")
  expect_identical(row.names(read_zuv(lib, "named")), c("a", "b"))  # row names have no name
  expect_identical(names(read_zuv(lib, "twice")), c("index", "v"))
  expect_identical(names(read_zuv(lib, "dates")), c("index", "v"))
  expect_identical(names(read_zuv(lib, "levels")), c("level_0", "level_1", "v"))
  for (member in c("text", "nums", "named", "twice", "dates", "levels")) {
    write_zuv(read_zuv(lib, member), lib, paste0("r", member))
  }
  seen <- run_python('
import sys
import pandas as pd
import zuvio602
library = zuvio602.Library(sys.argv[1])
def same(member, expected):
    pd.testing.assert_frame_equal(library.read("r" + member), expected)
    print(member, "same")
same("text", pd.DataFrame({"v": [1.5, None, 3.0]}, index=["Lyon", "Zürich", "Oslo"]))
same("nums", pd.DataFrame({"v": ["a", "b", "c"]}, index=[30, 10, -20]))
same("named", pd.DataFrame({"v": [1.0, 2.0]}, index=["a", "b"]))
# The rest come back as the columns that R kept.
for member in ("twice", "dates", "levels"):
    same(member, library.read(member).reset_index())
', lib)
  expect_identical(seen, paste(c("text", "nums", "named", "twice", "dates", "levels"), "same"))
})

test_that("Python and R name an unnamed index alike when a column is called index", {
  lib <- local_library()
  run_python('
import sys
import pandas as pd
import zuvio602
library = zuvio602.Library(sys.argv[1])
library.write("frompy", pd.DataFrame({"Index": ["p", "q"]}, index=["x", "y"]))
', lib)
  write_zuv(data.frame(Index = c("p", "q"), row.names = c("x", "y")), lib, "fromr")
  from_python <- zuv_describe(lib, "frompy")
  expect_identical(from_python$name, c("index2", "Index"))
  expect_identical(from_python[c("name", "label", "type", "length")],
                   zuv_describe(lib, "fromr")[c("name", "label", "type", "length")])
  expect_identical(row.names(read_zuv(lib, "frompy")), c("x", "y"))
})
