// The R side of the engine session.  Every entry point runs with the one
// engine of the process held (EngineAccess) and turns the client layer's
// errors into a failure value, a list of class "zuvio602_failure" that the R
// wrappers signal as a condition: an R error raised from here would jump
// over the destructors that close data sets and abandon writers.
#include <Rcpp.h>

#include <R_ext/Utils.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/columns.h"
#include "client/dataset.h"
#include "client/encoding.h"
#include "client/errors.h"
#include "client/formats.h"
#include "client/leftovers.h"
#include "client/naming.h"
#include "client/quoting.h"
#include "client/shared_session.h"
#include "client/status_text.h"
#include "client/values.h"

using zuvclient::Chunk;
using zuvclient::ChunkReader;
using zuvclient::ColumnBuffer;
using zuvclient::ColumnSource;
using zuvclient::EngineAccess;
using zuvclient::EngineSession;
using zuvclient::MemberRef;
using zuvclient::Refusal;
using zuvclient::ValueKind;
using zuvclient::Variable;

namespace {

MemberRef data_set(const std::string& name) {
  return {name, zuvclient::kDataType};
}

Rcpp::List failure(const std::string& status, double code, const std::string& message,
                   const std::string& kind = "") {
  Rcpp::List value =
      Rcpp::List::create(Rcpp::Named("status") = status, Rcpp::Named("code") = code,
                         Rcpp::Named("message") = message, Rcpp::Named("kind") = kind);
  value.attr("class") = "zuvio602_failure";
  return value;
}

// An interrupt that R has noted, found without letting R jump out of here.
class Interrupted : public std::exception {};

void check_interrupt_unprotected(void*) {
  R_CheckUserInterrupt();
}

void stop_if_interrupted() {
  if (!R_ToplevelExec(check_interrupt_unprotected, nullptr)) throw Interrupted();
}

// A data set open between calls of read_zuv_chunked.
struct OpenReader {
  std::unique_ptr<ChunkReader> reader;
};

void close_reader(OpenReader* open) {
  if (open->reader == nullptr) return;
  std::unique_ptr<ChunkReader> reader = std::move(open->reader);
  reader->close();
}

// Readers that the garbage collector let go of (finalize_reader), to be
// closed with the engine held.
std::vector<std::unique_ptr<OpenReader>> abandoned_readers;

// REQUIRES: the engine is held.
void close_abandoned_readers() {
  std::vector<std::unique_ptr<OpenReader>> readers;
  readers.swap(abandoned_readers);
  for (const std::unique_ptr<OpenReader>& open : readers) {
    try {
      close_reader(open.get());
    } catch (const std::exception&) {
      // Nothing to report to: the data set was only read.
    }
  }
}

// Runs work with the engine held; the client layer's and the package's
// errors come back as failure values.
template <typename Work>
SEXP guarded(Work&& work) {
  try {
    EngineAccess access;
    close_abandoned_readers();
    return work(access);
  } catch (const zuvclient::ClientError& error) {
    const StatusCode code = error.engine_status();
    const zuvclient::StatusText* known = code == ST_OK ? nullptr : zuvclient::find_status(code);
    const std::string status =
        known != nullptr ? known->name : (code == ST_OK ? "TOOL_ERROR" : "ST_UNKNOWN");
    return failure(status, code, error.what(), zuvclient::is_damage(code) ? "damaged_member" : "");
  } catch (const Refusal& error) {
    return failure(error.status(), 0, error.what());
  } catch (const Interrupted&) {
    return failure("INTERRUPTED", 0, "interrupted: nothing was changed");
  } catch (const std::bad_alloc&) {
    return failure("OUT_OF_MEMORY", 0, "not enough memory");
  }
}

// A progress callback from R (or none), told the share of the work done.
class Progress {
 public:
  Progress(SEXP callback, int64_t total) : total_(total) {
    if (!Rf_isNull(callback)) callback_ = std::make_unique<Rcpp::Function>(callback);
  }
  void show(int64_t done) {
    if (callback_ != nullptr && total_ > 0) (*callback_)(static_cast<double>(done) / total_);
  }

