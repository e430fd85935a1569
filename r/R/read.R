# Reading data sets into data frames.

# Long reads and writes show a progress bar, in interactive sessions only:
# `update` is told the share done (NULL when no bar is shown), `close` ends
# the bar however the work ended.
progress_threshold <- 1e6

progress_bar <- function(rows, shown = interactive()) {
  if (!shown || rows <= progress_threshold) {
    return(list(update = NULL, close = function() invisible()))
  }
  bar <- utils::txtProgressBar(min = 0, max = 1, style = 3)
  list(update = function(share) utils::setTxtProgressBar(bar, share), close = function() close(bar))
}

# The heading of each column read, as zuv export --header gives it: its
# name, or with header = "labels" its label (its name where it has none or
# where the label heads an earlier column, the name with its number where
# that too is taken).
headings <- function(variables, header) {
  .zuv_column_headers(variables$name, variables$label, variables$number, header == "labels")
}

# A column as the class that its variable's format stands for: a Date, a
# POSIXct in UTC, an hms time of day, an integer or a logical where every
# value is one, a factor of the values stored.
typed_column <- function(values, kind, ordered) {
  switch(kind,
    date = structure(values, class = "Date"),
    datetime = structure(values, class = c("POSIXct", "POSIXt"), tzone = "UTC"),
    time = structure(values, class = c("hms", "difftime"), units = "secs"),
    integer = if (all(is_whole_integer(values))) as.integer(values) else values,
    boolean = if (all(values %in% c(0, 1, NA))) as.logical(values) else values,
    category = factor(values, levels = sort(unique(values[!is.na(values)]), method = "radix"),
                      ordered = ordered),
    values
  )
}

is_whole_integer <- function(values) {
  is.na(values) | (abs(values) <= .Machine$integer.max & values == trunc(values))
}

blank_value <- function(blank) {
  if (length(blank) != 1 || !(is.character(blank) || is.na(blank))) {
    stop("blank is a single string, or NA", call. = FALSE)
  }
  as.character(blank)
}

# What a read needs before the engine reads: the library, the data set's
# name, its header and variables, and the variables that col_select names,
# by name (without regard to case) or else by label (NULL for all).
read_plan <- function(dir, member, col_select, call) {
  if (!is.null(col_select) && !is.character(col_select)) {
    stop("col_select is a character vector of names or labels", call. = FALSE)
  }
  dir <- library_path(dir)
  member <- member_name(member, call)
  described <- describe_member(dir, member, call)
  list(
    dir = dir, member = member, info = described$info, variables = described$variables,
    columns = if (!is.null(col_select)) enc2utf8(col_select)
  )
}

# The position among the columns read of the one that becomes the row
# names (0 for none): the data set's only index variable, when it was read
# and its values are integers or text, none missing and no two the same.
row_names_position <- function(columns, variables, all_variables) {
  if (sum(all_variables$index_level > 0) != 1) return(0L)
  position <- match(TRUE, variables$index_level > 0, nomatch = 0L)
  if (position == 0L) return(0L)
  values <- columns[[position]]
  can_name_rows <- (is.integer(values) || is.character(values)) && !is.object(values)
  if (can_name_rows && !anyNA(values) && !anyDuplicated(values)) position else 0L
}

# The columns read, typed by their formats and with their labels and
# formats as attributes, as a data frame; with row_names, its index
# variable as its row names.
as_read_frame <- function(columns, plan, header, row_names) {
  variables <- plan$variables[match(names(columns), plan$variables$name), , drop = FALSE]
  formats <- format_text(variables$format_name, variables$format_width, variables$format_decimals)
  for (i in seq_along(columns)) {
    columns[[i]] <- typed_column(columns[[i]], variables$kind[[i]], variables$ordered[[i]])
  }
  index <- if (row_names) row_names_position(columns, variables, plan$variables) else 0L
  for (i in seq_along(columns)) {
    if (nzchar(variables$label[[i]])) attr(columns[[i]], "label") <- variables$label[[i]]
    if (nzchar(formats[[i]])) attr(columns[[i]], "format") <- formats[[i]]
  }
  names(columns) <- headings(variables, header)
  frame <- plain_frame(if (index > 0) columns[-index] else columns)
  if (index > 0) attr(frame, "row.names") <- as.vector(columns[[index]])
  if (nzchar(plan$info$label)) attr(frame, "label") <- plan$info$label
  frame
}

row_names_flag <- function(row_names) {
  if (!isTRUE(row_names) && !isFALSE(row_names)) stop("row_names is TRUE or FALSE", call. = FALSE)
  row_names
}

