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

# The variables that col_select names, by name (without regard to case) or
# else by label, in the order given.
selected_variables <- function(variables, col_select, member, call) {
  if (is.null(col_select)) return(NULL)
  if (!is.character(col_select)) {
    stop("col_select is a character vector of names or labels", call. = FALSE)
  }
  chosen <- vapply(col_select, function(wanted) {
    at <- match(toupper(wanted), toupper(variables$name))
    if (is.na(at)) at <- match(wanted, variables$label[nzchar(variables$label)])
    if (is.na(at)) {
      refuse("COLUMN_NOT_FOUND", paste0(
        "data set ", member, " has no variable named or labelled '", wanted,
        "' (its variables are ", paste(variables$name, collapse = ", "), ")"
      ), call)
    }
    variables$name[[at]]
  }, character(1), USE.NAMES = FALSE)
  chosen
}

# The heading of each column: its name, or with header = "labels" its label
# (its name where it has none, or where an earlier column has that label).
headings <- function(variables, header) {
  if (header == "names") return(variables$name)
  heads <- ifelse(nzchar(variables$label), variables$label, variables$name)
  repeated <- duplicated(heads)
  heads[repeated] <- variables$name[repeated]
  heads
}

blank_value <- function(blank) {
  if (length(blank) != 1 || !(is.character(blank) || is.na(blank))) {
    stop("blank is a single string, or NA", call. = FALSE)
  }
  as.character(blank)
}

# What a read needs before the engine reads: the library, the data set's
# name, its header and variables, and the names of the variables that
# col_select chooses (NULL for all).
read_plan <- function(dir, member, col_select, call) {
  dir <- library_path(dir)
  member <- member_name(member, call)
  described <- describe_member(dir, member, call)
  list(
    dir = dir, member = member, info = described$info, variables = described$variables,
    columns = selected_variables(described$variables, col_select, member, call)
  )
}

# The columns read, with their labels and formats, as a data frame.
as_read_frame <- function(columns, plan, header) {
  variables <- plan$variables
  at <- match(names(columns), variables$name)
  formats <- format_text(variables$format_name, variables$format_width, variables$format_decimals)
  for (i in seq_along(columns)) {
    v <- at[[i]]
    if (nzchar(variables$label[[v]])) attr(columns[[i]], "label") <- variables$label[[v]]
    if (nzchar(formats[[v]])) attr(columns[[i]], "format") <- formats[[v]]
  }
  names(columns) <- headings(variables, header)[at]
  frame <- plain_frame(columns)
  if (nzchar(plan$info$label)) attr(frame, "label") <- plan$info$label
  frame
}

#' Read a data set into a data frame
#'
#' Numeric variables become double columns (a missing value is `NA`),
#' character variables character columns without their trailing blanks;
#' values of a type this host cannot decode come as their bytes in
#' hexadecimal.  Text that is not valid UTF-8 keeps its bytes (encoding
#' `"bytes"`), so that [write_zuv()] writes it back unchanged.  Deleted
#' observations are passed over.
#'
#' @param dir The library: the path of a directory.
#' @param member The data set's name (compared without case).
#' @param col_select The variables to read, in that order: names (compared
#'   without case) or labels.  `NULL` reads all.
#' @param n_max The most observations to read.
#' @param skip Observations to pass over first: reading begins at
#'   observation `skip + 1`, which is reached directly by its number.
#' @param header `"names"` heads the columns with the variables' names,
#'   `"labels"` with their labels (the name where a variable has none, or
#'   where an earlier column has the same label).
#' @param blank What a blank text value (all a character variable can hold
#'   of a missing value) reads as: `""` or `NA`.
#' @return A data frame.  Each column carries the variable's label in its
#'   `"label"` attribute and its format (`"NAME w.d"`) in `"format"`, where
#'   it has them; the data set's label is the frame's `"label"` attribute.
#' @examples
#' lib <- tempfile("lib")
#' dir.create(lib)
#' write_zuv(data.frame(x = c(1.5, NA), city = c("Lyon", NA)), lib, "small")
#' read_zuv(lib, "small")
#' read_zuv(lib, "small", blank = NA, col_select = "city")
#' unlink(lib, recursive = TRUE)
#' @export
read_zuv <- function(dir, member, col_select = NULL, n_max = Inf, skip = 0,
                     header = c("names", "labels"), blank = "") {
  header <- match.arg(header)
  blank <- blank_value(blank)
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
  as_read_frame(read, plan, header)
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
#' @return The number of rows read, invisibly.
#' @examples
#' lib <- tempfile("lib")
#' dir.create(lib)
#' write_zuv(data.frame(x = 1:10), lib, "small")
#' read_zuv_chunked(lib, "small", function(chunk, pos) print(sum(chunk$x)), 4)
#' unlink(lib, recursive = TRUE)
#' @export
read_zuv_chunked <- function(dir, member, callback, chunk_size = 100000, col_select = NULL,
                             header = c("names", "labels"), blank = "") {
  header <- match.arg(header)
  blank <- blank_value(blank)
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
    chunk <- as_read_frame(read, plan, header)
    more <- callback(chunk, position)
    position <- position + nrow(chunk)
    if (isFALSE(more)) break
  }
  engine_value(.zuv_close_reader(reader), call)
  invisible(position - 1)
}
