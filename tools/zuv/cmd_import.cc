// zuv import: a data set from a CSV file.  A first pass over the file checks
// it whole and settles each column's name, type and width; only then is the
// data set written, by a second pass over the same file.  Neither pass holds
// more than one record, so memory stays flat whatever the file's size;
// standard input that cannot be read twice is copied to a temporary file on
// the first pass.  The engine writes a new member under a temporary name and
// puts it in place at close, so an import that fails at any point leaves an
// earlier version as it was.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "client/dataset.h"
#include "client/encoding.h"
#include "client/errors.h"
#include "client/formats.h"
#include "client/naming.h"
#include "client/quoting.h"
#include "client/values.h"
#include "tools/zuv/commands.h"
#include "tools/zuv/csv.h"
#include "tools/zuv/interrupts.h"
#include "tools/zuv/output.h"
#include "tools/zuv/platform.h"

namespace zuvtool {

namespace {

// Bytes taken by a column stored as numbers, whatever its values; stored_length and
// fitting_max_width both count with it, so the two must agree.
constexpr size_t kNumericLength = 8;

// Kinds that --types asks for, and kInferred for a column that the cells
// decide: numbers (whole ones with the integer format), else ISO dates, else
// ISO date-times, else text.
enum class Kind { kInferred, kNumeric, kCharacter, kDate, kDateTime, kTime };

struct ImportOptions {
  CsvDialect dialect;  // the delimiter kChooseDelimiter for --delimiter auto
  bool header = true;
  bool auto_names = false;
  Encoding encoding = Encoding::kUtf8;
  // Compared with the whole decoded cell, byte for byte, so case and surrounding spaces count.
  std::vector<std::string> missing_tokens;  // --na
  bool pad_short_rows = false;
  size_t max_width = 0;                             // 0: text cells are not cut
  // Kept in the order apply_kinds applies them, with --char entries after those of --types.
  std::vector<std::pair<std::string, Kind>> kinds;  // --types and --char, by header or name
};

struct Column {
  std::string header;  // the header text, in UTF-8
  std::string name;
  std::string label;
  Kind kind = Kind::kInferred;
  bool numeric = true;         // every value so far is a number
  bool whole = true;           // ... and a whole one that a double holds exactly
  bool dates = true;           // every value so far is an ISO date
  bool datetimes = true;       // every value so far is an ISO date-time
  bool filled = false;         // a value was met
  ValueFormat datetime_shape;  // of the date-times or times met: the widest fraction
  size_t width = 0;            // longest value in bytes, after any cut
  int64_t cut_cells = 0;
  Occurrences trailing_blanks;  // cells whose stored text ends in blanks