 private:
  std::unique_ptr<Rcpp::Function> callback_;
  int64_t total_;
};

// Text from a member file as an R string: UTF-8 when it is valid UTF-8,
// else its bytes as they are, which write_zuv writes back unchanged.
SEXP r_string(const char* bytes, size_t size) {
  const auto length = static_cast<int>(size);
  const cetype_t encoding =
      zuvclient::is_valid_utf8(std::string_view(bytes, size)) ? CE_UTF8 : CE_BYTES;
  return Rf_mkCharLenCE(bytes, length, encoding);
}

SEXP r_string(const std::string& text) {
  return r_string(text.c_str(), text.size());
}

Rcpp::CharacterVector strings(const std::vector<std::string>& texts) {
  Rcpp::CharacterVector out(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) SET_STRING_ELT(out, i, r_string(texts[i]));
  return out;
}

// The bytes of an R string as stored: UTF-8, or the bytes of a "bytes" string.
std::string_view stored_bytes(SEXP string) {
  const char* bytes =
      Rf_getCharCE(string) == CE_BYTES ? CHAR(string) : Rf_translateCharUTF8(string);
  return {bytes, std::strlen(bytes)};
}

Rcpp::List variables_frame(const std::vector<Variable>& variables) {
  const size_t n = variables.size();
  Rcpp::IntegerVector number(n), length(n), position(n), format_width(n), format_decimals(n),
      informat_width(n), informat_decimals(n), fraction_digits(n), index_level(n);
  Rcpp::LogicalVector ordered(n), unnamed_index(n);
  std::vector<std::string> name(n), type(n), label(n), format_name(n), informat_name(n), kind(n);
  for (size_t i = 0; i < n; ++i) {
    const Variable& v = variables[i];
    number[i] = v.number;
    name[i] = v.name;
    type[i] = zuvclient::type_name(v.type);
    length[i] = v.length;
    position[i] = v.position;
    label[i] = v.label;
    format_name[i] = v.format_name;
    format_width[i] = v.format_width;
    format_decimals[i] = v.format_decimals;
    informat_name[i] = v.informat_name;
    informat_width[i] = v.informat_width;
    informat_decimals[i] = v.informat_decimals;
    const zuvclient::ValueFormat format = zuvclient::value_format_of(v);
    kind[i] = zuvclient::kind_word(format.kind);
    fraction_digits[i] = format.decimals;
    ordered[i] = format.ordered;
    index_level[i] = zuvclient::index_level_of(v);
    unnamed_index[i] = zuvclient::is_unnamed_index(v);
  }
  return Rcpp::List::create(
      Rcpp::Named("number") = number, Rcpp::Named("name") = strings(name),
      Rcpp::Named("type") = strings(type), Rcpp::Named("length") = length,
      Rcpp::Named("position") = position, Rcpp::Named("label") = strings(label),
      Rcpp::Named("format_name") = strings(format_name), Rcpp::Named("format_width") = format_width,
      Rcpp::Named("format_decimals") = format_decimals,
      Rcpp::Named("informat_name") = strings(informat_name),
      Rcpp::Named("informat_width") = informat_width,
      Rcpp::Named("informat_decimals") = informat_decimals, Rcpp::Named("kind") = strings(kind),
      Rcpp::Named("fraction_digits") = fraction_digits, Rcpp::Named("ordered") = ordered,
      Rcpp::Named("index_level") = index_level, Rcpp::Named("unnamed_index") = unnamed_index);
}

Rcpp::List info_list(const zuvclient::DataSetInfo& info) {
  return Rcpp::List::create(
      Rcpp::Named("label") = strings({info.label}),
      Rcpp::Named("observations") = static_cast<double>(info.observations),
      Rcpp::Named("deleted") = static_cast<double>(info.deleted),
      Rcpp::Named("variables") = info.variables, Rcpp::Named("record_length") = info.record_length,
      Rcpp::Named("created") = info.created, Rcpp::Named("modified") = info.modified);
}

// ---- reading ----------------------------------------------------------------

// The columns of a read as R vectors: doubles (a missing value as NA) or
// strings (a blank value as `blank`, values of an unknown type in hex).
// Filled a chunk at a time, at the row where the last chunk ended.
class RColumns {
 public:
  RColumns(const std::vector<Variable>& variables, R_xlen_t capacity, SEXP blank)
      : columns_(variables.size()), blank_(blank) {
    Rcpp::CharacterVector names(variables.size());
    for (size_t i = 0; i < variables.size(); ++i) {
      names[i] = r_string(variables[i].name);
      const bool number = zuvclient::value_kind(variables[i]) == ValueKind::kNumber;
      columns_[i] = Rf_allocVector(number ? REALSXP : STRSXP, capacity);
    }
    columns_.attr("names") = names;
  }

