# Where the engine comes from: the copy installed with the package, or the
# one ZUV_ENGINE names, in a process of its own.
test_that("ZUV_ENGINE names the engine that a session loads", {
  lib <- local_library()
  missing <- file.path(lib, "no-engine.so")
  out <- run_r_script(c(
    "condition <- tryCatch(zuvio602::zuv_members(commandArgs(TRUE)[[1]]), error = function(e) e)",
    "cat(condition$status, conditionMessage(condition), sep = '\\n')"
  ), lib, env = c(ZUV_ENGINE = missing))
  expect_identical(out[[1]], "TOOL_ERROR", info = paste(out, collapse = "\n"))
  expect_true(any(grepl(missing, out, fixed = TRUE)), info = paste(out, collapse = "\n"))
})

test_that("the package holds its own copy of the engine", {
  expect_true(file.exists(system.file("engine", "libzuvio602.so", package = "zuvio602")))
})