  // The kind that the cells gave a column left to them.
  Kind settled() const {
    if (kind != Kind::kInferred) return kind;
    if (numeric) return Kind::kNumeric;
    if (dates) return Kind::kDate;
    if (datetimes) return Kind::kDateTime;
    return Kind::kCharacter;
  }
  bool stored_as_number() const { return settled() != Kind::kCharacter; }
  ValueFormat format() const {
    ValueFormat format;
    switch (settled()) {
      case Kind::kNumeric:
        format.kind =
            filled && whole && kind == Kind::kInferred ? FormatKind::kInteger : FormatKind::kPlain;
        break;
      case Kind::kDate:
        format.kind = FormatKind::kDate;
        break;
      case Kind::kDateTime:
        format = datetime_shape;
        break;
      case Kind::kTime:
        format = datetime_shape;
        format.kind = FormatKind::kTime;
        break;
      default:
        break;
    }
    return format;
  }
};

struct Table {
  std::vector<Column> columns;
  int64_t rows = 0;
  CsvDialect dialect;        // as read, with the delimiter chosen
  std::string lost_headers;  // the note on headers that labels cannot bring back
  bool row_names = false;    // the header has one field fewer than every record
  Occurrences comment_lines;
  Occurrences lenient_fields;
};

// ---- options ----------------------------------------------------------------

bool has_suffix(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction after it would wrap round for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() &&
         upper_case(text.substr(text.size() - suffix.size())) == upper_case(suffix);
}

// One ASCII character other than a quote or a line break (\t for a tab).
char dialect_character(const std::string& option, const std::string& text) {
  if (text == "\\t" || text == "tab" || text == "TAB") return '\t';
  const bool usable = text.size() == 1 && text[0] > 0 &&
                      static_cast<unsigned char>(text[0]) < 0x80 && text[0] != '"' &&
                      text[0] != '\r' && text[0] != '\n';
  if (!usable) {
    bad_request("--" + option +
                " takes one ASCII character other than a quote or a line break "
                "(or \\t for a tab), not " +
                in_quotes(text));
  }
  return text[0];
}

char delimiter_argument(const std::string& text, const std::string& path) {
  if (text.empty()) return has_suffix(path, ".tsv") ? '\t' : ',';
  if (text == "auto") return kChooseDelimiter;
  return dialect_character("delimiter", text);
}

CsvDialect dialect_argument(const ParsedArgs& args, const std::string& path) {
  CsvDialect dialect;
  dialect.delimiter = delimiter_argument(args.value("delimiter"), path);
  if (args.has("comment")) dialect.comment = dialect_character("comment", args.value("comment"));
  if (args.has("escape")) dialect.escape = dialect_character("escape", args.value("escape"));
  dialect.lenient_quotes = args.has("lenient-quotes");
  if (dialect.comment != 0 && dialect.comment == dialect.delimiter) {
    bad_request("--comment and --delimiter name the same character");
  }
  if (dialect.escape != 0 && dialect.escape == dialect.delimiter) {
    bad_request("--escape and --delimiter name the same character");
  }
  return dialect;
}

size_t max_width_argument(const std::string& text) {
  if (text.empty()) return 0;
  size_t width = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || width > static_cast<size_t>(kMaxRecordLength)) {
      width = 0;
      break;
    }
    width = width * 10 + static_cast<size_t>(c - '0');
  }
  if (width == 0 || width > static_cast<size_t>(kMaxRecordLength - kPrefixLength)) {
    bad_request("--max-width takes a number of bytes from 1 to 32763, not " + in_quotes(text));
  }
  return width;
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one. Callers depend on
// this to notice stray commas.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    // For the last part end is npos; end - start is then still at least the length left, and
    // substr stops at the end of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

Kind kind_argument(const std::string& text, const std::string& entry) {
  const std::string kind = upper_case(text);
  if (kind == "CHAR" || kind == "CHARACTER" || kind == "TEXT") return Kind::kCharacter;
  if (kind == "NUM" || kind == "NUMERIC" || kind == "NUMBER") return Kind::kNumeric;
  if (kind == "DATE") return Kind::kDate;
  if (kind == "DATETIME") return Kind::kDateTime;
  if (kind == "TIME") return Kind::kTime;
  bad_request("--types takes NAME=char, num, date, datetime or time, not " + in_quotes(entry));
}

std::vector<std::pair<std::string, Kind>> kinds_argument(const ParsedArgs& args) {
  std::vector<std::pair<std::string, Kind>> kinds;
  for (const std::string& list : args.values_of("types")) {
    for (const std::string& entry : split(list, ',')) {
      const size_t equals = entry.rfind('=');
      if (equals == std::string::npos || equals == 0) kind_argument("", entry);
      kinds.emplace_back(entry.substr(0, equals), kind_argument(entry.substr(equals + 1), entry));
    }
  }
  for (const std::string& list : args.values_of("char")) {
    for (const std::string& name : split(list, ',')) {
      if (name.empty()) bad_request("--char takes a list of column names, not " + in_quotes(list));
      kinds.emplace_back(name, Kind::kCharacter);
    }
  }
  return kinds;
}

ImportOptions import_options(const ParsedArgs& args, const std::string& path) {
  ImportOptions options;
  options.dialect = dialect_argument(args, path);
  options.header = !args.has("no-header");
  const std::string names = args.value("names", "header");
  if (names != "auto" && names != "header") {
    bad_request("--names takes auto or header, not " + in_quotes(names));
  }
  options.auto_names = names == "auto";
  if (args.has("encoding")) options.encoding = encoding_argument(args.value("encoding"));
  options.missing_tokens = args.values_of("na");
  options.pad_short_rows = args.has("pad-short-rows");
  options.max_width = max_width_argument(args.value("max-width"));
  options.kinds = kinds_argument(args);
  return options;
}

// ---- the input --------------------------------------------------------------

// The CSV file, read twice: a file from its start, standard input from where
// it stood, or from the copy made on the first pass when it is a pipe.
class CsvInput {
 public:
  explicit CsvInput(const std::string& path) : path_(path) {
    if (path == "-") {
      set_binary_stdio();
      in_ = stdin;
      // A negative start marks input that cannot be rewound. The copy made for it is written from
      // its own beginning, so the second pass then starts at 0.
      start_ = is_regular_file(stdin) ? stream_position(stdin) : -1;
      if (start_ < 0) {
        start_ = 0;
        copy_ = anonymous_temporary_file();
        if (copy_ == nullptr) {
          failure(std::string("cannot make a temporary file for standard input: ") +
                  std::strerror(errno));
        }
      }
      return;
    }
    in_ = std::fopen(path.c_str(), "rb");
    if (in_ == nullptr) {
      failure("cannot open the CSV file " + in_quotes(path) + ": " + std::strerror(errno));
    }
  }
  ~CsvInput() {
    // stdin was not opened here and is left open; the temporary copy is closed whenever there is
    // one.
    if (in_ != nullptr && in_ != stdin) std::fclose(in_);
    if (copy_ != nullptr) std::fclose(copy_);
  }
  // A copied object would close the same streams a second time.
  CsvInput(const CsvInput&) = delete;
  CsvInput& operator=(const CsvInput&) = delete;