  void add(const Chunk& chunk) {
    for (size_t i = 0; i < chunk.columns.size(); ++i) {
      const ColumnBuffer& column = chunk.columns[i];
      if (column.kind == ValueKind::kNumber) {
        add_numbers(column, columns_[i]);
      } else {
        add_texts(column, chunk.rows, columns_[i]);
      }
    }
    rows_ += chunk.rows;
  }
  R_xlen_t rows() const { return rows_; }

  // The columns, cut to the rows read.
  Rcpp::List result() {
    for (R_xlen_t i = 0; i < columns_.size(); ++i) {
      SEXP column = columns_[i];
      if (Rf_xlength(column) != rows_) columns_[i] = Rf_xlengthgets(column, rows_);
    }
    return columns_;
  }

 private:
  void add_numbers(const ColumnBuffer& column, SEXP into) const {
    double* cells = REAL(into) + rows_;
    for (size_t row = 0; row < column.numbers.size(); ++row) {
      const double value = column.numbers[row];
      cells[row] = std::isnan(value) ? NA_REAL : value;
    }
  }

  void add_texts(const ColumnBuffer& column, int64_t rows, SEXP into) const {
    const size_t length = static_cast<size_t>(column.variable.length);
    for (int64_t row = 0; row < rows; ++row) {
      const uint8_t* value = column.bytes.data() + static_cast<size_t>(row) * length;
      SEXP cell;
      if (column.kind == ValueKind::kHex) {
        cell = r_string(zuvclient::hex_bytes(value, static_cast<int>(length)));
      } else {
        const std::string_view text = zuvclient::trimmed_text(value, static_cast<int>(length));
        cell = text.empty() ? blank_ : r_string(text.data(), text.size());
      }
      SET_STRING_ELT(into, rows_ + row, cell);
    }
  }

