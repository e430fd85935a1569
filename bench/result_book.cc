// Collecting the runs and rendering the comparison: one row per engine
// operation and record length, beside the floor and SQLite doing the same
// work.  Bytes per second are observations per second times the record
// length for all three, so the ratios of both columns agree.
#include "bench/result_book.h"

#include <math.h>

namespace {

// An engine operation and the cases of the other two that do its work.
struct Comparison {
  const char* operation;
  const char* floor_case;   // operation name of the floor's case
  const char* sqlite_case;  // operation name of SQLite's case
  const char* description;
};

// read-locator borrows the floor and SQLite figures of read-number, and scan-deleted those of
// scan, so such a figure appears in more than one row.
constexpr Comparison kComparisons[] = {
    {"create", "create", "create",
     "append / copy call per record, write() 1 MiB / INSERT in one transaction"},
    {"scan", "scan", "scan", "read kind 9 / read() 1 MiB, copy call per record / SELECT all"},
    {"read-number", "read-number", "read-number", "read kind 4 / pread() / SELECT by rowid"},
    {"read-locator", "read-number", "read-number", "read kind 2 / pread() / SELECT by rowid"},
    {"rewrite", "rewrite", "rewrite",
     "read kind 4 + rewrite / pread() + pwrite() / UPDATE by rowid"},
    {"scan-deleted", "scan", "scan", "read kind 9 flags 1, every tenth deleted / as scan"},
};

// One line of the comparison. A figure left at NaN means its case has no recorded run, and
// products and ratios made from it are NaN too, which the text and Markdown tables show as a dash.
struct Row {
  const Comparison* comparison;
  int32_t record_length;
  double engine_obs = NAN;
  double floor_obs = NAN;
  double sqlite_obs = NAN;
  double calls_per_obs = NAN;
};

// Null figures are accepted, so a result of find can be passed on unchecked; a case that ran
// without the counter gives NaN as well.
double counter_or_nan(const CaseFigures* figures, const char* name) {
  if (figures == nullptr) return NAN;
  auto found = figures->counters.find(name);
  return found == figures->counters.end() ? NAN : found->second;
}

double rate_or_nan(const CaseFigures* figures) {
  return figures == nullptr ? NAN : figures->observations_per_second;
}

// Makes three lookups at the same record length but under each contender's own operation name: for
// scan-deleted, the engine is sought as scan-deleted and the other two as scan.
Row row_for(const ResultBook& book, const Comparison& comparison, int32_t record_length) {
  Row row;
  row.comparison = &comparison;
  row.record_length = record_length;
  const CaseFigures* engine = book.find(comparison.operation, "engine", record_length);
  row.engine_obs = rate_or_nan(engine);
  row.calls_per_obs = counter_or_nan(engine, "host_calls_per_obs");
  row.floor_obs = rate_or_nan(book.find(comparison.floor_case, "floor", record_length));
  row.sqlite_obs = rate_or_nan(book.find(comparison.sqlite_case, "sqlite", record_length));
  return row;
}

// A floor is the least any engine can do: one the engine beats is not a floor.
bool floor_broken(const Row& row) {
  // NaN compares false, so a missing floor or engine figure is not reported as broken; equal rates
  // are not either.
  return row.engine_obs > row.floor_obs;
}

// The format must take its width through an asterisk ahead of the value, as in %*.0f, because both
// are passed in that order.
void print_number(FILE* out, const char* format, double value, int width) {
  if (isnan(value)) {
    fprintf(out, "%*s", width, "-");
  } else {
    fprintf(out, format, width, value);
  }
}

}  // namespace

// Builds the form that ResultBook::add takes apart, such as scan/engine/4096. The last part is a
// record length, or an observation count for the flat- cases.
std::string case_name(const std::string& operation, const std::string& contender,
                      int64_t argument) {
  return operation + "/" + contender + "/" + std::to_string(argument);
}

