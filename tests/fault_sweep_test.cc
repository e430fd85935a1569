// Fault-injection sweeps: each scenario runs again and again with the k-th
// call of one host operation failing (or coming up short, or failing from then
// on), k = 1, 2, ..., until a run passes every point.  After each run the host
// kit holds nothing, work not done answered a failure, and the member on disk
// is its previous or its new version, complete.  Prints the fault points.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"
#include "testing/table_client.h"
#include "tests/row_versions.h"

namespace {

using namespace table_client;
namespace fs = std::filesystem;

constexpr const char* kLibref = "SWEEP";
constexpr const char* kMember = "TABLE";
constexpr int kPreviousVersion = 1;
constexpr int kNewVersion = 2;
constexpr int kRows = 300;
constexpr int64_t kPointLimit = 100000;

struct FaultKind {
  const char* name;
  ZuvOperation op;
  ZuvFault fault;
  bool persistent = false;  // every call from the k-th on fails (a full disk, a lost device)
  ZuvOperation also = ZUV_OP_COUNT;  // a second operation faulted the same way, if any
};

const FaultKind kFaultKinds[] = {
    {"allocation", ZUV_OP_ALLOCATE, ZUV_FAULT_FAIL},
    {"read", ZUV_OP_READ, ZUV_FAULT_FAIL},
    {"short read", ZUV_OP_READ, ZUV_FAULT_SHORT},
    {"write", ZUV_OP_WRITE, ZUV_FAULT_FAIL},
    {"short write", ZUV_OP_WRITE, ZUV_FAULT_SHORT},
    {"seek", ZUV_OP_SEEK, ZUV_FAULT_FAIL},
    {"open", ZUV_OP_OPEN, ZUV_FAULT_FAIL},
    {"close", ZUV_OP_CLOSE, ZUV_FAULT_FAIL},
    {"delete", ZUV_OP_DELETE, ZUV_FAULT_FAIL},
    {"rename", ZUV_OP_RENAME, ZUV_FAULT_FAIL},
    {"commit", ZUV_OP_COMMIT, ZUV_FAULT_FAIL},
    {"directory open", ZUV_OP_DIR_OPEN, ZUV_FAULT_FAIL},
    {"directory create", ZUV_OP_DIR_CREATE, ZUV_FAULT_FAIL},
    {"name generation", ZUV_OP_NAME_GENERATE, ZUV_FAULT_FAIL},
    {"path build", ZUV_OP_PATH_BUILD, ZUV_FAULT_FAIL},
    {"write-back", ZUV_OP_WRITE_BACK, ZUV_FAULT_FAIL},
    {"sync", ZUV_OP_SYNC, ZUV_FAULT_FAIL},
    {"allocation from then on", ZUV_OP_ALLOCATE, ZUV_FAULT_FAIL, true},
    {"read from then on", ZUV_OP_READ, ZUV_FAULT_FAIL, true},
    {"write from then on", ZUV_OP_WRITE, ZUV_FAULT_FAIL, true},
    {"seek from then on", ZUV_OP_SEEK, ZUV_FAULT_FAIL, true},
    {"close from then on", ZUV_OP_CLOSE, ZUV_FAULT_FAIL, true},
    {"write-back from then on", ZUV_OP_WRITE_BACK, ZUV_FAULT_FAIL, true},
    {"sync from then on", ZUV_OP_SYNC, ZUV_FAULT_FAIL, true},
    {"delete and rename from then on", ZUV_OP_RENAME, ZUV_FAULT_FAIL, true, ZUV_OP_DELETE},
};

// What one run under a fault saw, for the checks after it.
struct RunRecord {
  StepLog log;
  std::string wrong;  // the engine answered success but delivered wrong data
  bool fired = false;
  const FaultKind* kind = nullptr;
  std::string problem;  // what the check afterwards found wrong
};

// A library directory that each run starts from afresh.
struct Library {
  std::string dir;
  std::string path(const std::string& file) const { return (fs::path(dir) / file).string(); }
};

// A scenario: `prepare` builds the previous state without faults, `run` does
// the work under the fault (assignment of the libref included), `verify`
// inspects the library afterwards without faults and names what is wrong.
struct Scenario {
  std::string name;
  std::function<void(Session&, const Library&)> prepare;
  std::function<void(Session&, const Library&, RunRecord&)> run;
  std::function<std::string(Session&, const Library&, const RunRecord&)> verify;
};

struct KindFigures {
  int64_t points = 0;
  int64_t failed_runs = 0;   // runs in which some step answered a failure
  int64_t warning_runs = 0;  // runs stopped by a status with bit 31 clear
};

void reset_directory(const std::string& dir) {
  zuvtest::remove_scratch_directory(dir);
  fs::create_directories(dir);
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override { library_.dir = zuvtest::make_scratch_directory("zuvsweep"); }
  void TearDown() override { zuvtest::remove_scratch_directory(library_.dir); }

  // Runs the scenario once with the k-th call of the kind's operation faulted.
  RunRecord run_once(const Scenario& scenario, const FaultKind& kind, int64_t k) {
    reset_directory(library_.dir);
    {
      Session prep;
      EXPECT_TRUE(prep.attached());
      EXPECT_EQ(prep.assign(kLibref, library_.dir), ST_OK);
      scenario.prepare(prep, library_);
      prep.clear_librefs();
      EXPECT_EQ(prep.leftovers(), "") << scenario.name << ": the preparation leaked";
    }
    RunRecord record;
    record.kind = &kind;
    {
      Session run;
      if (kind.op == ZUV_OP_SYNC) zuvhost_set_durable(run.host(), 1);  // only a durable host syncs
      if (kind.persistent) {
        zuvhost_inject_persistent_fault(run.host(), kind.op, k);
        if (kind.also != ZUV_OP_COUNT) zuvhost_inject_persistent_fault(run.host(), kind.also, k);
      } else {
        zuvhost_inject_fault(run.host(), kind.op, k, kind.fault);
      }
      scenario.run(run, library_, record);
      record.fired = zuvhost_fault_fired(run.host(), kind.op) != 0 ||
                     (kind.also != ZUV_OP_COUNT && zuvhost_fault_fired(run.host(), kind.also) != 0);
      zuvhost_clear_faults(run.host());
      run.clear_librefs();
      EXPECT_EQ(run.leftovers(), "") << where(scenario, kind, k, record);
    }
    EXPECT_EQ(record.wrong, "") << where(scenario, kind, k, record);
    {
      Session check;
      EXPECT_FALSE(is_failure(check.assign(kLibref, library_.dir)));
      record.problem = scenario.verify(check, library_, record);
      EXPECT_EQ(record.problem, "") << where(scenario, kind, k, record);
      check.clear_librefs();
    }
    return record;
  }

  static std::string where(const Scenario& scenario, const FaultKind& kind, int64_t k,
                           const RunRecord& record) {
    return scenario.name + ", " + kind.name + " fault at call " + std::to_string(k) +
           (record.fired ? "" : " (not reached)") + ": " + record.log.text();
  }

  // Sweeps one kind: k = 1, 2, ... until the fault is no longer reached.
  KindFigures sweep(const Scenario& scenario, const FaultKind& kind) {
    KindFigures figures;
    for (int64_t k = 1; k <= kPointLimit; ++k) {
      RunRecord record = run_once(scenario, kind, k);
      if (::testing::Test::HasFatalFailure()) return figures;
      if (!record.fired) {
        EXPECT_TRUE(record.log.all_as_needed())
            << scenario.name << ": the run without a fault failed: " << record.log.text();
        return figures;
      }
      ++figures.points;
      if (!record.log.all_as_needed() && !record.log.any_failure()) {
        ADD_FAILURE() << "only a warning answered work not done: "
                      << where(scenario, kind, k, record);
      }
      if (record.log.any_failure()) {
        ++figures.failed_runs;
      } else if (!record.log.all_as_needed()) {
        ++figures.warning_runs;
      }
    }
    ADD_FAILURE() << scenario.name << ": more than " << kPointLimit << " fault points";
    return figures;
  }

  void sweep_all_kinds(const Scenario& scenario) {
    sweep_kinds(scenario, std::vector<FaultKind>(std::begin(kFaultKinds), std::end(kFaultKinds)));
  }
  void sweep_kinds(const Scenario& scenario, const std::vector<FaultKind>& kinds) {
    int64_t total = 0;
    std::string table;
    for (const FaultKind& kind : kinds) {
      const int failures_before = failure_count();
      KindFigures figures = sweep(scenario, kind);
      total += figures.points;
      table += "  " + scenario.name + " | " + kind.name + " | " + std::to_string(figures.points) +
               " points | " + std::to_string(figures.failed_runs) + " answered a failure | " +
               std::to_string(figures.warning_runs) + " only a warning | " +
               std::to_string(figures.points - figures.failed_runs - figures.warning_runs) +
               " absorbed\n";
      if (failure_count() > failures_before + 20) break;  // keep a broken run readable
    }
    printf("fault points, scenario %s:\n%s  %s | all kinds | %lld points\n", scenario.name.c_str(),
           table.c_str(), scenario.name.c_str(), static_cast<long long>(total));
    fflush(stdout);
    RecordProperty("fault_points", std::to_string(total));
  }

  static int failure_count() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
      if (result->GetTestPartResult(i).failed()) ++failed;
    }
    return failed;
  }

  Library library_;
};