  // Hands over the checker and, for input that cannot be rewound, the stream to copy into. copy_
  // is null for an ordinary file.
  CsvSource first_pass(ByteChecker* checker) const {
    CsvSource source;
    source.in = in_;
    source.name = shown_name();
    source.checker = checker;
    source.copy = copy_;
    return source;
  }

  // Call this only after the first pass has read to the end, since the copy holds no more than
  // that pass has read. No checker is attached, as the bytes have been through it already.
  CsvSource second_pass() const {
    std::FILE* again = copy_ != nullptr ? copy_ : in_;
    // The copy was last written to, and C requires a flush or a reposition before such a stream is
    // read. A failed flush also shows that the copy is incomplete, for instance on a full disk. An
    // ordinary file needs just the reposition.
    if ((copy_ != nullptr && std::fflush(copy_) != 0) || !set_stream_position(again, start_)) {
      failure("cannot read the CSV file " + in_quotes(shown_name()) + " a second time");
    }
    CsvSource source;
    source.in = again;
    source.name = shown_name();
    return source;
  }

 private:
  std::string shown_name() const { return path_ == "-" ? "standard input" : path_; }

  std::string path_;
  std::FILE* in_ = nullptr;
  std::FILE* copy_ = nullptr;
  // Where the second pass begins; not 0 when standard input is a regular file that had already
  // been read in part.
  int64_t start_ = 0;
};

// ---- cells ------------------------------------------------------------------

// A record's cells as UTF-8 text; input in a single-byte encoding is
// transcoded into a buffer of the decoder's own.
class CellDecoder {
 public:
  explicit CellDecoder(const ImportOptions& options) : options_(options) {}

  // The result points either into the caller's record or into scratch_, which the next transcoded
  // cell overwrites. Use it up or copy it before calling again.
  std::string_view text(std::string_view cell) {
    if (options_.encoding == Encoding::kUtf8 || is_ascii(cell)) return cell;
    scratch_.clear();
    append_as_utf8(cell, options_.encoding, &scratch_);
    return scratch_;
  }

  // Expects text already decoded by text(), so that tokens outside ASCII can match. Both passes
  // ask this same question, which keeps their view of missing cells alike.
  bool is_missing(std::string_view cell) const {
    if (cell.empty()) return true;
    for (const std::string& token : options_.missing_tokens) {
      if (cell == token) return true;
    }
    return false;
  }

  // The cell as stored in a character variable: cut to --max-width.
  std::string_view stored_text(std::string_view cell) const {
    // Without this test a width of 0 would cut every cell to nothing.
    if (options_.max_width == 0) return cell;
    return cell.substr(0, utf8_prefix_length(cell, options_.max_width));
  }

