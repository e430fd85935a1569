#' zuvio602: data sets of a library as data frames
#'
#' A library is a directory; each data set in it is one member file.
#' [zuv_members()] lists them, [zuv_describe()] shows a data set's variables,
#' [read_zuv()] and [read_zuv_chunked()] read one as a data frame,
#' [write_zuv()] writes a data frame as a data set, and [zuv_remove()] and
#' [zuv_rename()] delete and rename data sets.
#'
#' The package drives the engine library `libzuvio602.so` through our host
#' kit and client layer, the code that the `zuv` tool and the Python package
#' use, so that the three read and write the same bytes.  It loads the engine
#' shipped in the installed package (its `engine` directory), or the one that
#' the environment variable `ZUV_ENGINE` names when the package is loaded.
#'
#' Failures are conditions of class `zuvio602_error`; see [zuvio602_error].
#'
#' @keywords internal
#' @useDynLib zuvio602, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

# Where the engine is loaded from at the first request: ZUV_ENGINE, else the
# copy installed with the package.
.onLoad <- function(libname, pkgname) {
  engine <- Sys.getenv("ZUV_ENGINE")
  if (!nzchar(engine)) {
    engine <- file.path(libname, pkgname, "engine", "libzuvio602.so")
  }
  .zuv_set_engine(engine)
}