// ---- checks shared by the scenarios ------------------------------------------

// The member reads completely as one of the tables; names which, or the problem.
std::string read_as_one_of(Session& s, const std::vector<const Table*>& tables, int* which) {
  ReadResult read = read_dataset(s, kLibref, kMember);
  if (!read.complete) return "the member does not read completely: " + read.problem;
  if (!read.beyond_count.empty()) return "observations after the stored count";
  for (size_t i = 0; i < tables.size(); ++i) {
    if (read.table == *tables[i]) {
      *which = static_cast<int>(i);
      return "";
    }
  }
  return "the member reads as neither version (" + std::to_string(read.table.rows.size()) +
         " observations)";
}

const Table& previous_table() {
  static const Table table = make_table(kPreviousVersion, kRows);
  return table;
}
const Table& new_table() {
  static const Table table = make_table(kNewVersion, kRows);
  return table;
}

void prepare_previous(Session& s, const Library&) {
  StepLog log = create_dataset(s, kLibref, kMember, previous_table());
  EXPECT_TRUE(log.all_as_needed()) << log.text();
}

// The library holds the previous or the new table; a run that answered no
// failure must have left the new one.
std::string previous_or_new(Session& s, const RunRecord& record) {
  int which = -1;
  std::string problem = read_as_one_of(s, {&previous_table(), &new_table()}, &which);
  if (!problem.empty()) return problem;
  if (which == 0 && record.log.all_as_needed()) {
    return "every step answered success but the member is still the previous version";
  }
  return "";
}

// A whole read under a fault: either complete and right, or some status says
// that it failed.
void check_read(const ReadResult& read, const StepLog& log, const Table& expected,
                RunRecord& record) {
  if (read.complete && !(read.table == expected)) {
    record.wrong = "a complete read delivered other observations";
  } else if (!read.complete && log.all_as_needed()) {
    record.wrong = "the read stopped (" + read.problem + ") without a failure status";
  }
}

// ---- scenarios -------------------------------------------------------------------

Scenario create_scenario(bool with_previous) {
  Scenario s;
  s.name = with_previous ? "create over an existing member" : "create a new member";
  s.prepare = [with_previous](Session& session, const Library& lib) {
    if (with_previous) prepare_previous(session, lib);
  };
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    if (is_failure(record.log.record("assign", session.assign(kLibref, lib.dir)))) return;
    StepLog log = create_dataset(session, kLibref, kMember, new_table());
    record.log.append(log);
  };
  s.verify = [with_previous](Session& session, const Library&, const RunRecord& record) {
    if (!with_previous) {
      MemberIdentification id = member(kLibref, kMember);
      StatusCode exists = session.call<SLOT_MEMBER_EXISTS>(nullptr, &id);
      if (exists == ST_MEMBER_ABSENT) {
        return record.log.all_as_needed() ? std::string("every step answered success, no member")
                                          : std::string();
      }
      int which = -1;
      return read_as_one_of(session, {&new_table()}, &which);
    }
    return previous_or_new(session, record);
  };
  return s;
}

