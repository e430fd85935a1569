// zuv export: the observations of a data set, decoded in variable order (or
// the columns asked for), as CSV (a header row of variable names) or as JSON
// lines; all of them or a range of observation numbers, which is reached by
// reading by number rather than by reading what comes before it.
#include <charconv>
#include <cstdio>
#include <limits>

#include "client/dataset.h"
#include "client/encoding.h"
#include "client/errors.h"
#include "client/naming.h"
#include "client/quoting.h"
#include "tools/zuv/cells.h"
#include "tools/zuv/commands.h"
#include "tools/zuv/csv.h"
#include "tools/zuv/interrupts.h"
#include "tools/zuv/output.h"
#include "tools/zuv/output_file.h"
#include "tools/zuv/platform.h"

namespace zuvtool {

namespace {

// The column that --include-deleted adds; no variable can have this name.
constexpr char kDeletedColumn[] = "#deleted";

enum class Format { kCsv, kJsonLines };

Format format_argument(const std::string& text) {
  if (text.empty() || text == "csv") return Format::kCsv;
  if (text == "jsonl") return Format::kJsonLines;
  bad_request("unknown export format " + in_quotes(text) + " (the formats are csv and jsonl)");
}

// Observation numbers FROM:TO, 1-based and inclusive; either end may be
// left out.
struct RowRange {
  int64_t first = 1;
  int64_t last = std::numeric_limits<int64_t>::max();
};

bool parse_row_number(std::string_view text, int64_t* number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  return error == std::errc() && end == text.data() + text.size() && *number >= 1;
}

RowRange rows_argument(const std::string& text) {
  RowRange range;
  const size_t colon = text.find(':');
  const std::string_view whole(text);
  const std::string_view from = whole.substr(0, colon);
  const std::string_view to = colon == std::string::npos ? from : whole.substr(colon + 1);
  const bool good = (from.empty() || parse_row_number(from, &range.first)) &&
                    (to.empty() || parse_row_number(to, &range.last)) && !text.empty();
  if (!good || range.first > range.last) {
    bad_request(
        "--rows takes FROM:TO, observation numbers from 1 with FROM at most TO, either "
        "of them left out for an open end (e.g. 1:100, 5000:, :20), not " +
        in_quotes(text));
  }
  return range;
}

// The variables named by --columns A,B,... in the order given, or all.
std::vector<Variable> chosen_columns(const std::vector<Variable>& variables,
                                     const std::string& list, const std::string& member) {
  if (list.empty()) return variables;
  std::vector<Variable> chosen;
  size_t from = 0;
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const std::string wanted = list.substr(from, comma - from);
    const Variable* variable = find_variable(variables, wanted);
    if (variable == nullptr) {
      std::string names;
      for (const Variable& each : variables) names += (names.empty() ? "" : ", ") + each.name;
      bad_request("data set " + member + " has no variable named or labelled " + in_quotes(wanted) +
                  " (its variables are " + names + ")");
    }
    chosen.push_back(*variable);
    from = comma + 1;
  }
  return chosen;
}

// Whether the CSV header holds labels (falling back to names) or names.
bool labels_argument(const std::string& text) {
  if (text.empty() || text == "names") return false;
  if (text == "labels") return true;
  bad_request("--header takes names or labels, not " + in_quotes(text));
}

TextRepair repair_argument(const ParsedArgs& args) {
  TextRepair repair;
  repair.has_encoding = args.has("encoding");
  if (repair.has_encoding) repair.encoding = encoding_argument(args.value("encoding"));
  if (repair.encoding == Encoding::kUtf8) repair.has_encoding = false;
  return repair;
}

// The first variable, ROWNAME without a label, as import makes it of a file
// whose header has one field fewer than its records.
bool holds_row_names(const Variable& variable) {
  return variable.number == 1 && variable.label.empty() && variable.name == kRowNamesVariable;
}

void write_csv_header(CsvWriter& csv, const std::vector<Variable>& variables, bool include_deleted,
                      bool labels, TextRepair* repair) {
  std::vector<std::string> names = column_headers(variables, labels);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string& head = names[i];
    if (labels && holds_row_names(variables[i])) head.clear();
    if (repair->has_encoding) repair_text(&head, repair);
  }
  if (include_deleted) names.push_back(kDeletedColumn);
  csv.write(names);
}