 private:
  const ImportOptions& options_;
  std::string scratch_;
};

// A leading zero that a number would lose: 00501, -007; not 0, 0.25, -0.5.
bool has_significant_leading_zero(std::string_view cell) {
  // The view is passed by value, so dropping the sign here leaves the caller's cell whole.
  if (!cell.empty() && cell[0] == '-') cell.remove_prefix(1);
  return cell.size() > 1 && cell[0] == '0' && cell[1] >= '0' && cell[1] <= '9';
}

std::string column_label(size_t index, const Column& column) {
  return "column " + std::to_string(index + 1) + " (" + in_quotes(column.header) + ")";
}

std::string plural(size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// ---- the header -------------------------------------------------------------

void check_column_count(size_t count) {
  if (count > kMaxVariables) {
    bad_data("the CSV file has " + std::to_string(count) +
             " columns; a data set holds at most 32767 variables");
  }
}

// Every header that is not a legal, unique name, each with the name that
// --names auto would give it; advice, when there is any, is a way of reading
// the file that gives another header.
void check_header_names(const std::vector<Column>& columns,
                        const std::vector<ColumnName>& suggested, const std::string& advice) {
  std::vector<std::string> problems;
  std::set<std::string> seen;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& name = columns[i].header;
    std::string problem = name_problem(name);
    if (problem.empty() && !seen.insert(upper_case(name)).second) {
      problem = "it repeats the name of an earlier column (names are compared without case)";
    }
    if (problem.empty()) continue;
    problems.push_back(column_label(i, columns[i]) + " is not a variable name: " + problem +
                       "; --names auto would name it " + suggested[i].name);
  }
  if (problems.empty()) return;
  std::string sentence = "the CSV header has " + plural(problems.size(), "column") +
                         " that cannot be variable names (a variable name has 1 to 8 letters, "
                         "digits or _, no leading digit, and differs from the others without "
                         "regard to case):";
  for (const std::string& problem : problems) sentence += "\n  " + problem;
  sentence +=
      "\ngive --names auto to make names from the header and keep each header as its "
      "variable's label";
  if (!advice.empty()) sentence += "\n" + advice;
  bad_data(sentence);
}

// Columns V1, V2, ... up to `count`, for a file without a header.
void add_numbered_columns(size_t count, std::vector<Column>* columns) {
  check_column_count(count);
  for (size_t i = columns->size(); i < count; ++i) {
    Column column;
    column.name = column.header = "V" + std::to_string(i + 1);
    columns->push_back(column);
  }
}

std::vector<Column> header_columns(const CsvRecord& first, const ImportOptions& options,
                                   const std::string& advice, CellDecoder& decoder,
                                   std::string* lost_headers) {
  std::vector<Column> columns;
  if (!options.header) {
    add_numbered_columns(first.fields.size(), &columns);
    return columns;
  }
  check_column_count(first.fields.size());
  columns.resize(first.fields.size());
  std::vector<std::string> headers;
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].header = std::string(decoder.text(first.fields[i]));
    headers.push_back(columns[i].header);
  }
  const std::vector<ColumnName> names = names_from_header(headers);
  if (!options.auto_names) check_header_names(columns, names, advice);
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].name = options.auto_names ? names[i].name : columns[i].header;
    if (options.auto_names) columns[i].label = names[i].label;
  }
  if (options.auto_names) *lost_headers = lost_headers_note(names, headers);
  return columns;
}

// The first column of a file whose header has one field fewer than its
// records holds the records' names: a variable of its own, without a label,
// named ROWNAME unless a column has that name already.
void add_row_names(std::vector<Column>* columns) {
  check_column_count(columns->size() + 1);
  std::set<std::string> taken;
  for (const Column& column : *columns) taken.insert(upper_case(column.name));
  const std::string base(kRowNamesVariable);
  Column row_names;
  row_names.name = base;
  for (size_t suffix = 2; taken.count(row_names.name) != 0; ++suffix) {
    const std::string digits = std::to_string(suffix);
    row_names.name = base.substr(0, kMaxNameLength - digits.size()) + digits;
  }
  columns->insert(columns->begin(), row_names);
}

// --types and --char name a column by its header text or by its name.  A
// key that names none is an error once every column is known (complete).
void apply_kinds(const ImportOptions& options, bool complete, std::vector<Column>* columns) {
  for (const auto& [key, kind] : options.kinds) {
    bool found = false;
    for (Column& column : *columns) {
      if (column.header == key || upper_case(column.name) == upper_case(key)) {
        column.kind = kind;
        found = true;
      }
    }
    if (!found && complete) {
      bad_request("--types or --char names " + in_quotes(key) +
                  ", which is neither a column header nor a variable name of the file");
    }
  }
}

// ---- the first pass ---------------------------------------------------------

