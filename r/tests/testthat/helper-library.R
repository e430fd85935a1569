# A new, empty library directory, removed when the calling test ends.
local_library <- function(env = parent.frame()) {
  dir <- tempfile("lib")
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = env)
  dir
}

# Every file of the library with its bytes, to show that a refusal changed
# nothing.
library_bytes <- function(dir) {
  files <- sort(list.files(dir, all.files = TRUE, no.. = TRUE))
  stats::setNames(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))), files)
}

# A column without the attributes a read gives it.
bare <- function(x) {
  attr(x, "label") <- NULL
  attr(x, "format") <- NULL
  x
}

# The zuv tool and the Python package of the build, which the CTest test
# names; tests that need them are skipped elsewhere (R CMD check).
zuv_program <- function() {
  zuv <- Sys.getenv("ZUV_TEST_ZUV")
  testthat::skip_if(!nzchar(zuv), "ZUV_TEST_ZUV does not name the zuv tool")
  zuv
}

run_zuv <- function(...) {
  out <- suppressWarnings(system2(zuv_program(), shQuote(c(...)), stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status)) stop("zuv ", paste(...), " failed (", status, "): ", paste(out, collapse = "\n"))
  out
}

run_python <- function(code, ...) {
  python <- Sys.getenv("ZUV_TEST_PYTHON")
  testthat::skip_if(!nzchar(python), "ZUV_TEST_PYTHON does not name the Python of the package")
  script <- tempfile(fileext = ".py")
  on.exit(unlink(script))
  writeLines(code, script)
  out <- withr::with_envvar(
    c(PYTHONPATH = Sys.getenv("ZUV_TEST_PYTHONPATH"), PYTHONDONTWRITEBYTECODE = "1"),
    suppressWarnings(system2(python, shQuote(c(script, ...)), stdout = TRUE, stderr = TRUE))
  )
  status <- attr(out, "status")
  if (!is.null(status)) stop("python failed (", status, "): ", paste(out, collapse = "\n"))
  out
}

# Runs the lines of R `code` in an Rscript of its own with the arguments, under
# the environment variables `env`; what it printed, with its exit status in
# the attribute "status" when that is not 0 (as system2 gives it).
run_r_script <- function(code, ..., env = character()) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  withr::with_envvar(env, suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), shQuote(c(script, ...)), stdout = TRUE, stderr = TRUE
  )))
}
