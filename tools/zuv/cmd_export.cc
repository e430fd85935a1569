// zuv export: the observations of a data set, decoded in variable order, as
// CSV (a header row of variable names) or as JSON lines.  Output to a file
// goes to a partial file first and takes the file's name only when complete.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "tools/zuv/cells.h"
#include "tools/zuv/commands.h"
#include "tools/zuv/csv.h"
#include "tools/zuv/dataset.h"
#include "tools/zuv/encoding.h"
#include "tools/zuv/errors.h"
#include "tools/zuv/naming.h"
#include "tools/zuv/output.h"
#include "tools/zuv/platform.h"

namespace zuvtool {

namespace {

// The column that --include-deleted adds; no variable can have this name.
constexpr char kDeletedColumn[] = "#deleted";

enum class Format { kCsv, kJsonLines };

Format format_argument(const std::string& text) {
  if (text.empty() || text == "csv") return Format::kCsv;
  if (text == "jsonl") return Format::kJsonLines;
  usage_error("unknown export format " + in_quotes(text) + " (the formats are csv and jsonl)");
}

// Standard output, or a partial file that commit() renames to the target.
class Output {
 public:
  explicit Output(const std::string& target) : target_(target) {
    if (target_.empty() || target_ == "-") {
      set_binary_stdio();
      out_ = stdout;
      return;
    }
    partial_ = target_ + ".partial";
    out_ = std::fopen(partial_.c_str(), "wb");
    if (out_ == nullptr) failure("cannot create the output file " + in_quotes(partial_));
  }
  ~Output() {
    if (out_ == nullptr || out_ == stdout) return;
    std::fclose(out_);
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::FILE* stream() { return out_; }

  void commit() {
    const bool written = std::fflush(out_) == 0 && std::ferror(out_) == 0;
    if (out_ == stdout) {
      if (!written) failure("cannot write the export to standard output");
      return;
    }
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    std::error_code error;
    if (written && closed) std::filesystem::rename(partial_, target_, error);
    if (!written || !closed || error) {
      std::filesystem::remove(partial_, error);
      failure("cannot write the output file " + in_quotes(target_));
    }
  }

 private:
  std::string target_;
  std::string partial_;
  std::FILE* out_ = nullptr;
};

// Whether the CSV header holds labels (falling back to names) or names.
bool labels_argument(const std::string& text) {
  if (text.empty() || text == "names") return false;
  if (text == "labels") return true;
  usage_error("--header takes names or labels, not " + in_quotes(text));
}

TextRepair repair_argument(const ParsedArgs& args) {
  TextRepair repair;
  repair.has_encoding = args.has("encoding");
  if (repair.has_encoding) repair.encoding = encoding_argument(args.value("encoding"));
  if (repair.encoding == Encoding::kUtf8) repair.has_encoding = false;
  return repair;
}

void write_csv_header(CsvWriter& csv, const std::vector<Variable>& variables, bool include_deleted,
                      bool labels, TextRepair* repair) {
  std::vector<std::string> names;
  for (const Variable& variable : variables) {
    std::string head = labels && !variable.label.empty() ? variable.label : variable.name;
    if (repair->has_encoding) repair_text(&head, repair);
    names.push_back(std::move(head));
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
  const MemberRef member = member_argument(args[1], "");
  EngineSession session(invocation.session);
  session.open_library(args[0]);
  DataSetReader reader(session, member);
  reader.open_or_fail();
  const std::vector<Variable>& variables = reader.variables();

  Output output(invocation.args.value("output"));
  CsvWriter csv(output.stream());
  if (format == Format::kCsv) write_csv_header(csv, variables, include_deleted, labels, &repair);
  const DataSetInfo& info = reader.info();
  Progress progress(invocation.progress, "export " + member.name,
                    include_deleted ? info.observations : info.observations - info.deleted);
  std::vector<std::string> cells;
  int64_t delivered = 0;
  DataSetReader::Next what;
  for (reader.read_next_or_fail(include_deleted, &what); what != DataSetReader::Next::kEnd;
       reader.read_next_or_fail(include_deleted, &what)) {
    const bool deleted = what == DataSetReader::Next::kDeleted;
    const uint8_t* observation = reader.observation();
    if (format == Format::kCsv) {
      cells.clear();
      for (const Variable& variable : variables)
        cells.push_back(cell_text(variable, observation, csv_repair));
      if (include_deleted) cells.push_back(deleted ? "1" : "0");
      csv.write(cells);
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
  output.commit();
  report_repairs(repair, format);
  return kExitOk;
}

}  // namespace zuvtool
