// Running the table: one child process per case, its figures read back
// from the one line it prints, and the comparison rendered.
#include "bench/pass/pass_table.h"

#include <inttypes.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "bench/command_line.h"
#include "bench/run_caption.h"

namespace {

// Runs every benchmark case in a child process of this same program and turns the figures into
// Markdown and CSV. run_table() walks record lengths, operations and contenders; run_child()
// starts a case and parses the line that print_figures_line() writes, and the figures land in a
// map under this key. The writers look cases up there afterwards, so a case that failed or was
// unsupported is simply absent and shows as a dash in the comparison. Cases run in a fixed order
// because create leaves the stores that later operations of the same length read.
struct Key {
  std::string operation;
  std::string contender;
  int32_t record_length;
  bool operator<(const Key& other) const {
    // The map iterates in this order, so CSV rows come sorted by operation name, then contender,
    // then length, not in the order the cases ran.
    return std::tie(operation, contender, record_length) <
           std::tie(other.operation, other.contender, other.record_length);
  }
};
using Results = std::map<Key, PassFigures>;
// Why a contender ran no case of a record length, per contender.
using Unsupported = std::map<std::string, std::string>;

// Operations in the order they run; each names the operation whose
// floor and peers do its work.  Random work has a floor in memory too.
struct Operation {
  const char* name;
  // Used as the lookup key for the other contender's figures, while the engine's own are looked up
  // under `name`.
  const char* compared_with;
  bool engine_only;
  bool random;
};
// read-locator runs for the engine alone, so its ratios divide by the read-number figures of the
// floors and peers.
constexpr Operation kOperations[] = {
    {"create", "create", false, false},          {"scan", "scan", false, false},
    {"read-number", "read-number", false, true}, {"read-locator", "read-number", true, true},
    {"rewrite", "rewrite", false, true},
};

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

bool run_child(const TableSetup& setup, const std::string& directory, const std::string& operation,
               const std::string& contender, int32_t record_length, PassFigures* figures) {
  // The parent's pid is spelled out because the command goes through a shell, where /proc/self/exe
  // would name the shell's side of the fork and not this program. The size is passed in whole KiB,
  // so a remainder below 1024 bytes is dropped.
  const std::string command =
      "/proc/" + std::to_string(getpid()) + "/exe --case=" + operation + "/" + contender +
      " --length=" + std::to_string(record_length) + " --dir=" + quoted(directory) +
      " --kib=" + std::to_string(setup.bytes_per_dataset >> 10) +
      " --requests=" + std::to_string(setup.random_requests) +
      " --passes=" + std::to_string(setup.passes) + " --engine=" + quoted(setup.engine_library);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return false;
  char line[512] = {0};
  const bool got = fgets(line, sizeof line, child) != nullptr;
  // pclose() waits for the child and gives its exit status. A line that was read still counts for
  // nothing if the child then ended with an error.
  const int status = pclose(child);
  if (!got || status != 0) return false;
  const char* why = nullptr;
  // An unsupported case is a successful run with a reason in place of figures; the reason is cut
  // at the newline.
  if (starts_with(line, "unsupported ", &why)) {
    figures->unsupported.assign(why, strcspn(why, "\n"));
    return true;
  }
  return read_figures_line(line, figures);
}

double rate(const Results& results, const std::string& operation, const std::string& contender,
            int32_t length, bool first) {
  auto found = results.find(Key{operation, contender, length});
  // NAN stands for a case without figures. It carries through each division made with it, and
  // cell() turns it into a dash, so callers need no check of their own.
  if (found == results.end()) return NAN;
  const double seconds = first ? found->second.first_seconds : found->second.best_seconds;
  // 1000 items in 0.5 seconds give 2000 observations per second.
  return static_cast<double>(found->second.items) / seconds;
}

std::string cell(double value, const char* format = "%.2f") {
  if (isnan(value)) return "-";
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

// engine/floor, marked when the engine beats its floor; a third digit where
// two would round a far floor to nothing.
std::string floor_cell(double ratio) {
  // A ratio of 0.004 prints as 0.004 rather than 0.00. Both comparisons are false for NAN, so a
  // missing figure stays a plain dash without the mark.
  return cell(ratio, ratio < 0.1 ? "%.3f" : "%.2f") + (ratio > 1 ? " BROKEN FLOOR" : "");
}

// An unknown name comes back as a pointer into `contender` itself, so the result must not outlive
// the argument.
const char* peer_title(const std::string& contender) {
  if (contender == "sqlite") return "SQLite";
  if (contender == "lmdb") return "LMDB";
  if (contender == "leveldb") return "LevelDB";
  return contender.c_str();
}

// Keeps the order of pass_contenders(). The header, the separator row and the cells each call
// this, which is what lines the peer columns up. The list is empty in a build without peers.
std::vector<std::string> peers() {
  std::vector<std::string> list;
  for (const std::string& contender : pass_contenders()) {
    if (contender != "engine" && contender != "floor" && contender != "memory") {
      list.push_back(contender);
    }
  }
  return list;
}

void write_markdown(FILE* out, const TableSetup& setup, const Results& results,
                    const Unsupported& unsupported) {
  fprintf(out,
          "`zuvpass`, %s; %" PRId64 " KiB per data set, %d passes per case, at most %" PRId64
          " random requests.\n\n",
          run_caption().c_str(), setup.bytes_per_dataset >> 10, setup.passes,
          setup.random_requests);
  fprintf(out,
          "| operation | record bytes | engine obs/s (best) | first pass | engine/floor "
          "| engine/floor in memory");
  for (const std::string& peer : peers()) fprintf(out, " | engine/%s", peer_title(peer));
  // Six separators for the six fixed columns, then one for each peer. A column added to the header
  // needs one here and a cell in the row below.
  fprintf(out, " |\n|---|--:|--:|--:|--:|--:");
  for (size_t i = 0; i < peers().size(); ++i) fprintf(out, "|--:");
  fprintf(out, "|\n");
  for (const Operation& operation : kOperations) {
    for (int32_t length : setup.record_lengths) {
      const double best = rate(results, operation.name, "engine", length, false);
      const double first = rate(results, operation.name, "engine", length, true);
      // Best is divided by best and first by first, so a warmed-up pass is not set against a cold
      // one. An engine at 500 observations per second against a floor at 1000 gives 0.50; above 1
      // the engine is faster.
      auto ratios = [&](const std::string& other) {
        const double best_ratio =
            best / rate(results, operation.compared_with, other, length, false);
        const double first_ratio =
            first / rate(results, operation.compared_with, other, length, true);
        return std::make_pair(best_ratio, first_ratio);
      };
      const auto floor = ratios("floor");
      const auto memory = ratios("memory");
      const std::string memory_cell =
          operation.random ? floor_cell(memory.first) + " (first " + floor_cell(memory.second) + ")"
                           : "-";
      fprintf(out, "| %s | %d | %s | %s | %s (first %s) | %s", operation.name, length,
              cell(best, "%.0f").c_str(), cell(first, "%.0f").c_str(),
              floor_cell(floor.first).c_str(), floor_cell(floor.second).c_str(),
              memory_cell.c_str());
      for (const std::string& peer : peers()) {
        const auto peer_ratio = ratios(peer);
        fprintf(out, " | %s (first %s)", cell(peer_ratio.first).c_str(),
                cell(peer_ratio.second).c_str());
      }
      fprintf(out, " |\n");
    }
  }
  if (!unsupported.empty()) fprintf(out, "\n");
  // These contenders have no entry in the results for the cases concerned, so the note explains
  // their dashes.
  for (const auto& [contender, why] : unsupported) {
    fprintf(out, "%s: not measured at this size in this build (%s).\n", peer_title(contender),
            why.c_str());
  }
  fprintf(out,
          "\n| record bytes | resident KiB, data set open | after its middle observation "
          "| after a whole scan | after reading every observation at random |\n"
          "|--:|--:|--:|--:|--:|\n");
  for (int32_t length : setup.record_lengths) {
    auto found = results.find(Key{"resident", "engine", length});
    // A length whose resident case failed gets no row here, unlike the comparison table, which
    // keeps the row and prints dashes.
    if (found == results.end()) continue;
    const PassFigures& f = found->second;
    fprintf(out, "| %d | %" PRId64 " | %" PRId64 " | %" PRId64 " | %" PRId64 " |\n", length,
            f.resident_open >> 10, f.resident_halfway >> 10, f.resident_scanned >> 10,
            f.resident_random >> 10);
  }
}

// One row per case; the resident case's row has no rates but the resident
// KiB at its four moments, which the others leave empty.
bool write_csv(const std::string& path, const Results& results) {
  FILE* out = fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  fprintf(out,
          "operation,contender,record_length,items,first_obs_per_s,best_obs_per_s,"
          "resident_open_kib,resident_halfway_kib,resident_scanned_kib,resident_random_kib\n");
  for (const auto& [key, figures] : results) {
    fprintf(out, "%s,%s,%d,", key.operation.c_str(), key.contender.c_str(), key.record_length);
    if (key.operation == "resident") {
      // Three empty fields stand for items and the two rates, so the resident values land in the
      // last four of the ten columns.
      fprintf(out, ",,,%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 "\n",
              figures.resident_open >> 10, figures.resident_halfway >> 10,
              figures.resident_scanned >> 10, figures.resident_random >> 10);
    } else {
      // The four trailing commas leave the resident columns empty and keep the row at ten fields.
      fprintf(out, "%" PRId64 ",%.0f,%.0f,,,,\n", figures.items,
              figures.items / figures.first_seconds, figures.items / figures.best_seconds);
    }
  }
  // Buffered output may reach the disk only at the close, so an error such as a full disk can
  // first show up here.
  return fclose(out) == 0;
}

}  // namespace

// Fills in what follows from the setup and the length; operation, contender and directory are left
// for the caller. `record_length` must not be 0.
PassCase case_of(const TableSetup& setup, int32_t record_length) {
  PassCase spec;
  spec.record_length = record_length;
  // The division rounds down to whole records: 1048576 bytes at length 300 make 3495 observations,
  // with 76 bytes unused.
  spec.count = setup.bytes_per_dataset / record_length;
  // A small data set is never asked for more random requests than it has observations.
  spec.requests = std::min<int64_t>(spec.count, setup.random_requests);
  spec.passes = setup.passes;
  spec.engine_library = setup.engine_library;
  return spec;
}

// The format must stay in step with the one in read_figures_line(), since the parent process reads
// this line back.
void print_figures_line(FILE* out, const PassFigures& figures) {
  fprintf(out,
          "figures first=%.9f best=%.9f items=%" PRId64 " resident=%" PRId64 ",%" PRId64 ",%" PRId64
          ",%" PRId64 "\n",
          figures.first_seconds, figures.best_seconds, figures.items, figures.resident_open,
          figures.resident_halfway, figures.resident_scanned, figures.resident_random);
}

// All seven values must convert. On false some fields may already have been overwritten, so
// `figures` is not to be used then.
bool read_figures_line(const char* line, PassFigures* figures) {
  return sscanf(line,
                "figures first=%lf best=%lf items=%" SCNd64 " resident=%" SCNd64 ",%" SCNd64
                ",%" SCNd64 ",%" SCNd64,
                &figures->first_seconds, &figures->best_seconds, &figures->items,
                &figures->resident_open, &figures->resident_halfway, &figures->resident_scanned,
                &figures->resident_random) == 7;
}

int run_table(const TableSetup& setup, const std::string& directory) {
  Results results;
  Unsupported unsupported;
  int failures = 0;
  printf("zuvpass: %" PRId64 " KiB per data set, %d passes per case, %zu-bit build, files in %s\n",
         setup.bytes_per_dataset >> 10, setup.passes, sizeof(void*) * 8, directory.c_str());
  // A failed case is counted and the table goes on, so one broken contender costs its own cells
  // and the exit code but not the other results.
  auto run = [&](const std::string& case_directory, const std::string& operation,
                 const std::string& contender, int32_t length) {
    PassFigures figures;
    if (!run_child(setup, case_directory, operation, contender, length, &figures)) {
      fprintf(stderr, "zuvpass: case %s/%s/%d failed\n", operation.c_str(), contender.c_str(),
              length);
      ++failures;
      return;
    }
    if (!figures.unsupported.empty()) {
      printf("%-13s %-8s %5d  not measured: %s\n", operation.c_str(), contender.c_str(), length,
             figures.unsupported.c_str());
      // Kept per contender, not per length, so a later reason replaces an earlier one and the
      // report has one note for each contender.
      unsupported[contender] = figures.unsupported;
      return;
    }
    // The resident case runs no timed passes, so its seconds stay 0 and there is no rate to print.
    if (operation != "resident") {
      printf("%-13s %-8s %5d  first %12.0f obs/s  best %12.0f obs/s\n", operation.c_str(),
             contender.c_str(), length, figures.items / figures.first_seconds,
             figures.items / figures.best_seconds);
      // Shows progress before the next child starts, even when stdout goes to a pipe or a file.
      fflush(stdout);
    }
    results[Key{operation, contender, length}] = figures;
  };
  // Each record length keeps its stores in a directory of its own, removed
  // when its cases are done: at 1 GiB a data set, the stores of one length
  // take several GiB.
  for (int32_t length : setup.record_lengths) {
    const std::string length_directory = directory + "/R" + std::to_string(length);
    std::error_code failed;
    std::filesystem::create_directory(length_directory, failed);
    for (const Operation& operation : kOperations) {
      for (const std::string& contender : pass_contenders()) {
        if (operation.engine_only && contender != "engine") continue;
        if (!operation.random && contender == "memory") continue;
        run(length_directory, operation.name, contender, length);
      }
      // Placed here, the resident case finds the data set that create left and measures it before
      // rewrite changes it.
      if (std::string(operation.name) == "read-locator") {
        run(length_directory, "resident", "engine", length);
      }
    }
    std::filesystem::remove_all(length_directory, failed);
  }
  printf("\n");
  write_markdown(stdout, setup, results, unsupported);
  if (!setup.markdown_path.empty()) {
    FILE* out = fopen(setup.markdown_path.c_str(), "w");
    // A Markdown file that cannot be opened ends the run with 1 before the CSV is written; the
    // table is on stdout by then.
    if (out == nullptr) return 1;
    write_markdown(out, setup, results, unsupported);
    fclose(out);
  }
  if (!setup.csv_path.empty() && !write_csv(setup.csv_path, results)) return 1;
  // 0 means that no case failed; unsupported cases do not count as failures.
  return failures == 0 ? 0 : 1;
}
