// Writes the seed corpus of the member fuzz target: valid members made by the
// engine itself (data sets of several shapes, with deleted observations, long
// records, many variables, and raw members), each created as FUZZED under the
// seed clock, so that the header validation passes when the target replays
// them.  Usage: make_seed_corpus DIRECTORY
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_session.h"

namespace {

using namespace table_client;
namespace fs = std::filesystem;

constexpr const char* kLibref = "SEED";
constexpr const char* kName = "FUZZED";

Table table_of(int rows, std::vector<Variable> variables, const std::string& label) {
  Table table = make_table(7, rows, std::move(variables));
  table.label = label;
  return table;
}

std::vector<Variable> many_variables(int count) {
  std::vector<Variable> variables;
  for (int i = 0; i < count; ++i) {
    variables.push_back({"V" + std::to_string(i), static_cast<int16_t>(1 + i % 9),
                         static_cast<uint8_t>(1 + i % 2)});
  }
  return variables;
}

// Marks the given observations (1-based) deleted through an update open.
bool delete_rows(Session& s, const std::vector<int64_t>& numbers) {
  StepLog log;
  OpenDataSet ds(s);
  if (open_dataset(log, ds, member(kLibref, kName), OPEN_UPDATE) != ST_OK) return false;
  Table seen;
  read_descriptors(log, ds, seen);
  int32_t record_length = 0;
  ds.begin(&record_length);
  for (int64_t number : numbers) {
    ObservationRequest request = ds.observation(READ_NUMBER);
    request.number = number;
    ds.read(&request);
    log.record("delete", ds.delete_current());
  }
  close_dataset(log, ds, 0);
  return log.all_as_needed();
}

struct Seed {
  std::string file;
  Table table;
  std::vector<int64_t> deleted;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_seed_corpus DIRECTORY\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string dir = fuzz::scratch_directory("seed");
  fs::create_directories(out);
  Session s;
  zuvhost_fix_clock(s.host(), fuzz::kSeedClock);
  if (is_failure(s.assign(kLibref, dir))) return 1;
  const std::vector<Seed> seeds = {
      {"empty-no-variables", table_of(0, {}, ""), {}},
      {"no-variables-3-observations", table_of(3, {}, "prefix only"), {}},
      {"three-variables", table_of(5, standard_variables(), "Five rows"), {}},
      {"deleted-first-middle-last", table_of(12, standard_variables(), "Deleted"), {1, 2, 6, 12}},
      {"all-deleted", table_of(4, standard_variables(), ""), {1, 2, 3, 4}},
      {"long-label", table_of(2, {{"X", 8, 1}}, std::string(40, 'L')), {}},
      {"record-600-bytes", table_of(3, {{"WIDE", 596, 2}}, "direct reads"), {2}},
      {"record-2000-bytes", table_of(2, {{"A", 1000, 2}, {"B", 996, 2}}, ""), {}},
      {"fifty-variables", table_of(4, many_variables(50), "many"), {3}},
      {"one-byte-variables", table_of(30, many_variables(1), ""), {}},
  };
  int written = 0;
  for (const Seed& seed : seeds) {
    StepLog log = create_dataset(s, kLibref, kName, seed.table);
    if (!log.all_as_needed() || (!seed.deleted.empty() && !delete_rows(s, seed.deleted))) {
      fprintf(stderr, "seed %s: %s\n", seed.file.c_str(), log.text().c_str());
      return 1;
    }
    fs::copy_file(dir + "/fuzzed.zsd", out + "/" + seed.file, fs::copy_options::overwrite_existing);
    ++written;
  }
  // Raw members: the header alone, and a header followed by bytes that are no
  // data-set header.
  const std::vector<std::pair<std::string, int32_t>> raw = {{"raw-header-only", 0},
                                                            {"raw-bytes", 700}};
  for (const auto& [file, length] : raw) {
    const std::vector<uint8_t> bytes = raw_bytes(3, length);
    StepLog log = write_raw(s, kLibref, kName, bytes, {length > 0 ? length : 1});
    if (!log.all_as_needed()) return 1;
    fs::copy_file(dir + "/fuzzed.zct", out + "/" + file, fs::copy_options::overwrite_existing);
    ++written;
  }
  s.clear_librefs();
  fuzz::remove_directory(dir);
  printf("%d seed members written to %s\n", written, out.c_str());
  return 0;
}
