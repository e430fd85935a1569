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
#include <cstdio>
#include <cstring>
#include <set>

#include "client/dataset.h"
#include "client/encoding.h"
#include "client/errors.h"
#include "client/naming.h"
#include "client/values.h"
#include "tools/zuv/commands.h"
#include "tools/zuv/csv.h"
#include "tools/zuv/interrupts.h"
#include "tools/zuv/output.h"
#include "tools/zuv/platform.h"

namespace zuvtool {

namespace {

constexpr size_t kNumericLength = 8;

enum class Kind { kInferred, kNumeric, kCharacter };

struct ImportOptions {
  char delimiter = ',';
  bool header = true;
  bool auto_names = false;
  Encoding encoding = Encoding::kUtf8;
  std::vector<std::string> missing_tokens;  // --na
  bool pad_short_rows = false;
  size_t max_width = 0;                             // 0: text cells are not cut
  std::vector<std::pair<std::string, Kind>> kinds;  // --types and --char, by header or name
};

struct Column {
  std::string header;  // the header text, in UTF-8
  std::string name;
  std::string label;
  Kind kind = Kind::kInferred;
  bool numeric = true;  // every value so far is a number
  size_t width = 0;     // longest value in bytes, after any cut
  int64_t cut_cells = 0;
  bool label_cut = false;

  bool stored_as_number() const {
    return kind == Kind::kNumeric || (kind == Kind::kInferred && numeric);
  }
};

struct Table {
  std::vector<Column> columns;
  int64_t rows = 0;
};

// ---- options ----------------------------------------------------------------

bool has_suffix(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         upper_case(text.substr(text.size() - suffix.size())) == upper_case(suffix);
}

char delimiter_argument(const std::string& text, const std::string& path) {
  if (text.empty()) return has_suffix(path, ".tsv") ? '\t' : ',';
  if (text == "\\t" || text == "tab" || text == "TAB") return '\t';
  const bool usable = text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80 &&
                      text[0] != '"' && text[0] != '\r' && text[0] != '\n';
  if (!usable) {
    usage_error(
        "the delimiter must be one ASCII character other than a quote or a line break "
        "(or \\t for a tab), not " +
        in_quotes(text));
  }
  return text[0];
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
    usage_error("--max-width takes a number of bytes from 1 to 32763, not " + in_quotes(text));
  }
  return width;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

Kind kind_argument(const std::string& text, const std::string& entry) {
  const std::string kind = upper_case(text);
  if (kind == "CHAR" || kind == "CHARACTER" || kind == "TEXT") return Kind::kCharacter;
  if (kind == "NUM" || kind == "NUMERIC" || kind == "NUMBER") return Kind::kNumeric;
  usage_error("--types takes NAME=char or NAME=num, not " + in_quotes(entry));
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
      if (name.empty()) usage_error("--char takes a list of column names, not " + in_quotes(list));
      kinds.emplace_back(name, Kind::kCharacter);
    }
  }
  return kinds;
}

