# Where the engine comes from: the copy installed with the package, or the
# one ZUV_ENGINE names, in a process of its own.
test_that("ZUV_ENGINE names the engine that a session loads", {
  lib <- local_library()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "condition <- tryCatch(zuvio602::zuv_members(commandArgs(TRUE)[[1]]), error = function(e) e)",
    "cat(condition$status, conditionMessage(condition), sep = '\\n')"
  ), script)
  missing <- file.path(lib, "no-engine.so")
  out <- withr::with_envvar(c(ZUV_ENGINE = missing), system2(
    file.path(R.home("bin"), "Rscript"), shQuote(c(script, lib)), stdout = TRUE, stderr = TRUE
  ))
  expect_identical(out[[1]], "TOOL_ERROR", info = paste(out, collapse = "\n"))
  expect_true(any(grepl(missing, out, fixed = TRUE)), info = paste(out, collapse = "\n"))
})

test_that("the package holds its own copy of the engine", {
  expect_true(file.exists(system.file("engine", "libzuvio602.so", package = "zuvio602")))
})
