// zuv import: a data set from a CSV file.  A first pass over the file checks
// it whole and decides each column's type and width (numeric when every
// non-empty cell is a number, else character as wide as its longest cell);
// only then is the data set written, by a second pass.  The engine writes a
// new member under a temporary name and puts it in place at close, so an
// import that fails at any point leaves an earlier version as it was.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>

#include "tools/zuv/commands.h"
#include "tools/zuv/csv.h"
#include "tools/zuv/dataset.h"
#include "tools/zuv/errors.h"
#include "tools/zuv/naming.h"
#include "tools/zuv/output.h"
#include "tools/zuv/platform.h"
#include "tools/zuv/values.h"

namespace zuvtool {

namespace {

constexpr int32_t kMaxRecordLength = 32767;
constexpr int32_t kPrefixLength = 4;
constexpr size_t kMaxVariables = 32767;
constexpr size_t kNumericLength = 8;

struct Column {
  std::string name;
  bool numeric = true;  // every non-empty cell so far is a number
  size_t width = 0;     // longest cell in bytes
};

struct Table {
  std::vector<Column> columns;
  int64_t rows = 0;
};

std::string read_input(const std::string& path) {
  std::FILE* in = nullptr;
  if (path == "-") {
    set_binary_stdio();
    in = stdin;
  } else {
    in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
      failure("cannot open the CSV file " + in_quotes(path) + ": " + std::strerror(errno));
    }
  }
  std::string text;
  char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
  const bool failed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (failed) failure("cannot read the CSV file " + in_quotes(path));
  return text;
}

std::string column_label(size_t index, const std::string& name) {
  return "column " + std::to_string(index + 1) + " (" + in_quotes(name) + ")";
}

std::vector<Column> header_columns(const CsvRecord& header) {
  if (header.fields.size() > kMaxVariables) {
    failure("the CSV header has " + std::to_string(header.fields.size()) +
            " columns; a data set holds at most 32767 variables");
  }
  std::vector<Column> columns;
  std::set<std::string> seen;
  for (size_t i = 0; i < header.fields.size(); ++i) {
    const std::string& name = header.fields[i];
    const std::string problem = name_problem(name);
    if (!problem.empty()) {
      failure("the CSV header's " + column_label(i, name) + " is not a variable name: " + problem +
              " (a variable name has 1 to 8 letters, digits or _, and no leading digit)");
    }
    if (!seen.insert(upper_case(name)).second) {
      failure("the CSV header's " + column_label(i, name) +
              " repeats the name of an earlier column (names are compared without case)");
    }
    columns.push_back({name, true, 0});
  }
  return columns;
}

// First pass: the whole file is read and checked, and the columns typed.
Table scan(const std::string& text) {
  CsvReader reader(text);
  CsvRecord record;
  if (!reader.next(&record)) failure("the CSV file is empty: it needs a header row of names");
  Table table;
  table.columns = header_columns(record);
  while (reader.next(&record)) {
    if (record.fields.size() != table.columns.size()) {
      failure("the CSV record at line " + std::to_string(record.line) + " has " +
              std::to_string(record.fields.size()) + " fields, but the header has " +
              std::to_string(table.columns.size()));
    }
    for (size_t i = 0; i < record.fields.size(); ++i) {
      const std::string& cell = record.fields[i];
      Column& column = table.columns[i];
      column.width = std::max(column.width, cell.size());
      if (column.numeric && !cell.empty() && !parse_number(cell)) column.numeric = false;
    }
    ++table.rows;
  }
  return table;
}

size_t stored_length(const Column& column) {
  return column.numeric ? kNumericLength : std::max<size_t>(column.width, 1);
}

// The smallest set of widest columns whose removal would let the record fit.
std::string too_wide_message(const std::vector<Column>& columns, size_t record_length) {
  std::vector<size_t> order(columns.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return stored_length(columns[a]) > stored_length(columns[b]);
  });
  std::string named;
  size_t remaining = record_length;
  for (size_t index : order) {
    if (remaining <= kMaxRecordLength) break;
    remaining -= stored_length(columns[index]);
    named += (named.empty() ? "" : ", ") + column_label(index, columns[index].name) + " " +
             std::to_string(stored_length(columns[index])) + " bytes";
  }
  return "the observations would be " + std::to_string(record_length) +
         " bytes long, more than the 32767 a data set allows; the columns too wide are: " + named;
}

std::vector<Variable> variables_for(const std::vector<Column>& columns) {
  size_t record_length = kPrefixLength;
  for (const Column& column : columns) record_length += stored_length(column);
  if (record_length > kMaxRecordLength) failure(too_wide_message(columns, record_length));
  std::vector<Variable> variables;
  for (const Column& column : columns) {
    Variable variable;
    variable.name = column.name;
    variable.type = column.numeric ? kTypeNumeric : kTypeCharacter;
    variable.length = static_cast<int>(stored_length(column));
    variables.push_back(variable);
  }
  return variables;
}

void encode_cell(const Variable& variable, const std::string& cell, uint8_t* observation) {
  uint8_t* value = observation + variable.position;
  if (variable.type == kTypeNumeric) {
    encode_numeric(cell.empty() ? missing_number() : *parse_number(cell), value, variable.length);
  } else {
    encode_text(cell, value, variable.length);
  }
}

// Second pass: every record of the checked file becomes an observation.
void write_rows(const std::string& text, const std::vector<Variable>& variables,
                DataSetWriter& writer, Progress& progress) {
  CsvReader reader(text);
  CsvRecord record;
  reader.next(&record);  // the header
  int64_t written = 0;
  while (reader.next(&record)) {
    uint8_t* observation = writer.observation();
    for (size_t i = 0; i < variables.size(); ++i) {
      encode_cell(variables[i], record.fields[i], observation);
    }
    writer.append();
    progress.update(++written);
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

  const std::string text = read_input(args[2]);
  const Table table = scan(text);
  std::vector<Variable> variables = variables_for(table.columns);

  EngineSession session(invocation.session);
  session.open_library(args[0]);
  if (!replace && session.member_exists(member)) {
    failure("data set " + member.name + " already exists in " + args[0] +
            "; give --replace to replace it");
  }
  Progress progress(invocation.progress, "import " + member.name, table.rows);
  DataSetWriter writer(session, member, label, &variables);
  write_rows(text, variables, writer, progress);
  progress.finish();
  writer.commit();
  if (!invocation.quiet) {
    std::printf("imported %lld observation%s of %zu variable%s into %s\n",
                static_cast<long long>(table.rows), table.rows == 1 ? "" : "s", variables.size(),
                variables.size() == 1 ? "" : "s", member.name.c_str());
  }
  return kExitOk;
}

}  // namespace zuvtool