// What the first pass knows of the records' width, and what a refusal of a
// record names as the way to read it.
struct Shape {
  size_t width = 0;            // fields of every record: the columns
  size_t header_fields = 0;    // 0 without a header
  size_t first_line = 0;       // of the first record (the header, if there is one)
  bool first_is_hash = false;  // the first line begins with #
  // Another delimiter that splits the first lines evenly, where the one
  // given does not.
  char delimiter_hint = 0;
};

bool begins_with_hash(const CsvRecord& record) {
  return !record.fields.empty() && !record.fields[0].empty() && record.fields[0][0] == '#';
}

// The next record that is an observation or the header: --pad-short-rows
// skips empty lines.
bool next_record(CsvReader& reader, const ImportOptions& options, CsvRecord* record) {
  while (reader.next(record)) {
    if (!record->blank || !options.pad_short_rows) return true;
  }
  return false;
}

std::string shown_character(char delimiter) {
  return delimiter == '\t' ? "'\\t'" : "'" + std::string(1, delimiter) + "'";
}

std::string delimiter_advice(char delimiter) {
  return "the first lines have the same number of fields when split by " +
         shown_character(delimiter) + ": give --delimiter " + shown_character(delimiter);
}

// The options that would read a file whose first lines look misread: split
// evenly by another delimiter than the one given, or beginning with #.
std::string reading_advice(const Shape& shape, bool record_is_hash, const ImportOptions& options) {
  std::string advice;
  if (shape.delimiter_hint != 0) advice = delimiter_advice(shape.delimiter_hint);
  if (options.dialect.comment == 0 && (shape.first_is_hash || record_is_hash)) {
    advice += std::string(advice.empty() ? "" : "; ") +
              "if lines that begin with # are comments, give --comment '#'";
  }
  return advice;
}

// Why a record of the wrong width is refused, with the option that would
// read it where one would.
std::string width_problem(const CsvRecord& record, const Shape& shape, const Table& table,
                          const ImportOptions& options) {
  const size_t fields = record.fields.size();
  std::string sentence = "the CSV record at line " + std::to_string(record.line) +
                         (record.blank ? " is empty (" + plural(fields, "field") + ")"
                                       : " has " + plural(fields, "field")) +
                         ", but ";
  if (!options.header) {
    sentence += "the record at line " + std::to_string(shape.first_line) + " has " +
                std::to_string(shape.width) +
                "; give --pad-short-rows to make the widest record set the width and fill "
                "shorter ones with missing values";
  } else {
    sentence += "the header has " + std::to_string(shape.header_fields);
    if (table.row_names) {
      sentence += " and the records before it " + std::to_string(shape.width) +
                  " (the first column holding row names)";
    }
    if (fields < shape.width) {
      sentence +=
          "; give --pad-short-rows to fill short records with missing values and skip "
          "empty lines";
    }
  }
  const std::string advice = reading_advice(shape, begins_with_hash(record), options);
  return advice.empty() ? sentence : sentence + "; " + advice;
}

// A record as wide as the others, or shorter with --pad-short-rows; without
// a header, a wider one widens the table when --pad-short-rows pads the
// others (their cells in the new columns are missing).
void check_width(const CsvRecord& record, Shape* shape, Table* table,
                 const ImportOptions& options) {
  const size_t fields = record.fields.size();
  if (fields == shape->width || (fields < shape->width && options.pad_short_rows)) return;
  if (fields > shape->width && !options.header && options.pad_short_rows) {
    add_numbered_columns(fields, &table->columns);
    apply_kinds(options, false, &table->columns);
    shape->width = fields;
    return;
  }
  bad_data(width_problem(record, *shape, *table, options));
}

// Fractions of a second kept: at most what a double holds of a date-time
// of our years to the microsecond.
constexpr int kMaxKeptDecimals = 6;

// The value of a cell for a column of a kind that --types or the cells gave.
std::optional<double> value_of(std::string_view cell, Kind kind, ValueFormat* shape) {
  int decimals = 0;
  switch (kind) {
    case Kind::kDate:
      return parse_date(cell);
    case Kind::kDateTime:
      return parse_datetime(cell, shape);
    case Kind::kTime: {
      const std::optional<double> seconds = parse_time(cell, &decimals);
      if (shape != nullptr) shape->decimals = decimals;
      return seconds;
    }
    default:
      return parse_number(cell);
  }
}

