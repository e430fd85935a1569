# Each type of column written and read back: values, missing values and
# extremes, compared with identical().  `back` is what the column reads as.
cases <- list(
  double = list(
    values = c(0, -0.5, 1e308, -1e-308, .Machine$double.xmax, 5e-324, NA, 3.141592653589793),
    back = function(x) x
  ),
  integer = list(
    values = c(0L, 1L, -1L, .Machine$integer.max, -.Machine$integer.max, NA),
    back = as.double
  ),
  logical = list(values = c(TRUE, FALSE, NA), back = as.double),
  character = list(
    values = c("plain", "", NA, "Zürich – 東京", "trailing  ", strrep("x", 2000)),
    back = function(x) {
      x[is.na(x)] <- ""
      sub(" +$", "", x)
    }
  ),
  factor = list(
    values = factor(c("b", "a", NA, "b"), levels = c("b", "a")),
    back = function(x) ifelse(is.na(x), "", as.character(x))
  )
)

for (type in names(cases)) {
  test_that(paste("a", type, "column comes back"), {
    lib <- local_library()
    case <- cases[[type]]
    write_zuv(data.frame(v = case$values), lib, "t")
    read <- read_zuv(lib, "t")
    expect_identical(bare(read$v), case$back(case$values))
  })
}

test_that("NaN is written as the missing number and reads as NA", {
  lib <- local_library()
  write_zuv(data.frame(v = c(NaN, 1)), lib, "t")
  expect_identical(bare(read_zuv(lib, "t")$v), c(NA_real_, 1))
})

test_that("missing text reads back per blank", {
  lib <- local_library()
  write_zuv(data.frame(v = c("a", NA, "")), lib, "t")
  expect_identical(bare(read_zuv(lib, "t")$v), c("a", "", ""))
  expect_identical(bare(read_zuv(lib, "t", blank = NA)$v), c("a", NA, NA))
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