ImportOptions import_options(const ParsedArgs& args, const std::string& path) {
  ImportOptions options;
  options.delimiter = delimiter_argument(args.value("delimiter"), path);
  options.header = !args.has("no-header");
  const std::string names = args.value("names", "header");
  if (names != "auto" && names != "header") {
    usage_error("--names takes auto or header, not " + in_quotes(names));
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
    if (in_ != nullptr && in_ != stdin) std::fclose(in_);
    if (copy_ != nullptr) std::fclose(copy_);
  }
  CsvInput(const CsvInput&) = delete;
  CsvInput& operator=(const CsvInput&) = delete;

  CsvSource first_pass(ByteChecker* checker) const {
    CsvSource source;
    source.in = in_;
    source.name = shown_name();
    source.checker = checker;
    source.copy = copy_;
    return source;
  }

  CsvSource second_pass() const {
    std::FILE* again = copy_ != nullptr ? copy_ : in_;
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
  int64_t start_ = 0;
};

// ---- cells ------------------------------------------------------------------

// A record's cells as UTF-8 text; input in a single-byte encoding is
// transcoded into a buffer of the decoder's own.
class CellDecoder {
 public:
  explicit CellDecoder(const ImportOptions& options) : options_(options) {}

  std::string_view text(std::string_view cell) {
    if (options_.encoding == Encoding::kUtf8 || is_ascii(cell)) return cell;
    scratch_.clear();
    append_as_utf8(cell, options_.encoding, &scratch_);
    return scratch_;
  }

  bool is_missing(std::string_view cell) const {
    if (cell.empty()) return true;
    for (const std::string& token : options_.missing_tokens) {
      if (cell == token) return true;
    }
    return false;
  }

  // The cell as stored in a character variable: cut to --max-width.
  std::string_view stored_text(std::string_view cell) const {
    if (options_.max_width == 0) return cell;
    return cell.substr(0, utf8_prefix_length(cell, options_.max_width));
  }

 private:
  const ImportOptions& options_;
  std::string scratch_;
};

// A leading zero that a number would lose: 00501, -007; not 0, 0.25, -0.5.
bool has_significant_leading_zero(std::string_view cell) {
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
// --names auto would give it.
void check_header_names(const std::vector<Column>& columns,
                        const std::vector<ColumnName>& suggested) {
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
  bad_data(sentence);
}

std::vector<Column> header_columns(const CsvRecord& first, const ImportOptions& options,
                                   CellDecoder& decoder) {
  check_column_count(first.fields.size());
  std::vector<Column> columns(first.fields.size());
  if (!options.header) {
    for (size_t i = 0; i < columns.size(); ++i) {
      columns[i].name = columns[i].header = "V" + std::to_string(i + 1);
    }
    return columns;
  }
  std::vector<std::string> headers;
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].header = std::string(decoder.text(first.fields[i]));
    headers.push_back(columns[i].header);
  }
  const std::vector<ColumnName> names = names_from_header(headers);
  if (!options.auto_names) check_header_names(columns, names);
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].name = options.auto_names ? names[i].name : columns[i].header;
    if (options.auto_names) {
      columns[i].label = names[i].label;
      columns[i].label_cut = names[i].label_cut;
    }
  }
  return columns;
}

// --types and --char name a column by its header text or by its name.
void apply_kinds(const ImportOptions& options, std::vector<Column>* columns) {
  for (const auto& [key, kind] : options.kinds) {
    bool found = false;
    for (Column& column : *columns) {
      if (column.header == key || upper_case(column.name) == upper_case(key)) {
        column.kind = kind;
        found = true;
      }
    }
    if (!found) {
      usage_error("--types or --char names " + in_quotes(key) +
                  ", which is neither a column header nor a variable name of the file");
    }
  }
}

// ---- the first pass ---------------------------------------------------------

// Whether the record is to be read as an observation; a record of the wrong
// shape is an error, or padded or skipped as the options ask.
bool fit_record(CsvRecord* record, size_t columns, const ImportOptions& options) {
  if (record->blank && options.pad_short_rows) return false;
  const size_t fields = record->fields.size();
  if (fields == columns) return true;
  if (fields < columns && options.pad_short_rows) {
    record->fields.resize(columns);
    return true;
  }
  std::string sentence = "the CSV record at line " + std::to_string(record->line) +
                         (record->blank ? " is empty (" + plural(fields, "field") + ")"
                                        : " has " + plural(fields, "field")) +
                         ", but the header has " + std::to_string(columns);
  if (fields < columns) {
    sentence +=
        "; give --pad-short-rows to fill short records with missing values and skip "
        "empty lines";
  }
  bad_data(sentence);
}