// A new version several times the host kit's 256 KiB window: its bytes
// reach the file in several write-backs before the close, any of which may
// fail, and the close that follows must then keep the previous version.
Scenario create_across_windows_scenario() {
  static const std::vector<Variable> wide = {{"ID", 8, 1}, {"TEXT", 340, 2}};
  static const Table previous = make_table(kPreviousVersion, 500, wide);
  static const Table next = make_table(kNewVersion, 2400, wide);  // 835 KiB
  Scenario s;
  s.name = "create over an existing member, across windows";
  s.prepare = [](Session& session, const Library&) {
    StepLog log = create_dataset(session, kLibref, kMember, previous);
    EXPECT_TRUE(log.all_as_needed()) << log.text();
  };
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    if (is_failure(record.log.record("assign", session.assign(kLibref, lib.dir)))) return;
    record.log.append(create_dataset(session, kLibref, kMember, next));
  };
  s.verify = [](Session& session, const Library&, const RunRecord& record) {
    int which = -1;
    std::string problem = read_as_one_of(session, {&previous, &next}, &which);
    if (problem.empty() && which == 0 && record.log.all_as_needed()) {
      problem = "every step answered success but the member is still the previous version";
    }
    return problem;
  };
  return s;
}

// The names of the files of the library other than `except`.
std::vector<std::string> other_files(const Library& lib, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(lib.dir)) {
    const std::string name = entry.path().filename().string();
    if (name != except) names.push_back(name);
  }
  return names;
}

// On a host whose rename does not replace an existing file, the close puts
// the new member in place by deleting the old file and then renaming.  A
// rename that fails between the two leaves no file under the member's name;
// the new version must then be whole in the temporary file, which the close
// names in its failure (the one window that such hosts have, see
// docs/reliability.md).
Scenario create_without_replacing_rename_scenario() {
  Scenario s = create_scenario(true);
  s.name = "create over an existing member, rename that does not replace";
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    zuvhost_set_windows_semantics(session.host(), 1);
    if (is_failure(record.log.record("assign", session.assign(kLibref, lib.dir)))) return;
    record.log.append(create_dataset(session, kLibref, kMember, new_table()));
  };
  s.verify = [](Session& session, const Library& lib, const RunRecord& record) -> std::string {
    if (fs::exists(lib.path("table.zsd"))) return previous_or_new(session, record);
    if (record.log.all_as_needed()) return "every step answered success, no member";
    zuvhost_set_flag(session.host(), 7, 0);  // the header names TABLE, the file another name
    for (const std::string& file : other_files(lib, "")) {
      std::string name = file.substr(0, file.find('.'));
      for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      ReadResult read = read_dataset(session, kLibref, name);
      if (read.complete && read.table == new_table()) return "";
    }
    return "no member and no whole temporary file";
  };
  return s;
}

Scenario read_scenario() {
  Scenario s;
  s.name = "read forwards and backwards";
  s.prepare = prepare_previous;
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    if (is_failure(record.log.record("assign", session.assign(kLibref, lib.dir)))) return;
    StepLog log;
    ReadResult read = read_dataset(session, kLibref, kMember, &log);
    record.log.append(log);
    check_read(read, record.log, previous_table(), record);
  };
  s.verify = [](Session& session, const Library&, const RunRecord&) {
    int which = -1;
    return read_as_one_of(session, {&previous_table()}, &which);
  };
  return s;
}

// The update: rewrite observation 10, delete observation 20, append five,
// change to input, read everything, close.
constexpr int kRewritten = 10;
constexpr int kDeleted = 20;
constexpr int kAppended = 5;

std::vector<uint8_t> rewritten_row() {
  return row_bytes(kNewVersion, kRewritten - 1, previous_table().payload_length());
}
std::vector<uint8_t> appended_row(int j) {
  return row_bytes(kNewVersion, kRows + j, previous_table().payload_length());
}

Table updated_table() {
  Table table = previous_table();
  table.rows[kRewritten - 1] = rewritten_row();
  table.rows[kDeleted - 1].clear();
  table.deleted[kDeleted - 1] = true;
  for (int j = 0; j < kAppended; ++j) {
    table.rows.push_back(appended_row(j));
    table.deleted.push_back(false);
  }
  return table;
}

StatusCode read_number(StepLog& log, OpenDataSet& ds, int64_t number) {
  ObservationRequest request = ds.observation(READ_NUMBER);
  request.number = number;
  return log.record("read_number", ds.read(&request));
}

void run_update(Session& s, const Library& lib, RunRecord& record) {
  StepLog& log = record.log;
  if (is_failure(log.record("assign", s.assign(kLibref, lib.dir)))) return;
  OpenDataSet ds(s);
  if (open_dataset(log, ds, member(kLibref, kMember), OPEN_UPDATE) != ST_OK) return;
  Table seen;
  bool ok = read_descriptors(log, ds, seen) == ST_OK;
  int32_t record_length = 0;
  ok = ok && log.record("begin", ds.begin(&record_length)) == ST_OK;
  ok = ok && read_number(log, ds, kRewritten) == ST_OK;
  if (ok) {
    memcpy(ds.observation_buffer() + 4, rewritten_row().data(), rewritten_row().size());
    ok = log.record("rewrite", ds.rewrite()) == ST_OK;
  }
  ok = ok && read_number(log, ds, kDeleted) == ST_OK;
  ok = ok && log.record("delete", ds.delete_current()) == ST_OK;
  for (int j = 0; ok && j < kAppended; ++j) ok = append_row(log, ds, appended_row(j)) == ST_OK;
  ok = ok && log.record("change_mode", ds.change_mode(OPEN_INPUT)) == ST_OK;
  if (ok) {
    ReadResult read;
    read.table.variables = seen.variables;
    read_observations(log, ds, read);
    check_read(read, log, updated_table(), record);
  }
  close_dataset(log, ds, 0);
}

