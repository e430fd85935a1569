# Requests about a library and its members: list, describe, remove, rename.

library_path <- function(dir) {
  if (!is.character(dir) || length(dir) != 1 || is.na(dir)) {
    stop("dir is the path of a library directory, a single string", call. = FALSE)
  }
  normalizePath(path.expand(dir), mustWork = FALSE)
}

# The data-set name in upper case, or a bad_name condition.
member_name <- function(member, call = sys.call(-1)) {
  if (!is.character(member) || length(member) != 1 || is.na(member)) {
    refuse("BAD_NAME", "a data set name is a single string", call)
  }
  problem <- .zuv_name_problem(enc2utf8(member))
  if (nzchar(problem)) {
    refuse("BAD_NAME", paste0(
      "'", member, "' is not a data set name: ", problem,
      " (a name has 1 to 8 letters, digits or _, and no leading digit)"
    ), call)
  }
  toupper(member)
}

utc_time <- function(seconds) {
  as.POSIXct(seconds, origin = "1970-01-01", tz = "UTC")
}

plain_frame <- function(columns) {
  rows <- if (length(columns)) length(columns[[1]]) else 0L
  structure(columns, class = "data.frame", row.names = .set_row_names(rows))
}

#' The members of a library
#'
#' @param dir The library: the path of a directory.
#' @return A data frame with one row per member, sorted by name: `name`,
#'   `type` (`"DATA"` for a data set), `observations` (deleted ones
#'   included), `deleted`, `variables`, `label`, `created` and `modified`
#'   (`POSIXct` in UTC).  The figures are `NA` for members that are not data
#'   sets and for a data set whose file cannot be read (`zuv check` says
#'   why).  Temporary files left behind by interrupted writes are not
#'   listed (`zuv check` reports them).
#' @examples
#' lib <- tempfile("lib")
#' dir.create(lib)
#' write_zuv(data.frame(x = 1:3), lib, "small")
#' zuv_members(lib)
#' unlink(lib, recursive = TRUE)
#' @export
zuv_members <- function(dir) {
  listed <- engine_value(.zuv_members(library_path(dir)))
  listed$created <- utc_time(listed$created)
  listed$modified <- utc_time(listed$modified)
  plain_frame(listed)
}

# "NAME w.d" as zuv describe shows a format, "" for none.
format_text <- function(name, width, decimals) {
  none <- !nzchar(name) & width == 0 & decimals == 0
  text <- paste0(name, ifelse(nzchar(name), " ", ""), width, ".", decimals)
  text[none] <- ""
  text
}

# The header and the variables (a data frame) of a data set.
describe_member <- function(dir, member, call = sys.call(-1)) {
  described <- engine_value(.zuv_describe(library_path(dir), member_name(member, call)), call)
  described$variables <- plain_frame(described$variables)
  described
}

#' The variables of a data set
#'
#' @param dir The library: the path of a directory.
#' @param member The data set's name: 1 to 8 letters, digits or `_`, not
#'   beginning with a digit, compared without case.
#' @return A data frame with one row per variable: `number`, `name`, `type`
#'   (`"num"`, `"char"`, or `"type N"` for a type this host does not know),
#'   `length` (bytes), `position` (byte offset in an observation), `label`,
#'   `format` and `informat` (`"NAME w.d"`, or `""`).  Its attributes hold
#'   the data set's header: `label`, `observations` (deleted ones included),
#'   `deleted`, `record_length`, `created` and `modified` (`POSIXct` in UTC).
#' @examples
#' lib <- tempfile("lib")
#' dir.create(lib)
#' write_zuv(data.frame(x = 1:3, city = c("Lyon", "Porto", "Oslo")), lib, "small")
#' zuv_describe(lib, "small")
#' unlink(lib, recursive = TRUE)
#' @export
zuv_describe <- function(dir, member) {
  described <- describe_member(dir, member)
  v <- described$variables
  frame <- plain_frame(list(
    number = v$number, name = v$name, type = v$type, length = v$length,
    position = v$position, label = v$label,
    format = format_text(v$format_name, v$format_width, v$format_decimals),
    informat = format_text(v$informat_name, v$informat_width, v$informat_decimals)
  ))
  info <- described$info
  attr(frame, "label") <- info$label
  attr(frame, "observations") <- info$observations
  attr(frame, "deleted") <- info$deleted
  attr(frame, "record_length") <- info$record_length
  attr(frame, "created") <- utc_time(info$created)
  attr(frame, "modified") <- utc_time(info$modified)
  frame
}

#' Delete or rename a data set
#'
#' `zuv_remove()` deletes a data set; `zuv_rename()` renames one and refuses
#' a name that is taken (`zuvio602_member_exists`).  Both refuse a data set
#' that [read_zuv_chunked()] is reading (`zuvio602_member_in_use`).
#'
#' @param dir The library: the path of a directory.
#' @param member,from,to Data-set names.
#' @return `NULL`, invisibly.
#' @examples
#' lib <- tempfile("lib")
#' dir.create(lib)
#' write_zuv(data.frame(x = 1:3), lib, "first")
#' zuv_rename(lib, "first", "second")
#' zuv_remove(lib, "second")
#' zuv_members(lib)
#' unlink(lib, recursive = TRUE)
#' @export
zuv_remove <- function(dir, member) {
  engine_value(.zuv_remove(library_path(dir), member_name(member)))
  invisible(NULL)
}

#' @rdname zuv_remove
#' @export
zuv_rename <- function(dir, from, to) {
  from <- member_name(from)
  to <- member_name(to)
  if (from == to) refuse("BAD_NAME", "the old and the new name are the same")
  engine_value(.zuv_rename(library_path(dir), from, to))
  invisible(NULL)
}