void scan_cell(std::string_view cell, size_t index, const CsvRecord& record, int64_t row,
               const CellDecoder& decoder, Column* column) {
  if (decoder.is_missing(cell)) return;
  if (column->kind == Kind::kNumeric && !parse_number(cell)) {
    bad_data("the value " + in_quotes(std::string(cell.substr(0, 80))) + " in row " +
             std::to_string(row) + " (line " + std::to_string(record.line) + "), " +
             column_label(index, *column) + " is not a number, but --types makes " + column->name +
             " numeric");
  }
  if (column->kind == Kind::kInferred && column->numeric &&
      (has_significant_leading_zero(cell) || !parse_number(cell))) {
    column->numeric = false;
  }
  const std::string_view stored = decoder.stored_text(cell);
  if (stored.size() < cell.size()) ++column->cut_cells;
  column->width = std::max(column->width, stored.size());
}

Table scan(const CsvInput& input, const ImportOptions& options) {
  ByteChecker checker(options.encoding == Encoding::kUtf8);
  CsvReader reader(input.first_pass(&checker), options.delimiter);
  CellDecoder decoder(options);
  CsvRecord record;
  bool more = reader.next(&record);
  while (more && record.blank && options.pad_short_rows) more = reader.next(&record);
  if (!more) {
    bad_data(options.header ? "the CSV file is empty: it needs a header row of names"
                            : "the CSV file is empty");
  }
  Table table;
  table.columns = header_columns(record, options, decoder);
  apply_kinds(options, &table.columns);
  const size_t count = table.columns.size();
  for (more = options.header ? reader.next(&record) : true; more; more = reader.next(&record)) {
    if (!fit_record(&record, count, options)) continue;
    ++table.rows;
    for (size_t i = 0; i < count; ++i) {
      scan_cell(decoder.text(record.fields[i]), i, record, table.rows, decoder, &table.columns[i]);
    }
  }
  return table;
}

// ---- the layout -------------------------------------------------------------

size_t stored_length(const Column& column) {
  return column.stored_as_number() ? kNumericLength : std::max<size_t>(column.width, 1);
}

size_t record_length_of(const std::vector<Column>& columns) {
  size_t length = kPrefixLength;
  for (const Column& column : columns) length += stored_length(column);
  return length;
}