// The step of the run that first answered something other than it needed.
std::string first_refused_step(const StepLog& log) {
  for (const StepLog::Step& step : log.steps) {
    if (!step.answered_as_needed) return step.name;
  }
  return "";
}

// After an update under a fault each observation is its old or its new value
// (the one whose rewrite failed may be torn: the write was refused halfway),
// each count is old or new, and the appended ones that the count covers are
// there; a run that answered no failure leaves the update whole.
std::string verify_update(Session& s, const RunRecord& record) {
  ReadResult read = read_dataset(s, kLibref, kMember);
  const std::string refused = first_refused_step(record.log);
  if (!read.complete) return "the member does not read completely: " + read.problem;
  const Table& old_table = previous_table();
  const Table updated = updated_table();
  if (record.log.all_as_needed()) {
    return read.table == updated ? "" : "every step answered success, the update is not whole";
  }
  const size_t count = read.table.rows.size();
  if (count < old_table.rows.size() || count > updated.rows.size()) {
    return "observation count " + std::to_string(count);
  }
  // Appends whose header rewrite failed are in the file after the stored
  // count: in place, and only ever the appended observations.
  for (size_t j = 0; j < read.beyond_count.size(); ++j) {
    if (count + j >= updated.rows.size() || read.beyond_count[j] != updated.rows[count + j]) {
      return "observation " + std::to_string(count + j + 1) + " after the stored count";
    }
  }
  const auto refused_rewrite = [&refused](size_t i) {
    return i == kRewritten - 1 && refused == "rewrite";
  };
  const std::string neither =
      row_versions::old_or_new(read.table, old_table, updated, refused_rewrite);
  if (!neither.empty()) return neither;
  if (read.deleted_count != 0 && read.deleted_count != 1) {
    return "deleted count " + std::to_string(read.deleted_count);
  }
  return "";
}

Scenario update_scenario() {
  Scenario s;
  s.name = "update (rewrite, delete, append, change of mode, close)";
  s.prepare = prepare_previous;
  s.run = run_update;
  s.verify = [](Session& session, const Library&, const RunRecord& record) {
    return verify_update(session, record);
  };
  return s;
}

// Rewrites spread over the whole member through a block cache of two
// blocks: each rewrite waits there as dirty blocks, and the ones before it
// are evicted (written back) as it comes in; the rest go out at close.
const int kSpreadRewrites[] = {1, 47, 95, 140, 190, 233, 280, kRows};

Table spread_table() {
  Table table = previous_table();
  for (const int number : kSpreadRewrites) {
    table.rows[number - 1] = row_bytes(kNewVersion, number - 1, table.payload_length());
  }
  return table;
}

void run_spread_rewrites(Session& s, const Library& lib, RunRecord& record) {
  StepLog& log = record.log;
  zuvhost_set_block_cache(s.host(), 2 * 4096);
  if (is_failure(log.record("assign", s.assign(kLibref, lib.dir)))) return;
  OpenDataSet ds(s);
  if (open_dataset(log, ds, member(kLibref, kMember), OPEN_UPDATE) != ST_OK) return;
  Table seen;
  bool ok = read_descriptors(log, ds, seen) == ST_OK;
  int32_t record_length = 0;
  ok = ok && log.record("begin", ds.begin(&record_length)) == ST_OK;
  const int32_t payload = previous_table().payload_length();
  for (const int number : kSpreadRewrites) {
    ok = ok && read_number(log, ds, number) == ST_OK;
    if (!ok) break;
    memcpy(ds.observation_buffer() + 4, row_bytes(kNewVersion, number - 1, payload).data(),
           static_cast<size_t>(payload));
    ok = log.record("rewrite " + std::to_string(number), ds.rewrite()) == ST_OK;
  }
  close_dataset(log, ds, 0);
}

// Every observation is its old value or, if it was rewritten, its new one
// (the one whose rewrite was refused may be torn); the count is unchanged; a
// run that answered no failure leaves every rewrite in place.
std::string verify_spread_rewrites(Session& s, const RunRecord& record) {
  ReadResult read = read_dataset(s, kLibref, kMember);
  if (!read.complete) return "the member does not read completely: " + read.problem;
  const Table& old_table = previous_table();
  if (read.table.rows.size() != old_table.rows.size()) {
    return "observation count " + std::to_string(read.table.rows.size());
  }
  const Table spread = spread_table();
  if (record.log.all_as_needed()) {
    return read.table == spread ? "" : "every step answered success, a rewrite is not in place";
  }
  const std::string refused = first_refused_step(record.log);
  const auto refused_rewrite = [&refused](size_t i) {
    return refused == "rewrite " + std::to_string(i + 1);
  };
  return row_versions::old_or_new(read.table, old_table, spread, refused_rewrite);
}

Scenario spread_rewrites_scenario() {
  Scenario s;
  s.name = "rewrites spread over the member, two cached blocks";
  s.prepare = prepare_previous;
  s.run = run_spread_rewrites;
  s.verify = [](Session& session, const Library&, const RunRecord& record) {
    return verify_spread_rewrites(session, record);
  };
  return s;
}

// From input to update: open for input, read the first observation, change
// to update, set the label (information code 22), rewrite the header (slot
// 50), append three observations, close.
constexpr const char* kNewLabel = "Relabelled in update mode";
constexpr int kRelabelAppends = 3;

void run_relabel(Session& s, const Library& lib, RunRecord& record) {
  StepLog& log = record.log;
  if (is_failure(log.record("assign", s.assign(kLibref, lib.dir)))) return;
  OpenDataSet ds(s);
  if (open_dataset(log, ds, member(kLibref, kMember), OPEN_INPUT) != ST_OK) return;
  Table seen;
  bool ok = read_descriptors(log, ds, seen) == ST_OK;
  int32_t record_length = 0;
  ok = ok && log.record("begin", ds.begin(&record_length)) == ST_OK;
  ObservationRequest first = ds.observation(READ_FIRST);
  ok = ok && log.record("read_first", ds.read(&first)) == ST_OK;
  ok = ok && log.record("change_mode", ds.change_mode(OPEN_UPDATE)) == ST_OK;
  char label[LABEL_WIDTH] = {};
  memcpy(label, kNewLabel, strlen(kNewLabel));
  ok = ok && log.record("set_label", ds.information(INFO_SET_LABEL, label)) == ST_OK;
  ok = ok && log.record("rewrite_header", s.call<SLOT_DATASET_REWRITE_HEADER>(&ds.record)) == ST_OK;
  for (int j = 0; ok && j < kRelabelAppends; ++j) {
    ok = append_row(log, ds, appended_row(j)) == ST_OK;
  }
  close_dataset(log, ds, 0);
}