// Folds the shape of one date-time or time cell into the column's: the
// first cell's separator, a 'Z' only when every cell has one, the longest
// fraction.
void merge_shape(const ValueFormat& cell, bool first, ValueFormat* column) {
  if (first) {
    *column = cell;
    column->decimals = 0;
  }
  column->zone_z = column->zone_z && cell.zone_z;
  column->decimals = std::min(std::max(column->decimals, cell.decimals), kMaxKeptDecimals);
}

// How a refusal names what a cell is not and what --types makes its column.
struct KindWords {
  const char* value;
  const char* column;
};

KindWords kind_words(Kind kind) {
  switch (kind) {
    case Kind::kDate:
      return {"an ISO date (YYYY-MM-DD)", "a date"};
    case Kind::kDateTime:
      return {"an ISO date-time (YYYY-MM-DD HH:MM:SS)", "a date-time"};
    case Kind::kTime:
      return {"an ISO time of day (HH:MM:SS)", "a time"};
    default:
      return {"a number", "numeric"};
  }
}

void infer_from(std::string_view cell, Column* column) {
  if (column->numeric) {
    const std::optional<double> number =
        has_significant_leading_zero(cell) ? std::nullopt : parse_number(cell);
    column->numeric = number.has_value();
    column->whole = column->whole && number && std::fabs(*number) <= kMaxExactInteger &&
                    *number == std::floor(*number);
  }
  if (column->dates) column->dates = parse_date(cell).has_value();
  if (column->datetimes) {
    ValueFormat shape;
    column->datetimes = parse_datetime(cell, &shape).has_value();
    if (column->datetimes) merge_shape(shape, !column->filled, &column->datetime_shape);
  }
}

void scan_cell(std::string_view cell, size_t index, const CsvRecord& record, int64_t row,
               const CellDecoder& decoder, Column* column) {
  if (decoder.is_missing(cell)) return;
  if (column->kind == Kind::kInferred) {
    infer_from(cell, column);
  } else if (column->kind != Kind::kCharacter) {
    ValueFormat shape;
    if (!value_of(cell, column->kind, &shape)) {
      bad_data("the value " + in_quotes(cell) + " in row " + std::to_string(row) + " (line " +
               std::to_string(record.line) + "), " + column_label(index, *column) + " is not " +
               kind_words(column->kind).value + ", but --types makes " + column->name + " " +
               kind_words(column->kind).column);
    }
    merge_shape(shape, !column->filled, &column->datetime_shape);
  }
  column->filled = true;
  const std::string_view stored = decoder.stored_text(cell);
  if (stored.size() < cell.size()) ++column->cut_cells;
  if (!stored.empty() && stored.back() == ' ') column->trailing_blanks.add(record.line);
  column->width = std::max(column->width, stored.size());
}

Table scan(const CsvInput& input, const ImportOptions& options) {
  ByteChecker checker(options.encoding == Encoding::kUtf8);
  CsvReader reader(input.first_pass(&checker), options.dialect);
  Table table;
  table.dialect = reader.dialect();
  Shape shape;
  const std::string_view given(&table.dialect.delimiter, 1);
  if (choose_delimiter(reader.sample(), given, table.dialect) == 0) {
    std::string others;
    for (const char c : kDelimiterChoices) {
      if (c != table.dialect.delimiter) others += c;
    }
    shape.delimiter_hint = choose_delimiter(reader.sample(), others, table.dialect);
    if (shape.delimiter_hint != 0) reader.advise(delimiter_advice(shape.delimiter_hint));
  }
  CellDecoder decoder(options);
  CsvRecord record;
  if (!next_record(reader, options, &record)) {
    bad_data(options.header ? "the CSV file is empty: it needs a header row of names"
                            : "the CSV file is empty");
  }
  shape.first_line = record.line;
  shape.first_is_hash = begins_with_hash(record);
  table.columns = header_columns(record, options, reading_advice(shape, false, options), decoder,
                                 &table.lost_headers);
  shape.width = table.columns.size();
  bool more = true;
  if (options.header) {
    shape.header_fields = shape.width;
    more = next_record(reader, options, &record);
    // A header that is a comment line is no header of row names.
    if (more && record.fields.size() == shape.width + 1 && !shape.first_is_hash) {
      add_row_names(&table.columns);
      table.row_names = true;
      ++shape.width;
    }
  }
  apply_kinds(options, options.header, &table.columns);
  for (; more; more = next_record(reader, options, &record)) {
    check_width(record, &shape, &table, options);
    record.fields.resize(shape.width);
    ++table.rows;
    for (size_t i = 0; i < shape.width; ++i) {
      scan_cell(decoder.text(record.fields[i]), i, record, table.rows, decoder, &table.columns[i]);
    }
  }
  if (!options.header) apply_kinds(options, true, &table.columns);
  table.comment_lines = reader.comment_lines();
  table.lenient_fields = reader.lenient_fields();
  return table;
}