  Rcpp::List columns_;
  SEXP blank_;
  R_xlen_t rows_ = 0;
};

std::optional<std::vector<std::string>> column_names(SEXP columns) {
  if (Rf_isNull(columns)) return std::nullopt;
  return Rcpp::as<std::vector<std::string>>(columns);
}

// Reads up to `rows` observations in slices, so that progress can be shown
// and an interrupt noticed between them.
Rcpp::List read_rows(ChunkReader& reader, int64_t first, int64_t rows, SEXP blank, SEXP callback) {
  constexpr int64_t kSlice = 1 << 16;
  const zuvclient::DataSetInfo& info = reader.info();
  const int64_t capacity = std::max<int64_t>(
      0, std::min({rows, info.observations - info.deleted, info.observations - first + 1}));
  RColumns columns(reader.selected(), capacity, blank);
  Progress progress(callback, capacity);
  while (columns.rows() < rows && !reader.at_end()) {
    stop_if_interrupted();
    const std::unique_ptr<Chunk> slice = reader.read(std::min(rows - columns.rows(), kSlice));
    columns.add(*slice);
    progress.show(columns.rows());
  }
  return columns.result();
}

// R's garbage collector lets go of a reader that was not closed.  Its
// finalizer may run in the middle of a request that holds the engine, so it
// only hands the reader over, and the next request closes it first.
void finalize_reader(SEXP pointer) {
  auto* open = static_cast<OpenReader*>(R_ExternalPtrAddr(pointer));
  if (open == nullptr) return;
  R_ClearExternalPtr(pointer);
  try {
    abandoned_readers.emplace_back(open);
  } catch (const std::bad_alloc&) {
    // No memory to note it in: the data set stays open until the process ends.
  }
}

OpenReader* open_reader_of(SEXP pointer) {
  auto* open = static_cast<OpenReader*>(R_ExternalPtrAddr(pointer));
  if (open == nullptr || open->reader == nullptr) {
    throw Refusal("READER_CLOSED", "the reader is closed");
  }
  return open;
}

// ---- writing ----------------------------------------------------------------

// The bytes of a text column, width bytes per row, blank-padded; missing
// values are blanks.
struct TextColumn {
  std::vector<std::string_view> cells;
  size_t width = 1;
  std::vector<uint8_t> bytes;
};

TextColumn measure_text(SEXP values) {
  TextColumn text;
  const R_xlen_t rows = Rf_xlength(values);
  text.cells.resize(rows);
  for (R_xlen_t row = 0; row < rows; ++row) {
    const SEXP cell = STRING_ELT(values, row);
    if (cell == NA_STRING) continue;
    text.cells[row] = stored_bytes(cell);
    text.width = std::max(text.width, text.cells[row].size());
  }
  return text;
}

void pad_text(TextColumn* text) {
  text->bytes = zuvclient::padded_text(text->cells, text->width);
  std::vector<std::string_view>().swap(text->cells);
}

// Doubles of a numeric column with R's NA and NaN as the missing number.
std::vector<double> numbers_of(SEXP values) {
  const R_xlen_t rows = Rf_xlength(values);
  std::vector<double> numbers(rows);
  if (TYPEOF(values) == REALSXP) {
    const double* cells = REAL(values);
    for (R_xlen_t row = 0; row < rows; ++row) {
      numbers[row] = std::isnan(cells[row]) ? zuvclient::missing_number() : cells[row];
    }
  } else {  // integer or logical
    const int* cells = TYPEOF(values) == LGLSXP ? LOGICAL(values) : INTEGER(values);
    for (R_xlen_t row = 0; row < rows; ++row) {
      numbers[row] = cells[row] == NA_INTEGER ? zuvclient::missing_number() : cells[row];
    }
  }
  return numbers;
}

// The layout rule's message (client/dataset.h), with the real widths of the
// text columns.
std::string too_wide_message(const std::vector<ColumnSource>& columns,
                             const std::vector<TextColumn>& texts) {
  std::vector<zuvclient::PlannedColumn> planned;
  for (size_t i = 0; i < columns.size(); ++i) {
    const bool is_text = columns[i].variable.type == zuvclient::kTypeCharacter;
    planned.push_back({zuvclient::in_quotes(columns[i].variable.name),
                       is_text ? texts[i].width : static_cast<size_t>(columns[i].variable.length),
                       is_text});
  }
  return zuvclient::too_wide_message(planned, "");
}

// A variable of a frame being written, as write_zuv plans it: its name,
// label and "format" attribute, the format that its column's class asks
// for, and its level of the index (0 for a column, 1 for the row names).
struct PlannedVariable {
  Variable variable;
  zuvclient::ValueFormat format;
  int index_level = 0;
  bool unnamed_index = false;
};

std::vector<PlannedVariable> planned_variables(const Rcpp::List& planned) {
  const auto names = Rcpp::as<std::vector<std::string>>(planned["name"]);
  const auto labels = Rcpp::as<std::vector<std::string>>(planned["label"]);
  const auto format_names = Rcpp::as<std::vector<std::string>>(planned["format_name"]);
  const auto format_widths = Rcpp::as<std::vector<int>>(planned["format_width"]);
  const auto format_decimals = Rcpp::as<std::vector<int>>(planned["format_decimals"]);
  const auto kinds = Rcpp::as<std::vector<std::string>>(planned["kind"]);
  const auto fraction_digits = Rcpp::as<std::vector<int>>(planned["fraction_digits"]);
  const auto ordered = Rcpp::as<std::vector<bool>>(planned["ordered"]);
  const auto index_levels = Rcpp::as<std::vector<int>>(planned["index_level"]);
  const auto unnamed_index = Rcpp::as<std::vector<bool>>(planned["unnamed_index"]);
  std::vector<PlannedVariable> variables(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    Variable& variable = variables[i].variable;
    variable.name = names[i];
    variable.label = labels[i];
    variable.format_name = format_names[i];
    variable.format_width = format_widths[i];
    variable.format_decimals = format_decimals[i];
    zuvclient::ValueFormat& format = variables[i].format;
    format.kind = zuvclient::kind_of_word(kinds[i]);
    format.decimals = fraction_digits[i];
    format.ordered = ordered[i];
    variables[i].index_level = index_levels[i];
    variables[i].unnamed_index = unnamed_index[i];
  }
  return variables;
}

// The variable keeps the format of its column's attribute where that says
// what the class says (a date-time's fraction and form, or another host's
// format on a plain number or text); else it takes the class's format.
// REQUIRES: the variable's type and length are set.
void choose_format(Variable* variable, const zuvclient::ValueFormat& from_class) {
  const zuvclient::ValueFormat from_attribute = zuvclient::value_format_of(*variable);
  const bool agree =
      from_attribute.kind == from_class.kind && from_attribute.ordered == from_class.ordered;
  if (!agree) zuvclient::set_value_format(variable, from_class);
}

// A column of the frame being written: its variable (name, label, format)
// and its values (numeric, integer, logical or character).
ColumnSource column_source(SEXP values, const PlannedVariable& planned,
                           std::vector<double>* numbers, TextColumn* text) {
  ColumnSource source;
  source.variable = planned.variable;
  if (TYPEOF(values) == STRSXP) {
    *text = measure_text(values);
    source.variable.type = zuvclient::kTypeCharacter;
    // A width beyond any record stands as one byte more than a record
    // holds: the layout check refuses it and names the column.
    source.variable.length =
        static_cast<int>(std::min<size_t>(text->width, zuvclient::kMaxRecordLength + 1));
  } else {
    *numbers = numbers_of(values);
    source.variable.type = zuvclient::kTypeNumeric;
    source.variable.length = zuvclient::kMaxNumericLength;
  }
  choose_format(&source.variable, planned.format);
  if (planned.index_level > 0) {
    zuvclient::set_index_level(&source.variable, planned.index_level, planned.unnamed_index);
  }
  return source;
}

}  // namespace

