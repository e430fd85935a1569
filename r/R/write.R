# Writing data frames as data sets.

label_bytes <- 40

label_text <- function(label, what, call) {
  if (is.null(label)) return("")
  if (!is.character(label) || length(label) != 1 || is.na(label)) {
    refuse("BAD_LABEL", paste(what, "is a single string"), call)
  }
  label <- enc2utf8(label)
  if (nchar(label, type = "bytes") > label_bytes) {
    refuse("BAD_LABEL", paste0(what, " has more than ", label_bytes, " bytes"), call)
  }
  label
}

bad_column <- function(header, what, call) {
  refuse("BAD_COLUMN", paste0(
    "column '", header, "' holds ", what, "; a variable is numeric or text ",
    "(convert it, for example with as.numeric() or as.character())"
  ), call)
}

# The values of a column as the engine takes them (double, integer or
# logical for a numeric variable, character for a text one) and the format
# that its class asks for: its kind, the digits of a second that its
# values need, and whether its levels are ordered.
column_values <- function(values, header, call) {
  as_kind <- function(values, kind, fraction_digits = 0L, ordered = FALSE, levels_lost = FALSE) {
    list(values = values, kind = kind, fraction_digits = fraction_digits, ordered = ordered,
         levels_lost = levels_lost)
  }
  if (is.factor(values)) {
    text <- as.character(values)
    kept <- sort(unique(text[!is.na(text)]), method = "radix")
    return(as_kind(text, "category", ordered = is.ordered(values),
                   levels_lost = !identical(levels(values), kept)))
  }
  if (inherits(values, "Date")) return(as_kind(as.numeric(values), "date"))
  if (inherits(values, "POSIXt")) {
    seconds <- as.numeric(as.POSIXct(values))
    return(as_kind(seconds, "datetime", fraction_digits(seconds)))
  }
  if (inherits(values, "difftime")) {
    seconds <- as.numeric(values, units = "secs")
    return(as_kind(seconds, "time", fraction_digits(seconds)))
  }
  if (is.object(values) && !is.numeric(values) && !is.character(values) && !is.logical(values)) {
    bad_column(header, paste("values of class", class(values)[[1]]), call)
  }
  if (is.integer(values)) return(as_kind(values, "integer"))
  if (is.logical(values)) return(as_kind(values, "boolean"))
  if (is.character(values) || is.double(values)) return(as_kind(values, "plain"))
  bad_column(header, paste("values of type", typeof(values)), call)
}

# The digits of a second that date-times or times need: 0 for whole
# seconds, 3 for milliseconds, else 6 (what a double holds of a date-time).
fraction_digits <- function(seconds) {
  part <- seconds[is.finite(seconds)] %% 1
  if (all(part == 0)) return(0L)
  if (all(abs(part * 1e3 - round(part * 1e3)) < 1e-3)) return(3L)
  6L
}

strict_names <- function(headers, call) {
  problem <- .zuv_strict_names_problem(headers, 'names = "auto"')
  if (nzchar(problem)) refuse("BAD_NAME", problem, call)
  list(name = headers, label = rep("", length(headers)))
}

# The variables of a frame to be written, as .zuv_write takes them: names
# and labels, plain until the columns' attributes and classes give formats,
# none of them an index.
plain_variables <- function(name, label = rep("", length(name))) {
  n <- length(name)
  list(
    name = name, label = label, format_name = rep("", n), format_width = integer(n),
    format_decimals = integer(n), kind = rep("plain", n), fraction_digits = integer(n),
    ordered = logical(n), index_level = integer(n), unnamed_index = logical(n)
  )
}

# Whether write_zuv writes the frame's row names; with row_names = NA, when
# they are not R's automatic ones (text, or the row numbers a subset kept).
writes_row_names <- function(data, row_names) {
  if (!is.logical(row_names) || length(row_names) != 1) {
    stop("row_names is NA, TRUE or FALSE", call. = FALSE)
  }
  if (is.na(row_names)) .row_names_info(data) > 0 else row_names
}

# The variables with the row names' variable before them: the first level
# of an index, unnamed, called "index" as Python calls an unnamed index, or
# with a numbered suffix where a column is called that, so that the
# columns keep their names.
with_index_first <- function(variables, headers, names) {
  auto <- .zuv_auto_names(c(headers, "index"))$name
  index <- plain_variables(auto[[length(auto)]], if (names == "auto") "index" else "")
  index$index_level <- 1L
  index$unnamed_index <- TRUE
  Map(c, index, variables)
}

# A column's "format" attribute, "NAME w.d" as read_zuv gives it, as the
# name, width and decimals of its variable's format.
parsed_format <- function(text, header, call) {
  pattern <- "^([A-Za-z_][A-Za-z0-9_]{0,7} )?([0-9]{1,4})[.]([0-9]{1,4})$"
  parts <- if (is.character(text) && length(text) == 1) regmatches(text, regexec(pattern, text))[[1]]
  if (length(parts) == 0) {
    refuse("BAD_COLUMN", paste0(
      "column '", header, "' has the format attribute '", paste(text, collapse = " "),
      "', which is not a format (NAME w.d, as read_zuv gives it)"
    ), call)
  }
  list(name = trimws(parts[[2]]), width = as.integer(parts[[3]]), decimals = as.integer(parts[[4]]))
}

# One warning for what the data set cannot bring back: headers that no label
# keeps (the client layer's note), and factors whose levels are not the
# values used in the order of their bytes.
warn_of_losses <- function(header_note, lost_levels) {
  notes <- if (length(header_note) && nzchar(header_note)) header_note
  if (length(lost_levels)) {
    notes <- c(notes, paste0(
      if (length(lost_levels) == 1) "1 factor column keeps only the levels its values use"
      else paste(length(lost_levels), "factor columns keep only the levels their values use"),
      ", in the order of their bytes: the first ", .zuv_quoted(lost_levels[[1]])
    ))
  }
  if (length(notes)) warning(paste(notes, collapse = "; "), call. = FALSE)
}