// ---- the layout -------------------------------------------------------------

size_t stored_length(const Column& column) {
  // A text column with nothing but missing cells has width 0 and still gets one byte.
  return column.stored_as_number() ? kNumericLength : std::max<size_t>(column.width, 1);
}

// The columns as the layout rules see them.
std::vector<PlannedColumn> planned_columns(const std::vector<Column>& columns) {
  std::vector<PlannedColumn> planned;
  for (size_t i = 0; i < columns.size(); ++i) {
    planned.push_back(
        {column_label(i, columns[i]), stored_length(columns[i]), !columns[i].stored_as_number()});
  }
  return planned;
}

std::vector<Variable> variables_for(const std::vector<Column>& columns) {
  const std::vector<PlannedColumn> planned = planned_columns(columns);
  if (planned_record_length(planned) > kMaxRecordLength) {
    bad_data(too_wide_message(planned, "--max-width "));
  }
  std::vector<Variable> variables;
  for (const Column& column : columns) {
    Variable variable;
    variable.name = column.name;
    variable.label = column.label;
    variable.type = column.stored_as_number() ? kTypeNumeric : kTypeCharacter;
    variable.length = static_cast<int>(stored_length(column));
    set_value_format(&variable, column.format());
    variables.push_back(variable);
  }
  return variables;
}

// ---- the second pass --------------------------------------------------------

void encode_cell(const Variable& variable, Kind kind, std::string_view cell,
                 const CellDecoder& decoder, uint8_t* observation) {
  uint8_t* value = observation + variable.position;
  const bool missing = decoder.is_missing(cell);
  if (variable.type == kTypeNumeric) {
    encode_numeric(missing ? missing_number() : *value_of(cell, kind, nullptr), value,
                   variable.length);
  } else {
    encode_text(missing ? std::string_view() : decoder.stored_text(cell), value, variable.length);
  }
}

// Every record that the first pass accepted becomes an observation.
void write_rows(const CsvInput& input, const ImportOptions& options, const Table& table,
                const std::vector<Variable>& variables, DataSetWriter& writer, Progress& progress) {
  std::vector<Kind> kinds;
  for (const Column& column : table.columns) kinds.push_back(column.settled());
  CsvReader reader(input.second_pass(), table.dialect);
  CellDecoder decoder(options);
  CsvRecord record;
  if (options.header) next_record(reader, options, &record);
  int64_t written = 0;
  while (next_record(reader, options, &record)) {
    stop_if_interrupted();
    record.fields.resize(variables.size());  // padded: the first pass allowed it
    uint8_t* observation = writer.observation();
    for (size_t i = 0; i < variables.size(); ++i) {
      encode_cell(variables[i], kinds[i], decoder.text(record.fields[i]), decoder, observation);
    }
    writer.append();
    progress.update(++written);
  }
}

// The data set's observations must end within the data offsets it can
// address; checked before anything is written.
void check_observation_limit(const Table& table, const std::vector<Variable>& variables) {
  const auto record_length =
      static_cast<int32_t>(planned_record_length(planned_columns(table.columns)));
  const int64_t fit = max_observations(variables.size(), record_length);
  if (table.rows <= fit) return;
  bad_data("the CSV file has " + std::to_string(table.rows) + " rows, but a data set of " +
           plural(variables.size(), "variable") + " holds at most " + std::to_string(fit) +
           " observations of " + std::to_string(record_length) +
           " bytes (they must end within its data offsets, which are signed 32-bit: " +
           std::to_string(kMaxDataOffset) + " bytes)");
}

std::string at_line(const Occurrences& occurrences) {
  return "line " + std::to_string(occurrences.first_line);
}