// [[Rcpp::export(.zuv_set_engine)]]
void zuv_set_engine(std::string path) {
  zuvclient::set_engine_path(path);
}

// [[Rcpp::export(.zuv_name_problem)]]
std::string zuv_name_problem(std::string name) {
  return zuvclient::name_problem(name);
}

// Why strict names refuse the headers ("" for none).
// [[Rcpp::export(.zuv_strict_names_problem)]]
std::string zuv_strict_names_problem(std::vector<std::string> headers, std::string auto_option) {
  return zuvclient::strict_names_problem(headers, auto_option);
}

// The names that --names auto gives the headers, the headers as labels, and
// the note on headers that the labels cannot bring back ("" for none).
// [[Rcpp::export(.zuv_auto_names)]]
Rcpp::List zuv_auto_names(std::vector<std::string> headers) {
  const std::vector<zuvclient::ColumnName> columns = zuvclient::names_from_header(headers);
  std::vector<std::string> names;
  std::vector<std::string> labels;
  for (const zuvclient::ColumnName& column : columns) {
    names.push_back(column.name);
    labels.push_back(column.label);
  }
  return Rcpp::List::create(
      Rcpp::Named("name") = strings(names), Rcpp::Named("label") = strings(labels),
      Rcpp::Named("note") = strings({zuvclient::lost_headers_note(columns, headers)}));
}

// A value quoted for a message, as the client layer quotes them.
// [[Rcpp::export(.zuv_quoted)]]
std::string zuv_quoted(std::string text) {
  return zuvclient::in_quotes(text);
}