#' Read a data set into a data frame
#'
#' Numeric variables become double columns (a missing value is `NA`),
#' character variables character columns without their trailing blanks;
#' the formats of our tools give their classes back: `DATE` a `Date`,
#' `DATETIME` and `DTISO` a `POSIXct` in UTC, `TIME` an `hms` time of day
#' (seconds), `INT` an integer (a double where a value does not fit), `BOOL`
#' a logical, `CATEGORY` a factor whose levels are the values stored, in
#' the order of their bytes.  Values of a type this host cannot decode come
#' as their bytes in hexadecimal.  Text that is not valid UTF-8 keeps its bytes (encoding
#' `"bytes"`), so that [write_zuv()] writes it back unchanged.  Deleted
#' observations are passed over.
#'
#' A data set's index (a variable marked as one, as [write_zuv()] writes
#' row names and the Python package a frame's index) becomes the row names
#' again, and is no column of the frame, when it is the only index variable,
#' is read (`col_select` names it, or is `NULL`), and its values are
#' integers or text, none of them missing and no two the same.  Otherwise,
#' as for the levels of a pandas MultiIndex or an index of dates, it stays
#' an ordinary column, and [write_zuv()] writes it back as one.
#'
#' @param dir The library: the path of a directory.
#' @param member The data set's name (compared without case).
#' @param col_select The variables to read, in that order: names (compared
#'   without case) or labels.  `NULL` reads all.
#' @param n_max The most observations to read.
#' @param skip Observations to pass over first: reading begins at
#'   observation `skip + 1`, which is reached directly by its number.
#' @param header `"names"` heads the columns with the variables' names,
#'   `"labels"` with their labels, as `zuv export --header labels` does (the
#'   name where a variable has none or where the label heads an earlier
#'   column, the name and its number where that too is taken).
#' @param blank What a blank text value (all a character variable can hold
#'   of a missing value) reads as: `NA` (the default) or `""`.
#' @param row_names `TRUE` makes the data set's index the row names, as
#'   said above; `FALSE` keeps it a column (as `index_col=False` does in
#'   Python).
#' @return A data frame.  Each column carries the variable's label in its
#'   `"label"` attribute and its format (`"NAME w.d"`) in `"format"`, where
#'   it has them; the data set's label is the frame's `"label"` attribute.
#' @examples
#' lib <- tempfile("lib")
#' dir.create(lib)
#' write_zuv(data.frame(x = c(1.5, NA), city = c("Lyon", NA)), lib, "small")
#' read_zuv(lib, "small")
#' read_zuv(lib, "small", blank = "", col_select = "city")
#' unlink(lib, recursive = TRUE)
#' @export
read_zuv <- function(dir, member, col_select = NULL, n_max = Inf, skip = 0,
                     header = c("names", "labels"), blank = NA, row_names = TRUE) {
  header <- match.arg(header)
  blank <- blank_value(blank)
  row_names <- row_names_flag(row_names)
  stopifnot(is.numeric(n_max), length(n_max) == 1, n_max >= 0)
  stopifnot(is.numeric(skip), length(skip) == 1, skip >= 0)
  call <- sys.call()
  plan <- read_plan(dir, member, col_select, call)
  progress <- progress_bar(min(n_max, plan$info$observations - plan$info$deleted))
  on.exit(progress$close())
  read <- engine_value(
    .zuv_read(plan$dir, plan$member, plan$columns, skip + 1, n_max, blank, progress$update),
    call
  )
  as_read_frame(read, plan, header, row_names)
}

#' Read a data set in chunks
#'
#' For data sets larger than memory: reads the data set in chunks of at
#' most `chunk_size` observations and calls `callback` with each chunk, a
#' data frame as [read_zuv()] gives, and the number of the chunk's first
#' row.  The data set stays open until the last chunk has been read (or
#' `callback` fails); meanwhile it cannot be replaced, renamed or removed
#' (`zuvio602_member_in_use`).
#'
#' @inheritParams read_zuv
#' @param callback A function of two arguments: the chunk and the position
#'   of its first row among all rows read (1 for the first chunk).  When it
#'   returns `FALSE`, reading stops.
#' @param chunk_size The most observations per chunk.
#' @param row_names As for [read_zuv()], chunk by chunk: a chunk whose
#'   index values repeat or are missing keeps the index as a column.
#' @return The number of rows read, invisibly.
#' @examples
#' lib <- tempfile("lib")
#' dir.create(lib)
#' write_zuv(data.frame(x = 1:10), lib, "small")
#' read_zuv_chunked(lib, "small", function(chunk, pos) print(sum(chunk$x)), 4)
#' unlink(lib, recursive = TRUE)
#' @export
read_zuv_chunked <- function(dir, member, callback, chunk_size = 100000, col_select = NULL,
                             header = c("names", "labels"), blank = NA, row_names = TRUE) {
  header <- match.arg(header)
  blank <- blank_value(blank)
  row_names <- row_names_flag(row_names)
  callback <- match.fun(callback)
  stopifnot(is.numeric(chunk_size), length(chunk_size) == 1, chunk_size >= 1)
  call <- sys.call()
  plan <- read_plan(dir, member, col_select, call)
  reader <- engine_value(.zuv_open_reader(plan$dir, plan$member, plan$columns), call)
  on.exit(.zuv_close_reader(reader))
  position <- 1
  repeat {
    read <- engine_value(.zuv_read_chunk(reader, chunk_size, blank), call)
    if (is.null(read)) break
    chunk <- as_read_frame(read, plan, header, row_names)
    more <- callback(chunk, position)
    position <- position + nrow(chunk)
    if (isFALSE(more)) break
  }
  engine_value(.zuv_close_reader(reader), call)
  invisible(position - 1)
}