// How the file was read, where that was not as the options said.
void add_reading_notes(const Table& table, const ImportOptions& options,
                       std::vector<std::string>* notes) {
  if (options.dialect.delimiter == kChooseDelimiter) {
    notes->push_back("--delimiter auto read the fields as delimited by " +
                     shown_character(table.dialect.delimiter));
  }
  if (table.comment_lines.count > 0) {
    notes->push_back("skipped " + plural(table.comment_lines.count, "comment line") +
                     " (beginning with " + shown_character(table.dialect.comment) +
                     "), the first at " + at_line(table.comment_lines));
  }
  if (table.row_names) {
    notes->push_back(
        "the header has one field fewer than every record: the first column holds row names, "
        "stored as variable " +
        table.columns[0].name + " (export --header labels heads it with an empty field)");
  }
  if (table.lenient_fields.count > 0) {
    notes->push_back(plural(table.lenient_fields.count, "field") +
                     " had quotes that CSV does not allow, read as Python's csv module reads "
                     "them (--lenient-quotes); the first at " +
                     at_line(table.lenient_fields));
  }
}

// Text cells cut to --max-width, and those whose trailing blanks a
// character value does not keep.
void add_cell_notes(const std::vector<Column>& columns, const ImportOptions& options,
                    std::vector<std::string>* notes) {
  int64_t cut = 0;
  size_t cut_columns = 0;
  Occurrences blanks;
  size_t blanks_column = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    if (column.stored_as_number()) continue;
    if (column.cut_cells > 0) cut += column.cut_cells, ++cut_columns;
    const Occurrences& ends = column.trailing_blanks;
    if (ends.count == 0) continue;
    if (blanks.count == 0 || ends.first_line < blanks.first_line) {
      blanks.first_line = ends.first_line;
      blanks_column = i;
    }
    blanks.count += ends.count;
  }
  if (cut > 0) {
    notes->push_back(plural(static_cast<size_t>(cut), "text cell") + " in " +
                     plural(cut_columns, "column") + " were cut to --max-width " +
                     std::to_string(options.max_width) + " bytes");
  }
  if (blanks.count > 0) {
    notes->push_back(plural(static_cast<size_t>(blanks.count), "text cell") +
                     " ended in blanks, which a character value does not keep; the first at " +
                     at_line(blanks) + ", " + column_label(blanks_column, columns[blanks_column]));
  }
}

// What the import did to the file's text beyond storing it: one sentence of
// each kind, with a count and the first example.
std::vector<std::string> import_notes(const Table& table, const ImportOptions& options) {
  std::vector<std::string> notes;
  add_reading_notes(table, options, &notes);
  if (!table.lost_headers.empty()) notes.push_back(table.lost_headers);
  add_cell_notes(table.columns, options, &notes);
  return notes;
}

}  // namespace

int run_import(const Invocation& invocation) {
  const auto& args = invocation.args.positionals;
  const MemberRef member = member_argument(args[1], "");
  const std::string label = invocation.args.value("label");
  if (label.size() > LABEL_WIDTH) {
    bad_request("the label has " + std::to_string(label.size()) +
                " bytes; a data set's label holds at most 40");
  }
  const bool replace = invocation.args.has("replace");
  const ImportOptions options = import_options(invocation.args, args[2]);
  catch_interrupts();

  const CsvInput input(args[2]);
  const Table table = scan(input, options);
  std::vector<Variable> variables = variables_for(table.columns);
  check_observation_limit(table, variables);

  EngineSession session(invocation.session);
  session.open_library(args[0]);
  if (replace) {
    session.hold_for_replacing(member);
  } else {
    session.refuse_replacing();
    if (session.member_exists(member)) {
      failure("data set " + member.name + " already exists in " + args[0] +
              "; give --replace to replace it");
    }
  }
  Progress progress(invocation.progress, "import " + member.name, table.rows);
  DataSetWriter writer(session, member, label, &variables);
  write_rows(input, options, table, variables, writer, progress);
  progress.finish();
  stop_if_interrupted();
  writer.commit();
  if (!invocation.quiet) {
    for (const std::string& note : import_notes(table, options)) report("note: " + note);
    std::printf("imported %lld observation%s of %zu variable%s into %s\n",
                static_cast<long long>(table.rows), table.rows == 1 ? "" : "s", variables.size(),
                variables.size() == 1 ? "" : "s", member.name.c_str());
  }
  return kExitOk;
}

}  // namespace zuvtool