// The label is old or new, the first 300 observations old, and the count
// covers some of the appended ones, the others lie after it; a run that
// answered no failure leaves the new label and all three.
std::string verify_relabel(Session& s, const RunRecord& record) {
  ReadResult read = read_dataset(s, kLibref, kMember);
  if (!read.complete) return "the member does not read completely: " + read.problem;
  // A header rewrite refused halfway may leave the label torn; the label is
  // whole when no step failed.
  const std::string old_label = previous_table().label;
  if (record.log.all_as_needed() && read.table.label != kNewLabel) {
    return "the label is \"" + read.table.label + "\"";
  }
  (void)old_label;
  std::vector<std::vector<uint8_t>> appended = read.table.rows;
  const size_t old_count = previous_table().rows.size();
  if (appended.size() < old_count) return "observations were lost";
  for (size_t i = 0; i < old_count; ++i) {
    if (read.table.rows[i] != previous_table().rows[i] || read.table.deleted[i]) {
      return "observation " + std::to_string(i + 1) + " changed";
    }
  }
  appended.erase(appended.begin(), appended.begin() + static_cast<std::ptrdiff_t>(old_count));
  appended.insert(appended.end(), read.beyond_count.begin(), read.beyond_count.end());
  if (appended.size() > kRelabelAppends) return "more observations than were appended";
  for (size_t j = 0; j < appended.size(); ++j) {
    if (appended[j] != appended_row(static_cast<int>(j))) {
      return "appended observation " + std::to_string(j + 1) + " differs";
    }
  }
  if (record.log.all_as_needed() &&
      (read.table.label != kNewLabel || read.table.rows.size() != old_count + kRelabelAppends)) {
    return "every step answered success, the update is not whole";
  }
  return "";
}

Scenario relabel_scenario() {
  Scenario s;
  s.name = "input to update, relabel, header rewrite, append";
  s.prepare = prepare_previous;
  s.run = run_relabel;
  s.verify = [](Session& session, const Library&, const RunRecord& record) {
    return verify_relabel(session, record);
  };
  return s;
}

constexpr const char* kRenamed = "RENAMED";

Scenario rename_scenario() {
  Scenario s;
  s.name = "rename";
  s.prepare = prepare_previous;
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    if (is_failure(record.log.record("assign", session.assign(kLibref, lib.dir)))) return;
    MemberIdentification current = member(kLibref, kMember);
    MemberIdentification renamed = member(kLibref, kRenamed);
    RenameRequest request = {&current, &renamed};
    record.log.record("rename", session.call<SLOT_MEMBER_RENAME>(session.instance(), &request));
  };
  s.verify = [](Session& session, const Library& lib, const RunRecord& record) -> std::string {
    const bool old_there = fs::exists(lib.path("table.zsd"));
    const bool new_there = fs::exists(lib.path("renamed.zsd"));
    if (old_there == new_there)
      return "old file there: " + std::to_string(old_there) +
             ", new file there: " + std::to_string(new_there);
    if (new_there) {
      ReadResult read = read_dataset(session, kLibref, kRenamed);
      if (!read.complete || !(read.table == previous_table())) {
        return "the renamed member does not read as the table: " + read.problem;
      }
      return "";
    }
    if (record.log.all_as_needed()) return "rename answered success, the file keeps its name";
    // A failed rename puts the old identity back: the member opens as before,
    // its header checked.
    int which = -1;
    return read_as_one_of(session, {&previous_table()}, &which);
  };
  return s;
}

// Prepare: a library of members of several types and files of other kinds.
const std::vector<std::string> kMemberFiles = {"table.zsd", "cat.zct", "#hash.zsd", "prog.zsp",
                                               "view.zsv"};
const std::vector<std::string> kOtherFiles = {"notes.txt", "toolongname.zsd", "x.zs"};

// The bytes every member file of the prepared library holds.
std::vector<uint8_t>& prepared_member_bytes() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

void prepare_members(Session& s, const Library& lib) {
  prepare_previous(s, lib);
  prepared_member_bytes() = file_bytes(lib.path("table.zsd"));
  for (const std::string& name : kMemberFiles) {
    if (name == "table.zsd") continue;
    fs::copy_file(lib.path("table.zsd"), lib.path(name));
  }
  for (const std::string& name : kOtherFiles) std::ofstream(lib.path(name)) << "other";
}

Scenario prepare_scenario() {
  Scenario s;
  s.name = "prepare an existing library";
  s.prepare = prepare_members;
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    if (is_failure(record.log.record("assign", session.assign(kLibref, lib.dir)))) return;
    LibraryRecord library = zuvhost::library_record(kLibref);
    record.log.record("prepare", session.call<SLOT_LIBRARY_PREPARE>(nullptr, &library, 0));
  };
  s.verify = [](Session&, const Library& lib, const RunRecord& record) -> std::string {
    for (const std::string& name : kOtherFiles) {
      if (!fs::exists(lib.path(name))) return name + " was deleted";
    }
    for (const std::string& name : kMemberFiles) {
      if (!fs::exists(lib.path(name))) continue;
      if (file_bytes(lib.path(name)) != prepared_member_bytes()) return name + " was damaged";
      if (record.log.all_as_needed()) {
        return name + " is still there after a successful prepare";
      }
    }
    return "";
  };
  return s;
}

