# Row names that are not R's automatic ones are written as the data set's
# index and come back as the row names; automatic ones are not written.
by_hand <- data.frame(v = c(0.5, -1))
attr(by_hand, "row.names") <- 1:2  # the numbers 1 to n, but not automatic

row_name_cases <- list(
  text = list(frame = data.frame(v = c(1.5, NA, 3), row.names = c("Lyon", "Zürich", "")),
              format = ""),
  `numbers kept after subsetting` = list(frame = data.frame(v = c("a", "b", "c"))[c(3, 1), , drop = FALSE],
                                         format = "INT 20.0"),
  `numbers 1 to n set by hand` = list(frame = by_hand, format = "INT 20.0")
)

for (case_name in names(row_name_cases)) {
  test_that(paste("row names come back:", case_name), {
    lib <- local_library()
    case <- row_name_cases[[case_name]]
    write_zuv(case$frame, lib, "t")
    described <- zuv_describe(lib, "t")
    expect_identical(described$name, c("index", "v"))
    expect_identical(described$informat, c("INDEX 1.1", ""))
    expect_identical(described$format[[1]], case$format)
    read <- read_zuv(lib, "t", blank = "")
    expect_identical(names(read), "v")
    expect_identical(attr(read, "row.names"), attr(case$frame, "row.names"))
    expect_identical(bare(read$v), case$frame$v)
    # Written again from what was read: the same data set.
    write_zuv(read, lib, "again")
    expect_identical(read_zuv(lib, "again", blank = ""), read)
  })
}

test_that("automatic row names are not written unless row_names = TRUE; FALSE writes none", {
  lib <- local_library()
  write_zuv(data.frame(v = 1:3), lib, "auto")
  expect_identical(zuv_describe(lib, "auto")$name, "v")
  expect_identical(.row_names_info(read_zuv(lib, "auto")), -3L)

  write_zuv(data.frame(v = 1:3), lib, "forced", row_names = TRUE)
  expect_identical(zuv_describe(lib, "forced")$name, c("index", "v"))
  forced <- read_zuv(lib, "forced")
  expect_identical(attr(forced, "row.names"), 1:3)
  expect_identical(.row_names_info(forced), 3L)  # kept, so written again

  write_zuv(data.frame(v = 1, row.names = "a"), lib, "never", row_names = FALSE)
  expect_identical(zuv_describe(lib, "never")$name, "v")

  for (bad in list("yes", c(TRUE, FALSE), 1)) {
    expect_error(write_zuv(data.frame(v = 1), lib, "bad", row_names = bad),
                 "row_names is NA, TRUE or FALSE", fixed = TRUE)
  }
  expect_false("BAD" %in% zuv_members(lib)$name)
})

test_that("a column called index keeps its name; the row names take a suffix", {
  lib <- local_library()
  frame <- data.frame(Index = c("p", "q"), row.names = c("x", "y"))
  for (names in c("auto", "strict")) {
    write_zuv(frame, lib, "t", names = names, replace = TRUE)
    described <- zuv_describe(lib, "t")
    expect_identical(described$name, c("index2", "Index"))
    expect_identical(described$label, if (names == "auto") c("index", "Index") else c("", ""))
    read <- read_zuv(lib, "t")
    expect_identical(lapply(read, bare), as.list(frame))
    expect_identical(row.names(read), c("x", "y"))
  }
})

test_that("the index stays a column with row_names = FALSE, and only a selected one names rows", {
  lib <- local_library()
  write_zuv(data.frame(v = 1:3, w = c("a", "b", "c"), row.names = c("x", "y", "z")), lib, "t")
  kept <- read_zuv(lib, "t", row_names = FALSE)
  expect_identical(names(kept), c("index", "v", "w"))
  expect_identical(bare(kept$index), c("x", "y", "z"))
  expect_identical(attr(kept$index, "label"), "index")
  expect_identical(.row_names_info(kept), -3L)

  expect_identical(.row_names_info(read_zuv(lib, "t", col_select = "w")), -3L)
  selected <- read_zuv(lib, "t", col_select = c("w", "INDEX"), skip = 1)
  expect_identical(names(selected), "w")
  expect_identical(row.names(selected), c("y", "z"))

  chunks <- list()
  read_zuv_chunked(lib, "t", function(chunk, pos) chunks[[length(chunks) + 1]] <<- chunk, 2)
  expect_identical(lapply(chunks, row.names), list(c("x", "y"), "z"))
  expect_identical(lapply(chunks, names), list(c("v", "w"), c("v", "w")))
  expect_error(read_zuv(lib, "t", row_names = NA), "row_names is TRUE or FALSE", fixed = TRUE)
})