#' Write a data frame as a data set
#'
#' Numeric columns become numeric variables of 8 bytes (`NA` and `NaN`
#' become the missing number, which reads back as `NA`), and so do integer
#' (format `INT`), logical (`BOOL`), `Date` (`DATE`, days), `POSIXct`
#' (`DATETIME`, seconds in UTC, with the digits of a second the values
#' need) and `difftime` or `hms` columns (`TIME`, seconds); character and
#' factor columns (`CATEGORY`, ordered or not) become character variables as
#' wide as their longest value in UTF-8 (at least 1 byte), `NA` written as
#' blanks.  A factor's levels come back as the values stored, in the order
#' of their bytes; a warning names the factors whose levels are not those,
#' and the column names that no label can bring back (with `names =
#' "auto"`: longer than 40 bytes, or the same as an earlier one in their
#' first 40 bytes); `suppressWarnings()` silences it.  List, complex and raw columns are refused
#' (`zuvio602_bad_column`).
#'
#' Row names that are not R's automatic ones (text, or the row numbers
#' kept after subsetting) are written, as `write.csv()` writes them, as a
#' variable of their own before the columns: integer row names as integers
#' (`INT`), text as text.  It is marked as the index of the data set, as
#' the Python package marks a frame's unnamed index, and is called `index`
#' (`index2` and so on when a column is already called that).  [read_zuv()]
#' and the Python package make it the row names, or the index, again.
#'
#' An existing data set is replaced only with `replace = TRUE`, and only
#' when the whole write succeeds: the engine writes under a temporary name
#' and puts the new member in place at the end, so a failed write leaves the
#' old one as it was.
#'
#' @param data A data frame.
#' @param dir The library: the path of a directory.
#' @param member The data set's name (1 to 8 letters, digits or `_`, not
#'   beginning with a digit).
#' @param label The data set's label, at most 40 bytes; by default the
#'   frame's `"label"` attribute, if any.
#' @param replace Whether to replace a data set of that name.
#' @param names `"auto"` names the variables as `zuv import --names auto`
#'   does: a column name that is a legal variable name is kept, any other is
#'   made one (letters lose their accents, other characters become `_`, a
#'   leading digit gets a `_` before it, at most 8 characters, a numbered
#'   suffix where a name would repeat), and every column name is kept as its
#'   variable's label, cut to 40 bytes.  `"strict"` refuses a column name
#'   that is not a legal name or repeats one (`zuvio602_bad_name`) and writes
#'   no labels from them.  Either way a column's `"label"` attribute, when it
#'   has one, is its variable's label, and its `"format"` attribute
#'   (`"NAME w.d"`, as [read_zuv()] gives it) its variable's format.
#' @param row_names Whether the row names are written: `NA` (the default)
#'   when they are not automatic, `TRUE` always (automatic ones as the row
#'   numbers), `FALSE` never.
#' @return `data`, invisibly.
#' @examples
#' lib <- tempfile("lib")
#' dir.create(lib)
#' cities <- data.frame(City = c("Lyon", "Porto"), `Population (2020)` = c(522250, 231800),
#'                      check.names = FALSE)
#' write_zuv(cities, lib, "cities", label = "Two cities")
#' zuv_describe(lib, "cities")
#' unlink(lib, recursive = TRUE)
#' @export
write_zuv <- function(data, dir, member, label = NULL, replace = FALSE,
                      names = c("auto", "strict"), row_names = NA) {
  names <- match.arg(names)
  call <- sys.call()
  if (!is.data.frame(data)) stop("data is a data frame", call. = FALSE)
  with_row_names <- writes_row_names(data, row_names)
  dir <- library_path(dir)
  member <- member_name(member, call)
  label <- label_text(if (is.null(label)) attr(data, "label", exact = TRUE) else label,
                      "the label", call)
  headers <- enc2utf8(as.character(base::names(data)))
  named <- if (names == "auto") .zuv_auto_names(headers) else strict_names(headers, call)
  variables <- plain_variables(named$name, named$label)
  columns <- as.list(data)
  if (with_row_names) {
    variables <- with_index_first(variables, headers, names)
    columns <- c(list(attr(data, "row.names")), columns)
    headers <- c(variables$name[[1]], headers)
  }
  values <- vector("list", length(columns))
  levels_lost <- logical(length(columns))
  for (i in seq_along(columns)) {
    column <- column_values(columns[[i]], headers[[i]], call)
    values[[i]] <- column$values
    variables$kind[[i]] <- column$kind
    variables$fraction_digits[[i]] <- column$fraction_digits
    variables$ordered[[i]] <- column$ordered
    levels_lost[[i]] <- column$levels_lost
    own <- attr(columns[[i]], "label", exact = TRUE)
    if (!is.null(own)) {
      variables$label[[i]] <- label_text(own, paste0("the label of column '", headers[[i]], "'"), call)
    }
    format <- attr(columns[[i]], "format", exact = TRUE)
    if (!is.null(format)) {
      format <- parsed_format(format, headers[[i]], call)
      variables$format_name[[i]] <- format$name
      variables$format_width[[i]] <- format$width
      variables$format_decimals[[i]] <- format$decimals
    }
  }
  rows <- nrow(data)
  progress <- progress_bar(rows)
  on.exit(progress$close())
  engine_value(.zuv_write(
    dir, member, label, isTRUE(replace), values, variables, rows, progress$update
  ), call)
  warn_of_losses(named$note, headers[levels_lost])
  invisible(data)
}