Scenario prepare_absent_scenario() {
  Scenario s;
  s.name = "prepare an absent library";
  s.prepare = [](Session&, const Library& lib) { fs::remove_all(lib.dir); };
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    if (is_failure(
            record.log.record("assign", session.assign(kLibref, lib.dir), ST_LIBRARY_DIR_ABSENT))) {
      return;
    }
    LibraryRecord library = zuvhost::library_record(kLibref);
    record.log.record("prepare", session.call<SLOT_LIBRARY_PREPARE>(nullptr, &library, 1));
  };
  s.verify = [](Session&, const Library& lib, const RunRecord& record) -> std::string {
    if (record.log.all_as_needed() && !fs::is_directory(lib.dir)) {
      return "prepare answered success, no directory";
    }
    fs::create_directories(lib.dir);
    return "";
  };
  return s;
}

// The members a listing of the prepared library must deliver.
std::set<std::string> expected_listing() {
  return {"TABLE DATA    ", "CAT CATALOG ", "#HASH DATA    ", "PROG PROGRAM ", "VIEW VIEW    "};
}

Scenario list_scenario() {
  Scenario s;
  s.name = "list";
  s.prepare = prepare_members;
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    StepLog& log = record.log;
    if (is_failure(log.record("assign", session.assign(kLibref, lib.dir)))) return;
    LibraryRecord library = zuvhost::library_record(kLibref);
    int32_t handle = -1;
    ListRequest request = {&library, &handle};
    StatusCode opened = log.record(
        "list_open", session.call<SLOT_MEMBER_LIST_OPEN>(nullptr, &request), ST_LIST_OPENED);
    if (opened != ST_LIST_OPENED) return;
    std::set<std::string> seen;
    for (int guard = 0; guard < 100; ++guard) {
      NameRecord name;
      memset(&name, 0, sizeof name);
      char type[8];
      StatusCode next = session.call<SLOT_MEMBER_LIST_NEXT>(handle, &name, type, nullptr);
      if (next == ST_EOF) break;
      if (next != ST_OK && next != ST_HASH_MEMBER) {
        log.record("list_next", next);
        break;
      }
      seen.insert(std::string(name.name, static_cast<size_t>(name.length)) + " " +
                  std::string(type, 8));
    }
    log.record("list_close", session.call<SLOT_MEMBER_LIST_CLOSE>(handle, nullptr));
    if (log.all_as_needed() && seen != expected_listing()) {
      record.wrong = "the listing answered success and missed or added members (" +
                     std::to_string(seen.size()) + " seen)";
    }
  };
  s.verify = [](Session&, const Library& lib, const RunRecord&) -> std::string {
    for (const std::string& name : kMemberFiles) {
      if (!fs::exists(lib.path(name))) return name + " disappeared";
    }
    return "";
  };
  return s;
}

// Raw member-file slots: a CATALOG member written in pieces of many sizes
// (buffered, direct, chunked) and read back with a seek.
const std::vector<int32_t> kWritePieces = {100, 600, 32767, 70000, 1, 511, 512};
constexpr int32_t kRawPreviousLength = 50000;
constexpr int32_t kRawNewLength = 120000;

Scenario raw_scenario() {
  Scenario s;
  s.name = "raw member-file slots";
  s.prepare = [](Session& session, const Library&) {
    StepLog log = write_raw(session, kLibref, kMember,
                            raw_bytes(kPreviousVersion, kRawPreviousLength), kWritePieces);
    EXPECT_TRUE(log.all_as_needed()) << log.text();
  };
  s.run = [](Session& session, const Library& lib, RunRecord& record) {
    if (is_failure(record.log.record("assign", session.assign(kLibref, lib.dir)))) return;
    const std::vector<uint8_t> written = raw_bytes(kNewVersion, kRawNewLength);
    StepLog log = write_raw(session, kLibref, kMember, written, kWritePieces);
    record.log.append(log);
    if (!log.all_as_needed()) return;
    std::vector<uint8_t> bytes;
    std::string problem;
    StepLog read_log;
    const bool complete = read_raw(session, kLibref, kMember, 300, &bytes, &problem, &read_log);
    record.log.append(read_log);
    if (complete && bytes != written) record.wrong = "a complete raw read delivered other bytes";
    if (!complete && read_log.all_as_needed()) {
      record.wrong = "the raw read stopped (" + problem + ") without a failure status";
    }
  };
  s.verify = [](Session& session, const Library&, const RunRecord& record) -> std::string {
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!read_raw(session, kLibref, kMember, 4096, &bytes, &problem)) {
      return "the member does not read completely: " + problem;
    }
    const bool is_new = bytes == raw_bytes(kNewVersion, kRawNewLength);
    const bool is_old = bytes == raw_bytes(kPreviousVersion, kRawPreviousLength);
    if (!is_new && !is_old) return "the member is neither version";
    if (!is_new && record.log.all_as_needed()) return "every step answered success, old bytes";
    return "";
  };
  return s;
}

// Raw member-file slots in place: open for input, reopen for update (slot
// 78), overwrite a stretch, flush (slot 73), reopen for input, read it all.
constexpr int32_t kStretchAt = 1000;
constexpr int32_t kStretchLength = 2000;

std::vector<uint8_t> stretched_bytes() {
  std::vector<uint8_t> bytes = raw_bytes(kPreviousVersion, kRawPreviousLength);
  const std::vector<uint8_t> stretch = raw_bytes(kNewVersion, kStretchLength);
  std::copy(stretch.begin(), stretch.end(), bytes.begin() + kStretchAt);
  return bytes;
}

StatusCode raw_step(StepLog& log, const char* name, StatusCode status) {
  return log.record(name, status);
}

