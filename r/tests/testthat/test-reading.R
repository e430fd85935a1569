# Reading part of a data set: rows by number, columns by name or label,
# headings, chunks; and what describe and members report.
numbers_frame <- function(rows) {
  data.frame(n = seq_len(rows), text = sprintf("row %d", seq_len(rows)), `Value (x)` = seq_len(rows) / 4,
             check.names = FALSE)
}

test_that("n_max and skip choose the rows", {
  lib <- local_library()
  write_zuv(numbers_frame(10), lib, "t")
  cases <- list(
    list(skip = 0, n_max = Inf, rows = 1:10),
    list(skip = 3, n_max = Inf, rows = 4:10),
    list(skip = 3, n_max = 2, rows = 4:5),
    list(skip = 0, n_max = 0, rows = integer(0)),
    list(skip = 9, n_max = 5, rows = 10L),
    list(skip = 10, n_max = Inf, rows = integer(0)),
    list(skip = 25, n_max = 1, rows = integer(0))
  )
  for (case in cases) {
    read <- read_zuv(lib, "t", skip = case$skip, n_max = case$n_max)
    expect_identical(bare(read$n), case$rows, label = paste("skip", case$skip, "n_max", case$n_max))
  }
})

test_that("col_select takes names without regard to case, and labels", {
  lib <- local_library()
  write_zuv(numbers_frame(3), lib, "t")
  expect_identical(names(read_zuv(lib, "t", col_select = c("TEXT", "n"))), c("text", "n"))
  expect_identical(names(read_zuv(lib, "t", col_select = "Value (x)")), "Value_x")
  expect_identical(names(read_zuv(lib, "t", col_select = "Value (x)", header = "labels")), "Value (x)")
})

test_that("header = 'labels' falls back to the name where labels are missing or repeat", {
  lib <- local_library()
  frame <- data.frame(a = 1, b = 2, c = 3)
  attr(frame$a, "label") <- "Same"
  attr(frame$b, "label") <- "Same"
  write_zuv(frame, lib, "t", names = "strict")
  expect_identical(names(read_zuv(lib, "t", header = "labels")), c("Same", "b", "c"))
})

test_that("read_zuv_chunked delivers every row once, in order, in chunks", {
  lib <- local_library()
  write_zuv(numbers_frame(10), lib, "t")
  seen <- list()
  total <- read_zuv_chunked(lib, "t", function(chunk, pos) {
    seen[[length(seen) + 1]] <<- list(pos = pos, n = bare(chunk$n))
  }, chunk_size = 4)
  expect_identical(total, 10)
  expect_identical(vapply(seen, `[[`, 0, "pos"), c(1, 5, 9))
  expect_identical(unlist(lapply(seen, `[[`, "n")), 1:10)
})

test_that("read_zuv_chunked stops when the callback returns FALSE, and closes the data set", {
  lib <- local_library()
  write_zuv(numbers_frame(10), lib, "t")
  calls <- 0
  read_zuv_chunked(lib, "t", function(chunk, pos) {
    calls <<- calls + 1
    FALSE
  }, chunk_size = 3)
  expect_identical(calls, 1)
  zuv_remove(lib, "t")
  expect_identical(nrow(zuv_members(lib)), 0L)
})

test_that("a data set being read in chunks cannot be removed, renamed or replaced", {
  lib <- local_library()
  write_zuv(numbers_frame(4), lib, "t")
  before <- library_bytes(lib)
  read_zuv_chunked(lib, "t", function(chunk, pos) {
    expect_error(zuv_remove(lib, "t"), class = "zuvio602_member_in_use")
    expect_error(zuv_rename(lib, "t", "u"), class = "zuvio602_member_in_use")
    expect_error(write_zuv(numbers_frame(1), lib, "t", replace = TRUE), class = "zuvio602_member_in_use")
  }, chunk_size = 2)
  expect_identical(library_bytes(lib), before)
})

test_that("a chunked reader that nobody closed is closed after the garbage collector found it", {
  lib <- local_library()
  write_zuv(numbers_frame(4), lib, "t")
  reader <- zuvio602:::engine_value(zuvio602:::.zuv_open_reader(lib, "T", NULL))
  expect_error(zuv_remove(lib, "t"), class = "zuvio602_member_in_use")
  rm(reader)
  gc()
  zuv_remove(lib, "t")
  expect_identical(nrow(zuv_members(lib)), 0L)
})

test_that("members and describe report the header", {
  lib <- local_library()
  write_zuv(numbers_frame(5), lib, "second", label = "Five rows")
  write_zuv(numbers_frame(1), lib, "first")
  members <- zuv_members(lib)
  expect_identical(members$name, c("FIRST", "SECOND"))
  expect_identical(members$observations, c(1, 5))
  expect_identical(members$label, c("", "Five rows"))
  expect_s3_class(members$created, "POSIXct")
  described <- zuv_describe(lib, "second")
  expect_identical(described$name, c("n", "text", "Value_x"))
  expect_identical(described$type, c("num", "char", "num"))
  expect_identical(described$length, c(8L, 5L, 8L))
  expect_identical(described$position, c(4L, 12L, 17L))
  expect_identical(attr(described, "label"), "Five rows")
  expect_identical(attr(described, "record_length"), 25L)
})