// Says what became of text that was not UTF-8.
void report_repairs(const TextRepair& repair, Format format) {
  if (repair.repaired == 0) return;
  const std::string values = std::to_string(repair.repaired) + " text value" +
                             (repair.repaired == 1 ? " was" : "s were") + " not valid UTF-8";
  if (repair.has_encoding) {
    report("note: " + values + "; read as " + encoding_name(repair.encoding) +
           " and written as UTF-8");
  } else if (format == Format::kJsonLines) {
    report("note: " + values +
           "; written as Latin-1 (\\u escapes of their bytes); give "
           "--encoding latin-1 or --encoding cp1252 to name their encoding");
  }
}

}  // namespace

int run_export(const Invocation& invocation) {
  const auto& args = invocation.args.positionals;
  const Format format = format_argument(invocation.args.value("format"));
  const bool include_deleted = invocation.args.has("include-deleted");
  const bool labels = labels_argument(invocation.args.value("header"));
  TextRepair repair = repair_argument(invocation.args);
  // CSV text passes through as bytes unless an encoding was named.
  TextRepair* csv_repair = repair.has_encoding ? &repair : nullptr;
  const RowRange rows =
      invocation.args.has("rows") ? rows_argument(invocation.args.value("rows")) : RowRange{};
  const MemberRef member = member_argument(args[1], "");
  catch_interrupts();
  // The output path is settled before anything is read.
  OutputFile output(invocation.args.value("output"));
  EngineSession session(invocation.session);
  session.open_library(args[0]);
  DataSetReader reader(session, member);
  reader.open_or_fail();
  const std::vector<Variable> variables =
      chosen_columns(reader.variables(), invocation.args.value("columns"), member.name);

  CsvWriter csv(output.stream());
  if (format == Format::kCsv) write_csv_header(csv, variables, include_deleted, labels, &repair);
  const DataSetInfo& info = reader.info();
  reader.start_at(rows.first);
  const int64_t in_range = std::max<int64_t>(
      0, std::min(rows.last, info.observations) - std::min(rows.first, info.observations + 1) + 1);
  Progress progress(
      invocation.progress, "export " + member.name,
      include_deleted || in_range < info.observations ? in_range : in_range - info.deleted);
  int64_t delivered = 0;
  DataSetReader::Next what;
  for (reader.read_next_or_fail(include_deleted, &what);
       what != DataSetReader::Next::kEnd && reader.observation_number() <= rows.last;
       reader.read_next_or_fail(include_deleted, &what)) {
    stop_if_interrupted();
    const bool deleted = what == DataSetReader::Next::kDeleted;
    const uint8_t* observation = reader.observation();
    if (format == Format::kCsv) {
      for (const Variable& variable : variables) {
        write_csv_cell(csv, variable, observation, csv_repair);
      }
      if (include_deleted) csv.field(deleted ? "1" : "0");
      csv.end_record();
    } else {
      JsonObject object;
      for (const Variable& variable : variables) {
        object.raw(variable.name, cell_json(variable, observation, &repair));
      }
      if (include_deleted) object.boolean(kDeletedColumn, deleted);
      std::fprintf(output.stream(), "%s\n", object.str().c_str());
    }
    progress.update(++delivered);
  }
  progress.finish();
  stop_if_interrupted();
  csv.flush();  // a short write leaves the stream in error, which commit() reports
  output.commit();
  if (!invocation.quiet) report_repairs(repair, format);
  return kExitOk;
}

}  // namespace zuvtool