void run_reopen(Session& s, const Library& lib, RunRecord& record) {
  StepLog& log = record.log;
  if (is_failure(log.record("assign", s.assign(kLibref, lib.dir)))) return;
  MemberRequest request = zuvhost::member_request(member(kLibref, kMember, "CATALOG"), OPEN_INPUT);
  MemberFile* file = nullptr;
  if (raw_step(log, "open", s.call<SLOT_MEMBER_FILE_OPEN>(s.instance(), &file, &request)) !=
      ST_OK) {
    return;
  }
  const std::vector<uint8_t> stretch = raw_bytes(kNewVersion, kStretchLength);
  int32_t written = kStretchLength;
  bool open = true;
  std::vector<uint8_t> head;
  bool ok = read_to_end(s, log, file, kStretchAt, &head) == ST_OK;
  if (ok) {
    const StatusCode status =
        raw_step(log, "reopen_update", s.call<SLOT_MEMBER_FILE_REOPEN>(file, OPEN_UPDATE));
    ok = status == ST_OK;
    open = !same_status(status, ST_REOPEN_FAILED);
  }
  ok = ok && raw_step(log, "seek", s.call<SLOT_MEMBER_FILE_SEEK>(file, kStretchAt)) == ST_OK;
  ok = ok && raw_step(log, "write",
                      s.call<SLOT_MEMBER_FILE_WRITE>(file, stretch.data(), &written)) == ST_OK;
  ok = ok && raw_step(log, "flush", s.call<SLOT_MEMBER_FILE_FLUSH>(file)) == ST_OK;
  if (ok) {
    const StatusCode status =
        raw_step(log, "reopen_input", s.call<SLOT_MEMBER_FILE_REOPEN>(file, OPEN_INPUT));
    ok = status == ST_OK;
    open = !same_status(status, ST_REOPEN_FAILED);
  }
  ok = ok && raw_step(log, "seek", s.call<SLOT_MEMBER_FILE_SEEK>(file, 0)) == ST_OK;
  std::vector<uint8_t> all;
  if (ok && read_to_end(s, log, file, kRawPreviousLength + 1, &all) == ST_OK &&
      all != stretched_bytes()) {
    record.wrong = "the read after the reopen delivered other bytes";
  }
  // A released MemberFile (ST_REOPEN_FAILED) takes no close.
  if (open) raw_step(log, "close", s.call<SLOT_MEMBER_FILE_CLOSE>(file, 0));
}

Scenario reopen_scenario() {
  Scenario s;
  s.name = "raw reopen and flush in place";
  s.prepare = [](Session& session, const Library&) {
    StepLog log = write_raw(session, kLibref, kMember,
                            raw_bytes(kPreviousVersion, kRawPreviousLength), kWritePieces);
    EXPECT_TRUE(log.all_as_needed()) << log.text();
  };
  s.run = run_reopen;
  // In place: every byte of the stretch is old or new (a refused write may
  // stop halfway), every other byte is old; a run that answered no failure
  // leaves the whole stretch new.
  s.verify = [](Session& session, const Library&, const RunRecord& record) -> std::string {
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!read_raw(session, kLibref, kMember, 4096, &bytes, &problem)) {
      return "the member does not read completely: " + problem;
    }
    const std::vector<uint8_t> old_bytes = raw_bytes(kPreviousVersion, kRawPreviousLength);
    const std::vector<uint8_t> new_bytes = stretched_bytes();
    if (bytes.size() != old_bytes.size()) return "the member changed its length";
    if (record.log.all_as_needed()) {
      return bytes == new_bytes ? "" : "every step answered success, the stretch is not new";
    }
    const size_t neither = row_versions::first_byte_of_no_version(bytes, {&old_bytes, &new_bytes});
    return neither == std::string::npos ? "" : "byte " + std::to_string(neither) + " is neither";
  };
  return s;
}

TEST_F(FaultSweep, CreateOverAnExistingMember) {
  sweep_all_kinds(create_scenario(true));
}
TEST_F(FaultSweep, CreateAcrossWindows) {
  sweep_kinds(create_across_windows_scenario(),
              {{"write-back", ZUV_OP_WRITE_BACK, ZUV_FAULT_FAIL},
               {"sync", ZUV_OP_SYNC, ZUV_FAULT_FAIL},
               {"close", ZUV_OP_CLOSE, ZUV_FAULT_FAIL},
               {"write-back from then on", ZUV_OP_WRITE_BACK, ZUV_FAULT_FAIL, true},
               {"sync from then on", ZUV_OP_SYNC, ZUV_FAULT_FAIL, true},
               {"close from then on", ZUV_OP_CLOSE, ZUV_FAULT_FAIL, true}});
}
TEST_F(FaultSweep, CreateANewMember) {
  sweep_all_kinds(create_scenario(false));
}
TEST_F(FaultSweep, CreateWithARenameThatDoesNotReplace) {
  sweep_all_kinds(create_without_replacing_rename_scenario());
}
TEST_F(FaultSweep, ReadForwardsAndBackwards) {
  sweep_all_kinds(read_scenario());
}
TEST_F(FaultSweep, Update) {
  sweep_all_kinds(update_scenario());
}
TEST_F(FaultSweep, RewritesSpreadThroughATinyBlockCache) {
  sweep_all_kinds(spread_rewrites_scenario());
}
TEST_F(FaultSweep, InputToUpdateRelabelAppend) {
  sweep_all_kinds(relabel_scenario());
}

TEST_F(FaultSweep, Rename) {
  sweep_all_kinds(rename_scenario());
}
TEST_F(FaultSweep, PrepareAnExistingLibrary) {
  sweep_all_kinds(prepare_scenario());
}
TEST_F(FaultSweep, PrepareAnAbsentLibrary) {
  sweep_all_kinds(prepare_absent_scenario());
}
TEST_F(FaultSweep, List) {
  sweep_all_kinds(list_scenario());
}
TEST_F(FaultSweep, RawMemberFileSlots) {
  sweep_all_kinds(raw_scenario());
}
TEST_F(FaultSweep, RawReopenAndFlushInPlace) {
  sweep_all_kinds(reopen_scenario());
}

}  // namespace

// ---- single faults that the sweeps found ------------------------------------------

class FaultFindings : public FaultSweep {
 protected:
  void SetUp() override {
    FaultSweep::SetUp();
    session_ = std::make_unique<Session>();
    ASSERT_EQ(session_->assign(kLibref, library_.dir), ST_OK);
    ASSERT_TRUE(create_dataset(*session_, kLibref, kMember, previous_table()).all_as_needed());
  }
  void TearDown() override {
    session_->clear_librefs();
    EXPECT_EQ(session_->leftovers(), "");
    session_.reset();
    FaultSweep::TearDown();
  }