// The heads of the columns of a read, as zuv export gives them: names, or
// with labels the labels where they are there and not taken.
// [[Rcpp::export(.zuv_column_headers)]]
Rcpp::CharacterVector zuv_column_headers(std::vector<std::string> names,
                                         std::vector<std::string> labels, std::vector<int> numbers,
                                         bool use_labels) {
  std::vector<Variable> variables(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    variables[i].name = names[i];
    variables[i].label = labels[i];
    variables[i].number = numbers[i];
  }
  return strings(zuvclient::column_headers(variables, use_labels));
}

// [[Rcpp::export(.zuv_members)]]
SEXP zuv_members(std::string directory) {
  return guarded([&](EngineAccess& access) -> SEXP {
    EngineSession& session = access.library(directory);
    std::vector<std::string> names, types, labels;
    std::vector<double> observations, deleted, variables, created, modified;
    for (const MemberRef& member : session.list_members()) {
      if (zuvclient::is_leftover_file(session, member)) continue;
      names.push_back(member.name);
      types.push_back(member.type.substr(0, member.type.find_last_not_of(' ') + 1));
      zuvclient::DataSetInfo info;
      bool known = false;
      if (member.type == zuvclient::kDataType) {
        zuvclient::DataSetReader reader(session, member);
        known = reader.open() == ST_OK;
        if (known) info = reader.info();
        session.new_messages();  // a damaged member is listed without its figures
      }
      labels.push_back(known ? info.label : "");
      observations.push_back(known ? static_cast<double>(info.observations) : NA_REAL);
      deleted.push_back(known ? static_cast<double>(info.deleted) : NA_REAL);
      variables.push_back(known ? info.variables : NA_REAL);
      created.push_back(known ? info.created : NA_REAL);
      modified.push_back(known ? info.modified : NA_REAL);
    }
    return Rcpp::List::create(
        Rcpp::Named("name") = strings(names), Rcpp::Named("type") = strings(types),
        Rcpp::Named("observations") = observations, Rcpp::Named("deleted") = deleted,
        Rcpp::Named("variables") = variables, Rcpp::Named("label") = strings(labels),
        Rcpp::Named("created") = created, Rcpp::Named("modified") = modified);
  });
}

// [[Rcpp::export(.zuv_describe)]]
SEXP zuv_describe(std::string directory, std::string name) {
  return guarded([&](EngineAccess& access) -> SEXP {
    EngineSession& session = access.library(directory);
    zuvclient::require_data_set(session, data_set(name));
    zuvclient::DataSetReader reader(session, data_set(name));
    const StatusCode status = reader.open();
    if (status != ST_OK) session.fail(status, "read data set " + name);
    Rcpp::List described =
        Rcpp::List::create(Rcpp::Named("info") = info_list(reader.info()),
                           Rcpp::Named("variables") = variables_frame(reader.variables()));
    reader.close();
    return described;
  });
}

// [[Rcpp::export(.zuv_read)]]
SEXP zuv_read(std::string directory, std::string name, SEXP columns, double first, double rows,
              SEXP blank, SEXP progress) {
  return guarded([&](EngineAccess& access) -> SEXP {
    EngineSession& session = access.library(directory);
    zuvclient::require_data_set(session, data_set(name));
    const auto start = static_cast<int64_t>(first);
    ChunkReader reader(session, data_set(name), column_names(columns), false, start, 0);
    const int64_t wanted = std::isfinite(rows) ? static_cast<int64_t>(rows) : INT64_MAX;
    Rcpp::List read = read_rows(reader, start, wanted, STRING_ELT(blank, 0), progress);
    reader.close();
    return read;
  });
}

