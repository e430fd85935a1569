# Long work: the progress bar (shown past 10^6 rows, interactive sessions
# only) and an interrupt in the middle of a write, in a process of its own.
test_that("a progress bar is made only for more than 10^6 rows, when shown", {
  expect_null(zuvio602:::progress_bar(2e6, shown = FALSE)$update)
  expect_null(zuvio602:::progress_bar(1e6, shown = TRUE)$update)
  output <- capture.output({
    bar <- zuvio602:::progress_bar(2e6, shown = TRUE)
    bar$update(0.5)
    bar$close()
  })
  expect_match(paste(output, collapse = ""), "50%", fixed = TRUE)
})

test_that("reads and writes report their share done, ending at 1", {
  lib <- local_library()
  rows <- 200000
  shares <- numeric(0)
  record <- function(share) shares <<- c(shares, share)
  variables <- plain_variables("x")
  zuvio602:::engine_value(zuvio602:::.zuv_write(lib, "T", "", FALSE, list(as.double(seq_len(rows))),
                                                variables, rows, record))
  expect_identical(shares, c(65536, 131072, 196608, rows) / rows)
  shares <- numeric(0)
  read <- zuvio602:::engine_value(zuvio602:::.zuv_read(lib, "T", NULL, 1, Inf, NA_character_, record))
  expect_identical(read$x, as.double(seq_len(rows)))
  expect_identical(shares, c(65536, 131072, 196608, rows) / rows)
})

test_that("an interrupt during a write abandons the new data set and keeps the old", {
  lib <- local_library()
  write_zuv(data.frame(x = 1:3), lib, "old")
  before <- library_bytes(lib)
  # The child interrupts itself with SIGINT at the first progress report, as
  # Ctrl-C would, and reports the condition that the write signalled.
  out <- run_r_script(c(
    "library(zuvio602)",
    "lib <- commandArgs(TRUE)[[1]]",
    "rows <- 300000",
    "interrupt <- function(share) tools::pskill(Sys.getpid(), tools::SIGINT)",
    "frame <- list(as.double(seq_len(rows)))",
    "variables <- zuvio602:::plain_variables('x')",
    "condition <- tryCatch(",
    "  zuvio602:::engine_value(zuvio602:::.zuv_write(lib, 'OLD', '', TRUE, frame, variables, rows, interrupt)),",
    "  error = function(e) e)",
    "cat(class(condition)[[1]], conditionMessage(condition), sep = '\\n')"
  ), lib)
  expect_true("zuvio602_interrupted" %in% out, info = paste(out, collapse = "\n"))
  expect_identical(library_bytes(lib), before)
  expect_identical(bare(read_zuv(lib, "old")$x), 1:3)
})

test_that("a write killed on the way leaves a temporary file that members leaves out", {
  lib <- local_library()
  write_zuv(data.frame(x = 1:3), lib, "old")
  before <- library_bytes(lib)
  # The killed R leaves its own temporary directory: it goes in one of ours.
  child_tmp <- tempfile("child")
  dir.create(child_tmp)
  on.exit(unlink(child_tmp, recursive = TRUE))
  run_r_script(c(
    "library(zuvio602)",
    "rows <- 300000",
    "kill <- function(share) tools::pskill(Sys.getpid(), tools::SIGKILL)",
    "zuvio602:::.zuv_write(commandArgs(TRUE)[[1]], 'OLD', '', TRUE, list(as.double(seq_len(rows))),",
    "                      zuvio602:::plain_variables('x'), rows, kill)"
  ), lib, env = c(TMPDIR = child_tmp))
  expect_gt(length(list.files(lib)), 1)
  expect_identical(library_bytes(lib)[names(before)], before)
  expect_identical(zuv_members(lib)$name, "OLD")
  expect_identical(bare(read_zuv(lib, "old")$x), 1:3)
  run_zuv("check", lib, "--clean")
  expect_identical(library_bytes(lib), before)
})