  // Opens the member for update with its descriptors read and reading begun.
  void open_for_update(OpenDataSet& ds, StepLog& log) {
    ASSERT_EQ(open_dataset(log, ds, member(kLibref, kMember), OPEN_UPDATE), ST_OK);
    Table seen;
    ASSERT_EQ(read_descriptors(log, ds, seen), ST_OK);
    int32_t record_length = 0;
    ASSERT_EQ(ds.begin(&record_length), ST_OK);
  }

  std::unique_ptr<Session> session_;
};

// A member open for update has no buffer, so observations are read straight
// from the host.  A host read that comes up short in the middle of the member
// once made the read answer ST_SHORT_READ (bit 31 clear), the status of a
// truncated last observation, although the whole observation was there: the
// host saw a data set that ended early and no failure.
TEST_F(FaultFindings, ShortHostReadInsideAnUnbufferedMemberIsNoWarning) {
  Session& s = *session_;
  StepLog log;
  OpenDataSet ds(s);
  open_for_update(ds, log);
  zuvhost_inject_fault(s.host(), ZUV_OP_READ, 1, ZUV_FAULT_SHORT);
  ObservationRequest request = ds.observation(READ_NEXT);
  const StatusCode status = ds.read(&request);
  EXPECT_TRUE(zuvhost_fault_fired(s.host(), ZUV_OP_READ));
  EXPECT_TRUE(status == ST_OK || is_failure(status)) << hex(status);
  if (status == ST_OK) {
    const uint8_t* bytes = static_cast<const uint8_t*>(request.buffer);
    EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + 4 + previous_table().payload_length()),
              previous_table().rows[0]);
  }
  close_dataset(log, ds, 0);
}

// An append in update mode whose host write comes up short answers
// ST_IO_ERROR and leaves the counts as they were; the half observation once
// stayed in the file after the last one, and sequential reads then ended
// with ST_SHORT_READ instead of ST_EOF.
TEST_F(FaultFindings, FailedAppendLeavesTheFileAsItWas) {
  Session& s = *session_;
  const uintmax_t size_before = fs::file_size(library_.path("table.zsd"));
  StepLog log;
  OpenDataSet ds(s);
  open_for_update(ds, log);
  zuvhost_inject_fault(s.host(), ZUV_OP_WRITE, 1, ZUV_FAULT_SHORT);
  EXPECT_TRUE(is_failure(append_row(log, ds, appended_row(0))));
  zuvhost_clear_faults(s.host());
  EXPECT_EQ(close_dataset(log, ds, 0), ST_OK);
  EXPECT_EQ(fs::file_size(library_.path("table.zsd")), size_before);
  ReadResult read = read_dataset(s, kLibref, kMember);
  EXPECT_TRUE(read.complete) << read.problem;
  EXPECT_TRUE(read.table == previous_table());
}

// ---- call orders that the call-sequence fuzzer found ------------------------------

// A data set open for output takes its descriptors, the host reads them back
// (the engine registers the host's array of one record reference), then the
// host writes a layout of three variables.  The variable count once grew under
// the registered array, and the close released three entries of an array of
// one, reading past its end.  Found by the call-sequence fuzzer (its input is
// fuzz/corpus/calls/crash-write-descriptors-after-read).
TEST_F(FaultSweep, DescriptorsWrittenAfterTheyWereReadKeepTheArrayInBounds) {
  Session s;
  ASSERT_EQ(s.assign(kLibref, library_.dir), ST_OK);
  StepLog log;
  OpenDataSet ds(s);
  ASSERT_EQ(open_dataset(log, ds, member(kLibref, kMember), OPEN_OUTPUT), ST_OK);
  std::vector<VariableRecord> one = variable_records({{"X", 8, 1}});
  std::vector<VariableRecord*> one_pointer = {&one[0]};
  int32_t sum = 8;
  EXPECT_EQ(s.call<SLOT_DESCRIPTORS_WRITE>(&ds.record, one_pointer.data(), 1, &sum), ST_OK);
  std::vector<VariableSummary> summaries(1);
  std::vector<VariableRecord*> read(1, nullptr);
  s.call<SLOT_DESCRIPTORS_READ>(&ds.record, summaries.data(), read.data());
  std::vector<VariableRecord> three = variable_records(standard_variables());
  std::vector<VariableRecord*> three_pointers = {&three[0], &three[1], &three[2]};
  sum = 36;
  s.call<SLOT_DESCRIPTORS_WRITE>(&ds.record, three_pointers.data(), 3, &sum);
  close_dataset(log, ds, CLOSE_DELETE);
  s.clear_librefs();
  EXPECT_EQ(s.leftovers(), "");
}

// A data set changed from input to update keeps the 512-byte buffer of its
// input open, so its appends once waited in the buffer and counted as done.
// When those bytes could not be written at the close, the close answered
// ST_IO_ERROR, but the part that reached the file lay after the last stored
// observation, its last observation cut: sequential reads then ended with
// ST_SHORT_READ.  Found by the relabel sweep.
TEST_F(FaultFindings, BufferedAppendsThatFailAtCloseLeaveNoPartialObservation) {
  Session& s = *session_;
  StepLog log;
  OpenDataSet ds(s);
  ASSERT_EQ(open_dataset(log, ds, member(kLibref, kMember), OPEN_INPUT), ST_OK);
  Table seen;
  ASSERT_EQ(read_descriptors(log, ds, seen), ST_OK);
  int32_t record_length = 0;
  ASSERT_EQ(ds.begin(&record_length), ST_OK);
  ASSERT_EQ(ds.change_mode(OPEN_UPDATE), ST_OK);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(append_row(log, ds, appended_row(j)), ST_OK);
  zuvhost_inject_fault(s.host(), ZUV_OP_WRITE, 1, ZUV_FAULT_SHORT);
  close_dataset(log, ds, 0);
  zuvhost_clear_faults(s.host());
  ReadResult read = read_dataset(s, kLibref, kMember);
  EXPECT_TRUE(read.complete) << read.problem;
}
