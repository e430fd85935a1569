# Each type of column written and read back: values, missing values and
# extremes, compared with identical().  `back` is what the column reads as.
utc <- function(text) as.POSIXct(text, tz = "UTC")
hms <- function(seconds) structure(seconds, class = c("hms", "difftime"), units = "secs")

cases <- list(
  double = list(
    values = c(0, -0.5, 1e308, -1e-308, .Machine$double.xmax, 5e-324, NA, 3.141592653589793),
    format = ""
  ),
  integer = list(
    values = c(0L, 1L, -1L, .Machine$integer.max, -.Machine$integer.max, NA),
    format = "INT 20.0"
  ),
  logical = list(values = c(TRUE, FALSE, NA), format = "BOOL 1.0"),
  character = list(
    values = c("plain", NA, "Zürich – 東京", "x", strrep("x", 2000)),
    format = ""
  ),
  factor = list(values = factor(c("b", "a", NA, "b", "Å"), levels = c("a", "b", "Å")),
                format = "CATEGORY 2.0"),
  ordered = list(values = factor(c("lo", "hi", NA), levels = c("hi", "lo"), ordered = TRUE),
                 format = "CATEGORY 2.1"),
  Date = list(values = as.Date(c("1970-01-01", "1582-10-15", "9999-12-31", NA, "2024-02-29")),
              format = "DATE 10.0"),
  POSIXct = list(values = utc(c("1970-01-01 00:00:00", "2013-08-29 12:06:01", NA, "1600-03-01 23:59:59")),
                 format = "DATETIME 19.0"),
  `POSIXct with milliseconds` = list(values = utc("2013-08-29 12:06:01") + c(0.25, 0.5, NA),
                                     format = "DATETIME 23.3"),
  hms = list(values = hms(c(0, 3600.5, 86399, NA)), format = "TIME 12.3")
)

for (type in names(cases)) {
  test_that(paste("a", type, "column comes back, its format recorded"), {
    lib <- local_library()
    case <- cases[[type]]
    write_zuv(data.frame(v = case$values), lib, "t")
    read <- read_zuv(lib, "t")
    expect_identical(bare(read$v), case$values)
    expect_identical(zuv_describe(lib, "t")$format, case$format)
  })
}

test_that("other classes are stored by what they are", {
  lib <- local_library()
  frame <- data.frame(
    paris = as.POSIXct("2013-08-29 14:06:01", tz = "Europe/Paris"),
    minutes = as.difftime(90, units = "mins"),
    trailing = "kept  ",
    empty = "",
    unsorted = factor("a", levels = c("z", "a"))
  )
  expect_warning(write_zuv(frame, lib, "t"), "1 factor column keeps only the levels its values use, in the order of their bytes: the first 'unsorted'", fixed = TRUE)
  read <- read_zuv(lib, "t")
  expect_identical(bare(read$paris), utc("2013-08-29 12:06:01"))
  expect_identical(bare(read$minutes), hms(5400))
  expect_identical(bare(read$trailing), "kept")
  expect_identical(bare(read$empty), NA_character_)
  expect_identical(levels(read$unsorted), "a")
})

test_that("NaN is written as the missing number and reads as NA", {
  lib <- local_library()
  write_zuv(data.frame(v = c(NaN, 1)), lib, "t")
  expect_identical(bare(read_zuv(lib, "t")$v), c(NA_real_, 1))
})

test_that("missing text reads back per blank", {
  lib <- local_library()
  write_zuv(data.frame(v = c("a", NA, "")), lib, "t")
  expect_identical(bare(read_zuv(lib, "t")$v), c("a", NA, NA))
  expect_identical(bare(read_zuv(lib, "t", blank = "")$v), c("a", "", ""))
})

test_that("text that is not UTF-8 keeps its bytes", {
  lib <- local_library()
  latin1 <- iconv("caf\u00e9", "UTF-8", "latin1", toRaw = TRUE)[[1]]
  value <- rawToChar(latin1)
  Encoding(value) <- "bytes"
  write_zuv(data.frame(v = value), lib, "t")
  read <- read_zuv(lib, "t")$v
  expect_identical(charToRaw(read), latin1)
  write_zuv(read_zuv(lib, "t"), lib, "t2")
  expect_identical(charToRaw(read_zuv(lib, "t2")$v), latin1)
})

test_that("labels survive: the data set's, the columns' attributes, and the headers", {
  lib <- local_library()
  frame <- data.frame(`Population (2020)` = 1, id = 2, check.names = FALSE)
  attr(frame$id, "label") <- "Identifier"
  attr(frame, "label") <- "From the attribute"
  write_zuv(frame, lib, "t")
  read <- read_zuv(lib, "t")
  expect_identical(names(read), c("Populati", "id"))
  expect_identical(attr(read$Populati, "label"), "Population (2020)")
  expect_identical(attr(read$id, "label"), "Identifier")
  expect_identical(attr(read, "label"), "From the attribute")
  # Written again from what was read: the same names, labels and label.
  write_zuv(read, lib, "again")
  expect_identical(read_zuv(lib, "again"), read)
  expect_identical(names(read_zuv(lib, "t", header = "labels")), c("Population (2020)", "Identifier"))
})

test_that("a column's format attribute is its variable's format, and reads back", {
  lib <- local_library()
  frame <- data.frame(amount = c(1.5, 2), code = c("a", "b"))
  attr(frame$amount, "format") <- "DOLLAR 12.2"
  attr(frame$code, "format") <- "8.0"
  write_zuv(frame, lib, "t")
  expect_identical(zuv_describe(lib, "t")$format, c("DOLLAR 12.2", "8.0"))
  read <- read_zuv(lib, "t")
  expect_identical(attr(read$amount, "format"), "DOLLAR 12.2")
  expect_identical(attr(read$code, "format"), "8.0")
  write_zuv(read, lib, "again")
  expect_identical(read_zuv(lib, "again"), read)
})

test_that("a warning names the headers that no label can bring back", {
  lib <- local_library()
  long <- strrep("h", 45)
  frame <- stats::setNames(data.frame(1, 2, 3), c("fine", long, paste0(long, "x")))
  condition <- expect_warning(write_zuv(frame, lib, "t"))
  expect_match(conditionMessage(condition), "2", fixed = TRUE)
  expect_identical(zuv_describe(lib, "t")$label, c("fine", strrep("h", 40), strrep("h", 40)))
  expect_no_warning <- function(code) expect_warning(code, NA)
  expect_no_warning(write_zuv(data.frame(a = 1, b = factor("x")), lib, "quiet"))
})

test_that("names = 'strict' keeps legal names and writes no labels from them", {
  lib <- local_library()
  write_zuv(data.frame(abc = 1, Def = "x"), lib, "t", names = "strict")
  described <- zuv_describe(lib, "t")
  expect_identical(described$name, c("abc", "Def"))
  expect_identical(described$label, c("", ""))
})

test_that("an empty frame and a frame without rows are data sets", {
  lib <- local_library()
  write_zuv(data.frame(a = numeric(0), b = character(0)), lib, "norows")
  read <- read_zuv(lib, "norows")
  expect_identical(nrow(read), 0L)
  expect_identical(lapply(read, function(x) typeof(bare(x))), list(a = "double", b = "character"))
})