// The largest --max-width that lets the record fit, or 0 when none does.
size_t fitting_max_width(const std::vector<Column>& columns) {
  size_t fixed = kPrefixLength;
  std::vector<size_t> widths;
  for (const Column& column : columns) {
    if (column.stored_as_number()) {
      fixed += kNumericLength;
    } else {
      widths.push_back(std::max<size_t>(column.width, 1));
    }
  }
  if (widths.empty() || fixed + widths.size() > kMaxRecordLength) return 0;
  size_t low = 1;
  size_t high = *std::max_element(widths.begin(), widths.end());
  while (low < high) {  // the largest width w whose record still fits
    const size_t middle = (low + high + 1) / 2;
    size_t length = fixed;
    for (size_t width : widths) length += std::min(width, middle);
    if (length <= kMaxRecordLength) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

// The smallest set of widest columns whose removal would let the record fit,
// and the --max-width that would.
std::string too_wide_message(const std::vector<Column>& columns, size_t record_length) {
  std::vector<size_t> lengths;
  for (const Column& column : columns) lengths.push_back(stored_length(column));
  std::string named;
  for (size_t index : widest_past_the_limit(lengths, record_length)) {
    named += (named.empty() ? "" : ", ") + column_label(index, columns[index]) + " " +
             std::to_string(lengths[index]) + " bytes";
  }
  std::string sentence = "the observations would be " + std::to_string(record_length) +
                         " bytes long, more than the 32767 a data set allows; the columns too "
                         "wide are: " +
                         named;
  const size_t width = fitting_max_width(columns);
  if (width > 0) {
    sentence += "; give --max-width " + std::to_string(width) +
                " (or less) to cut longer text cells to that many bytes";
  }
  return sentence;
}

std::vector<Variable> variables_for(const std::vector<Column>& columns) {
  const size_t record_length = record_length_of(columns);
  if (record_length > kMaxRecordLength) bad_data(too_wide_message(columns, record_length));
  std::vector<Variable> variables;
  for (const Column& column : columns) {
    Variable variable;
    variable.name = column.name;
    variable.label = column.label;
    variable.type = column.stored_as_number() ? kTypeNumeric : kTypeCharacter;
    variable.length = static_cast<int>(stored_length(column));
    variables.push_back(variable);
  }
  return variables;
}

// ---- the second pass --------------------------------------------------------

void encode_cell(const Variable& variable, std::string_view cell, const CellDecoder& decoder,
                 uint8_t* observation) {
  uint8_t* value = observation + variable.position;
  const bool missing = decoder.is_missing(cell);
  if (variable.type == kTypeNumeric) {
    encode_numeric(missing ? missing_number() : *parse_number(cell), value, variable.length);
  } else {
    encode_text(missing ? std::string_view() : decoder.stored_text(cell), value, variable.length);
  }
}

// Every record that the first pass accepted becomes an observation.
void write_rows(const CsvInput& input, const ImportOptions& options,
                const std::vector<Variable>& variables, DataSetWriter& writer, Progress& progress) {
  CsvReader reader(input.second_pass(), options.delimiter);
  CellDecoder decoder(options);
  CsvRecord record;
  if (options.header) {
    do {
      reader.next(&record);
    } while (record.blank && options.pad_short_rows);
  }
  int64_t written = 0;
  while (reader.next(&record)) {
    stop_if_interrupted();
    if (!fit_record(&record, variables.size(), options)) continue;
    uint8_t* observation = writer.observation();
    for (size_t i = 0; i < variables.size(); ++i) {
      encode_cell(variables[i], decoder.text(record.fields[i]), decoder, observation);
    }
    writer.append();
    progress.update(++written);
  }
}

// What the import changed of the file's text: labels and cells cut.
void report_cuts(const Table& table, const ImportOptions& options) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    if (column.label_cut) {
      report("note: the header of " + column_label(i, column) + " has " +
             std::to_string(column.header.size()) + " bytes; the label of variable " + column.name +
             " keeps its first " + std::to_string(column.label.size()) + " (a label holds 40)");
    }
  }
  int64_t cut = 0;
  size_t cut_columns = 0;
  for (const Column& column : table.columns) {
    if (column.stored_as_number() || column.cut_cells == 0) continue;
    cut += column.cut_cells;
    ++cut_columns;
  }
  if (cut > 0) {
    report("note: " + plural(static_cast<size_t>(cut), "text cell") + " in " +
           plural(cut_columns, "column") + " were cut to --max-width " +
           std::to_string(options.max_width) + " bytes");
  }
}

}  // namespace

int run_import(const Invocation& invocation) {
  const auto& args = invocation.args.positionals;
  const MemberRef member = member_argument(args[1], "");
  const std::string label = invocation.args.value("label");
  if (label.size() > LABEL_WIDTH) {
    usage_error("the label has " + std::to_string(label.size()) +
                " bytes; a data set's label holds at most 40");
  }
  const bool replace = invocation.args.has("replace");
  const ImportOptions options = import_options(invocation.args, args[2]);
  catch_interrupts();

  const CsvInput input(args[2]);
  const Table table = scan(input, options);
  std::vector<Variable> variables = variables_for(table.columns);

  EngineSession session(invocation.session);
  session.open_library(args[0]);
  if (!replace) session.refuse_replacing();
  if (!replace && session.member_exists(member)) {
    failure("data set " + member.name + " already exists in " + args[0] +
            "; give --replace to replace it");
  }
  Progress progress(invocation.progress, "import " + member.name, table.rows);
  DataSetWriter writer(session, member, label, &variables);
  write_rows(input, options, variables, writer, progress);
  progress.finish();
  stop_if_interrupted();
  writer.commit();
  report_cuts(table, options);
  if (!invocation.quiet) {
    std::printf("imported %lld observation%s of %zu variable%s into %s\n",
                static_cast<long long>(table.rows), table.rows == 1 ? "" : "s", variables.size(),
                variables.size() == 1 ? "" : "s", member.name.c_str());
  }
  return kExitOk;
}

}  // namespace zuvtool
