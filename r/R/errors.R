#' Conditions signalled by zuvio602
#'
#' Every failure signals an error condition of class `zuvio602_error` and
#' of a subclass that names the kind of failure, with these fields:
#' `message` (a sentence, with the host's messages about the member
#' appended), `status` (the name of the condition, for example
#' `"ST_MEMBER_NOT_FOUND"`), and `code` (the engine's status code as a
#' number, 0 for the package's own refusals).  Nothing in the library
#' changes when a request fails.
#'
#' | class | status | when |
#' |---|---|---|
#' | `zuvio602_library_not_found` | `ST_LIBRARY_DIR_ABSENT` | the library directory does not exist |
#' | `zuvio602_member_not_found` | `ST_MEMBER_NOT_FOUND` | no such data set |
#' | `zuvio602_member_exists` | `MEMBER_EXISTS` | write without `replace = TRUE`, rename onto a taken name |
#' | `zuvio602_member_in_use` | `ST_MEMBER_IN_USE` | replace, rename or remove while [read_zuv_chunked()] reads the data set |
#' | `zuvio602_bad_name` | `BAD_NAME` | a data-set name, or with `names = "strict"` a column name, that is not a legal name |
#' | `zuvio602_bad_label` | `BAD_LABEL` | a label longer than 40 bytes |
#' | `zuvio602_too_wide` | `ST_BAD_VARIABLE_LAYOUT` | observations longer than 32767 bytes, or more than 32767 variables |
#' | `zuvio602_too_long` | `TOO_LONG` | more rows than a data set of that layout holds (its data offsets are signed 32-bit numbers) |
#' | `zuvio602_bad_column` | `BAD_COLUMN` | a column of a type that has no variable type |
#' | `zuvio602_column_not_found` | `COLUMN_NOT_FOUND` | `col_select` names no variable of the data set |
#' | `zuvio602_damaged_member` | `ST_NOT_MEMBER_FILE`, `ST_HEADER_CHECK_FAILED`, ... | the member's file is damaged (`zuv check` says more) |
#' | `zuvio602_interrupted` | `INTERRUPTED` | the user interrupted a read or a write |
#' | `zuvio602_error` alone | any other status | for example `ST_IO_ERROR`, or `TOOL_ERROR` when the engine library cannot be loaded |
#'
#' @name zuvio602_error
#' @examples
#' result <- tryCatch(
#'   zuv_members(file.path(tempdir(), "no-such-library")),
#'   zuvio602_library_not_found = function(e) e$status
#' )
#' result
NULL

# The subclass of each status that has one.
error_kinds <- c(
  ST_LIBRARY_DIR_ABSENT = "library_not_found",
  ST_LIBREF_NOT_FOUND = "library_not_found",
  ST_MEMBER_NOT_FOUND = "member_not_found",
  ST_MEMBER_ABSENT = "member_not_found",
  MEMBER_EXISTS = "member_exists",
  ST_MEMBER_IN_USE = "member_in_use",
  BAD_NAME = "bad_name",
  BAD_LABEL = "bad_label",
  BAD_COLUMN = "bad_column",
  TOO_LONG = "too_long",
  COLUMN_NOT_FOUND = "column_not_found",
  INTERRUPTED = "interrupted"
)

zuv_error <- function(status, code, message, kind = "", call = NULL) {
  if (!nzchar(kind) && status %in% names(error_kinds)) kind <- error_kinds[[status]]
  classes <- c(if (nzchar(kind)) paste0("zuvio602_", kind), "zuvio602_error", "error", "condition")
  structure(
    class = classes,
    list(message = message, call = call, status = status, code = code)
  )
}

#' @export
conditionMessage.zuvio602_error <- function(c) {
  paste0(c$message, " [", c$status, "]")
}

# Signals a refusal of the package's own.
refuse <- function(status, message, call = sys.call(-1)) {
  stop(zuv_error(status, 0, message, call = call))
}

# The value of a call into the engine, or the condition for its failure.
engine_value <- function(value, call = sys.call(-1)) {
  if (inherits(value, "zuvio602_failure")) {
    stop(zuv_error(value$status, value$code, value$message, value$kind, call = call))
  }
  value
}