// Files a finished run under operation, contender and argument. Names with fewer than two slashes
// are ignored, so other benchmarks can share the program.
void ResultBook::add(const benchmark::BenchmarkReporter::Run& run) {
  // Aggregates such as mean or median are left out, since they would compete with the single runs
  // for the fastest place.
  if (run.error_occurred || run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration) {
    return;
  }
  const std::string name = run.benchmark_name();
  const size_t first = name.find('/');
  // In read-number/engine/256 the slashes are at 11 and 18, which leaves engine as the six
  // characters from 12. With no slash at all, first + 1 wraps to 0 and the second search fails
  // too, so the check below covers both.
  const size_t second = name.find('/', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  const std::string operation = name.substr(0, first);
  const std::string contender = name.substr(first + 1, second - first - 1);
  // stoll stops at the first character that is no digit, so a suffix after the number is ignored;
  // a part that starts with no number throws.
  const int64_t argument = std::stoll(name.substr(second + 1));
  CaseFigures figures;
  for (const auto& [counter, value] : run.counters) figures.counters[counter] = value.value;
  auto items = run.counters.find("items_per_second");
  if (items != run.counters.end()) figures.observations_per_second = items->second.value;
  // Of repeated runs of a case the fastest counts, for every contender alike.
  auto [place, fresh] = cases_.try_emplace({operation, contender, argument}, figures);
  // try_emplace leaves an existing entry alone, so a repeat has to replace it by hand. The whole
  // set of figures is replaced, which keeps the counters and the rate from one run; on a tie the
  // earlier run stays.
  if (!fresh && figures.observations_per_second > place->second.observations_per_second) {
    place->second = figures;
  }
}

const CaseFigures* ResultBook::find(const std::string& operation, const std::string& contender,
                                    int64_t argument) const {
  auto found = cases_.find({operation, contender, argument});
  return found == cases_.end() ? nullptr : &found->second;
}

void ResultBook::print_table(FILE* out, const std::vector<int32_t>& record_lengths) const {
  fprintf(out, "\n%-13s %5s %13s %10s %10s %9s %13s %10s %10s\n", "operation", "bytes",
          "engine obs/s", "engine MB/s", "floor MB/s", "eng/floor", "SQLite obs/s", "eng/SQLite",
          "calls/obs");
  for (const Comparison& comparison : kComparisons) {
    for (int32_t record_length : record_lengths) {
      const Row row = row_for(*this, comparison, record_length);
      // Without an engine figure there is nothing to compare; a missing floor or SQLite figure
      // just leaves dashes.
      if (isnan(row.engine_obs)) continue;
      fprintf(out, "%-13s %5d ", comparison.operation, record_length);
      print_number(out, "%*.0f", row.engine_obs, 13);
      // MB is a million bytes: 5000000 observations of 64 bytes a second give 320.
      print_number(out, " %*.0f", row.engine_obs * record_length / 1e6, 10);
      print_number(out, " %*.0f", row.floor_obs * record_length / 1e6, 10);
      print_number(out, " %*.2f", row.engine_obs / row.floor_obs, 9);
      print_number(out, " %*.0f", row.sqlite_obs, 13);
      print_number(out, " %*.2f", row.engine_obs / row.sqlite_obs, 10);
      print_number(out, " %*.4f", row.calls_per_obs, 10);
      fprintf(out, "%s\n", floor_broken(row) ? "  BROKEN FLOOR: the engine beats it" : "");
    }
  }
  fprintf(out, "\nWhat each row compares (engine / floor / SQLite):\n");
  for (const Comparison& comparison : kComparisons) {
    fprintf(out, "  %-13s %s\n", comparison.operation, comparison.description);
  }
  fprintf(out, "\n%5s %26s %26s\n", "bytes", "engine bytes per open set", "growth through a scan");
  for (int32_t record_length : record_lengths) {
    const CaseFigures* scan = find("scan", "engine", record_length);
    if (scan == nullptr) continue;
    fprintf(out, "%5d ", record_length);
    print_number(out, "%*.0f", counter_or_nan(scan, "engine_bytes_open"), 26);
    print_number(out, " %*.0f", counter_or_nan(scan, "engine_bytes_growth"), 26);
    fprintf(out, "\n");
  }
}

// Looks up the flat- cases by observation count where the other tables go by record length;
// record_length only fills the heading.
void ResultBook::print_flatness(FILE* out, int32_t record_length,
                                const std::vector<int64_t>& counts) const {
  fprintf(out, "\nTime per observation, %d-byte records (ns):\n%14s", record_length,
          "observations");
  for (int64_t count : counts) fprintf(out, " %12lld", static_cast<long long>(count));
  fprintf(out, "\n");
  for (const char* operation : {"flat-create", "flat-scan", "flat-read-number"}) {
    // Skips the five characters of flat-, so flat-scan prints as scan.
    fprintf(out, "%14s", operation + 5);
    for (int64_t count : counts) {
      const double rate = rate_or_nan(find(operation, "engine", count));
      // Nanoseconds are the inverse of the rate: 20 million a second is 50.0 ns. A missing case
      // stays NaN and prints a dash.
      print_number(out, " %*.1f", 1e9 / rate, 12);
    }
    fprintf(out, "\n");
  }
}

bool ResultBook::write_csv(const std::string& path,
                           const std::vector<int32_t>& record_lengths) const {
  FILE* out = fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  fprintf(out,
          "operation,record_length,engine_obs_per_s,engine_bytes_per_s,floor_bytes_per_s,"
          "engine_over_floor,sqlite_obs_per_s,sqlite_bytes_per_s,engine_over_sqlite,"
          "host_calls_per_obs\n");
  for (const Comparison& comparison : kComparisons) {
    for (int32_t record_length : record_lengths) {
      const Row row = row_for(*this, comparison, record_length);
      if (isnan(row.engine_obs)) continue;
      // Rates stay in whole bytes per second here, and a missing floor or SQLite figure is written
      // as printf's nan, not as a dash.
      fprintf(out, "%s,%d,%.0f,%.0f,%.0f,%.4f,%.0f,%.0f,%.4f,%.6f\n", comparison.operation,
              record_length, row.engine_obs, row.engine_obs * record_length,
              row.floor_obs * record_length, row.engine_obs / row.floor_obs, row.sqlite_obs,
              row.sqlite_obs * record_length, row.engine_obs / row.sqlite_obs, row.calls_per_obs);
    }
  }
  return fclose(out) == 0;
}

namespace {

// The counterpart of print_number for Markdown: returns text without padding, and the format takes
// the value alone.
std::string cell(const char* format, double value) {
  if (isnan(value)) return "-";
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

bool ResultBook::write_markdown(const std::string& path, const std::string& heading,
                                const std::vector<int32_t>& record_lengths,
                                int32_t flat_record_length,
                                const std::vector<int64_t>& counts) const {
  FILE* out = fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  fprintf(out, "%s\n\n", heading.c_str());
  fprintf(out,
          "| operation | record bytes | engine obs/s | engine MB/s | floor MB/s | engine/floor "
          "| SQLite obs/s | engine/SQLite | host calls/obs |\n"
          "|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const Comparison& comparison : kComparisons) {
    for (int32_t record_length : record_lengths) {
      const Row row = row_for(*this, comparison, record_length);
      if (isnan(row.engine_obs)) continue;
      fprintf(out, "| %s | %d | %s | %s | %s | %s | %s | %s | %s |\n", comparison.operation,
              record_length, cell("%.0f", row.engine_obs).c_str(),
              cell("%.0f", row.engine_obs * record_length / 1e6).c_str(),
              cell("%.0f", row.floor_obs * record_length / 1e6).c_str(),
              (cell("%.2f", row.engine_obs / row.floor_obs) +
               (floor_broken(row) ? " BROKEN FLOOR" : ""))
                  .c_str(),
              cell("%.0f", row.sqlite_obs).c_str(),
              cell("%.2f", row.engine_obs / row.sqlite_obs).c_str(),
              cell("%.3f", row.calls_per_obs).c_str());
    }
  }
  fprintf(out,
          "\n| record bytes | engine bytes per open data set | change through a scan |\n"
          "|--:|--:|--:|\n");
  for (int32_t record_length : record_lengths) {
    const CaseFigures* scan = find("scan", "engine", record_length);
    if (scan == nullptr) continue;
    fprintf(out, "| %d | %s | %s |\n", record_length,
            cell("%.0f", counter_or_nan(scan, "engine_bytes_open")).c_str(),
            cell("%.0f", counter_or_nan(scan, "engine_bytes_growth")).c_str());
  }
  fprintf(out, "\n| ns per observation (%d-byte records) |", flat_record_length);
  for (int64_t count : counts) fprintf(out, " %lld obs |", static_cast<long long>(count));
  fprintf(out, "\n|---|");
  // One alignment cell per count, to match the heading just printed.
  for (size_t i = 0; i < counts.size(); ++i) fprintf(out, "--:|");
  fprintf(out, "\n");
  for (const char* operation : {"flat-create", "flat-scan", "flat-read-number"}) {
    fprintf(out, "| %s |", operation + 5);
    for (int64_t count : counts) {
      fprintf(out, " %s |",
              cell("%.1f", 1e9 / rate_or_nan(find(operation, "engine", count))).c_str());
    }
    fprintf(out, "\n");
  }
  return fclose(out) == 0;
}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  // Keeps the usual console output; the book then gathers runs over all calls, so repeats reported
  // apart still meet in one entry.
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) book_->add(run);
}