// [[Rcpp::export(.zuv_write)]]
SEXP zuv_write(std::string directory, std::string name, std::string label, bool replace,
               Rcpp::List values, Rcpp::List planned, double rows, SEXP callback) {
  return guarded([&](EngineAccess& access) -> SEXP {
    const std::vector<PlannedVariable> variables = planned_variables(planned);
    const size_t count = variables.size();
    std::vector<ColumnSource> sources;
    std::vector<std::vector<double>> numbers(count);
    std::vector<TextColumn> texts(count);
    int64_t record_length = zuvclient::kPrefixLength;
    for (size_t i = 0; i < count; ++i) {
      sources.push_back(column_source(values[i], variables[i], &numbers[i], &texts[i]));
      record_length += sources.back().variable.length;
    }
    if (count > zuvclient::kMaxVariables || record_length > zuvclient::kMaxRecordLength) {
      return failure("ST_BAD_VARIABLE_LAYOUT", ST_BAD_VARIABLE_LAYOUT,
                     count > zuvclient::kMaxVariables ? "a data set holds at most 32767 variables"
                                                      : too_wide_message(sources, texts),
                     "too_wide");
    }
    const auto total = static_cast<int64_t>(rows);
    const int64_t fit = zuvclient::max_observations(count, static_cast<int32_t>(record_length));
    if (total > fit) {
      throw Refusal("TOO_LONG", "the frame has " + std::to_string(total) +
                                    " rows, but a data set of its " + std::to_string(count) +
                                    " columns holds at most " + std::to_string(fit) +
                                    " observations of " + std::to_string(record_length) +
                                    " bytes (they must end within its signed 32-bit data offsets)");
    }
    for (size_t i = 0; i < count; ++i) {
      if (sources[i].variable.type == zuvclient::kTypeNumeric) {
        sources[i].numbers = numbers[i].data();
      } else {
        pad_text(&texts[i]);
        sources[i].bytes = texts[i].bytes.data();
      }
    }
    EngineSession& session = access.library(directory);
    const MemberRef member = data_set(name);
    const zuvclient::WritingPermit permit(session, member, replace,
                                          "use replace = TRUE to replace it");
    Progress progress(callback, total);
    zuvclient::write_data_set(session, member, label, &sources, total, [&](int64_t written) {
      stop_if_interrupted();
      progress.show(written);
    });
    progress.show(total);
    return R_NilValue;
  });
}

// [[Rcpp::export(.zuv_remove)]]
SEXP zuv_remove(std::string directory, std::string name) {
  return guarded([&](EngineAccess& access) -> SEXP {
    EngineSession& session = access.library(directory);
    zuvclient::remove_data_set(session, data_set(name));
    return R_NilValue;
  });
}

// [[Rcpp::export(.zuv_rename)]]
SEXP zuv_rename(std::string directory, std::string from, std::string to) {
  return guarded([&](EngineAccess& access) -> SEXP {
    EngineSession& session = access.library(directory);
    zuvclient::rename_data_set(session, data_set(from), data_set(to));
    return R_NilValue;
  });
}

// [[Rcpp::export(.zuv_open_reader)]]
SEXP zuv_open_reader(std::string directory, std::string name, SEXP columns) {
  return guarded([&](EngineAccess& access) -> SEXP {
    EngineSession& session = access.library(directory);
    zuvclient::require_data_set(session, data_set(name));
    auto open = std::make_unique<OpenReader>();
    open->reader =
        std::make_unique<ChunkReader>(session, data_set(name), column_names(columns), false, 1, 0);
    SEXP pointer = PROTECT(R_MakeExternalPtr(open.release(), R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(pointer, finalize_reader, TRUE);
    UNPROTECT(1);
    return pointer;
  });
}

// [[Rcpp::export(.zuv_read_chunk)]]
SEXP zuv_read_chunk(SEXP pointer, double rows, SEXP blank) {
  return guarded([&](EngineAccess&) -> SEXP {
    OpenReader* open = open_reader_of(pointer);
    if (open->reader->at_end()) return R_NilValue;
    ChunkReader& reader = *open->reader;
    const std::unique_ptr<Chunk> chunk = reader.read(static_cast<int64_t>(rows));
    if (chunk->rows == 0) return R_NilValue;
    RColumns columns(reader.selected(), chunk->rows, STRING_ELT(blank, 0));
    columns.add(*chunk);
    return columns.result();
  });
}

// [[Rcpp::export(.zuv_close_reader)]]
SEXP zuv_close_reader(SEXP pointer) {
  return guarded([&](EngineAccess&) -> SEXP {
    auto* open = static_cast<OpenReader*>(R_ExternalPtrAddr(pointer));
    if (open != nullptr) close_reader(open);
    return R_NilValue;
  });
}
