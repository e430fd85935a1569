// Crash safety: a child process replaces a member holding a known table with
// another known table and is killed (SIGKILL) at a random moment; after each
// kill the member opens with header validation on and reads completely as the
// old or the new table.  Temporary files that the kills leave behind must be
// reported by `zuv check` as such.  The test prints its figures.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_directory.h"
#include "testing/table_client.h"
#include "tests/row_versions.h"

namespace {

using namespace table_client;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLibref = "CRASH";
constexpr const char* kMember = "T";
constexpr int kRows = 4000;
constexpr int kWantedKills = 300;
constexpr auto kBudget = std::chrono::seconds(20);
constexpr int kFewestKills = 50;  // even on a loaded machine

// The two tables that alternate under the member's name.
const Table& table_of(int version) {
  static const std::array<Table, 2> tables = {make_table(1, kRows), make_table(2, kRows + 777)};
  return tables[static_cast<size_t>(version)];
}

// In the child: replace the member with the table of `version`, durably;
// 0 when every step succeeded.
int replace_member(const std::string& dir, int version) {
  Session s;
  zuvhost_set_durable(s.host(), 1);
  if (!s.attached() || s.assign(kLibref, dir) != ST_OK) return 3;
  return create_dataset(s, kLibref, kMember, table_of(version)).all_as_needed() ? 0 : 4;
}

// How a child is killed: with SIGKILL at once, or stopped first (SIGSTOP)
// and then killed, so that it dies between system calls: a stop waits for
// the system call in progress to end, while a kill can cut a write of
// several pages between pages (see docs/reliability.md).
enum class Kill { kAtOnce, kBetweenSystemCalls };

// Forks a child that does `work` and exits with its result; kills it after
// `delay` unless it has finished.  Returns whether it was killed.
bool run_child(const std::function<int()>& work, std::chrono::microseconds delay, int* exit_code,
               Kill how = Kill::kAtOnce) {
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child == 0) _exit(work());  // only _exit leaves the child
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  // Wait for the child until the moment of the kill.
  const auto kill_at = Clock::now() + delay;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < kill_at) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  if (done == 0 && how == Kill::kBetweenSystemCalls) {
    kill(child, SIGSTOP);
    done = waitpid(child, &status, WUNTRACED);  // stopped, or it finished meanwhile
    if (WIFSTOPPED(status)) done = 0;
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Which table the member reads as, completely and with validation on: 0 or
// 1, or -1 with the problem.
int version_on_disk(const std::string& dir, std::string* problem) {
  Session s;
  zuvhost_set_flag(s.host(), 7, 1);
  if (s.assign(kLibref, dir) != ST_OK) {
    *problem = "assign";
    return -1;
  }
  ReadResult read = read_dataset(s, kLibref, kMember);
  s.clear_librefs();
  if (!s.leftovers().empty()) *problem = "the check leaked " + s.leftovers();
  if (!read.complete) {
    *problem = "does not read completely: " + read.problem;
    return -1;
  }
  for (int version = 0; version < 2; ++version) {
    if (read.table == table_of(version)) return version;
  }
  *problem = "reads as neither table";
  return -1;
}

std::vector<std::string> leftover_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "t.zsd") names.push_back(name);
  }
  return names;
}

// The zuv program beside the directory of this test program, if built.
std::string zuv_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "";
  const fs::path zuv = self.parent_path().parent_path() / "zuv";
  return fs::exists(zuv) ? zuv.string() : "";
}

std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk;
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), got);
  pclose(pipe);
  return out;
}

struct Figures {
  int kills = 0;
  int finished = 0;  // the child completed before the signal
  int old_table = 0;
  int new_table = 0;
  int leftovers = 0;
  int whole_headers = 0;  // leftovers that hold the member's whole header
};

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zuvtest::make_scratch_directory("zuvcrash"); }
  void TearDown() override { zuvtest::remove_scratch_directory(dir_); }

  // The time a child takes to replace the member without being killed.
  std::chrono::microseconds calibrate(int* version) {
    const auto start = Clock::now();
    int code = 0;
    const int next = 1 - *version;
    run_child([&] { return replace_member(dir_, next); }, std::chrono::seconds(30), &code);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    EXPECT_EQ(code, 0) << "the child could not replace the member";
    *version = 1 - *version;
    return took;
  }

  std::string dir_;
};

TEST_F(CrashSafety, KilledReplacementLeavesTheOldOrTheNewTable) {
  {
    Session s;
    ASSERT_EQ(s.assign(kLibref, dir_), ST_OK);
    ASSERT_TRUE(create_dataset(s, kLibref, kMember, table_of(0)).all_as_needed());
  }
  int current = 0;
  // The kills fall within the first four fifths of a replacement's time: at
  // first as one took here, then as the fastest that ran to its end, so that
  // a slow first one (a loaded machine) does not leave most runs unkilled.
  std::chrono::microseconds full = calibrate(&current);
  std::mt19937 random(20261220);
  Figures figures;
  // Leftovers kept for the zuv check: with the member's whole header, and
  // cut before the header was complete.
  std::vector<std::string> kept;
  std::vector<std::string> kept_short;
  const auto deadline = Clock::now() + kBudget;
  while (figures.kills < kWantedKills && Clock::now() < deadline) {
    int code = 0;
    const int next = 1 - current;
    std::uniform_int_distribution<int64_t> moment(0, full.count() * 4 / 5);
    const auto started = Clock::now();
    const bool killed = run_child([&] { return replace_member(dir_, next); },
                                  std::chrono::microseconds(moment(random)), &code);
    if (killed) {
      ++figures.kills;
    } else {
      ++figures.finished;
      EXPECT_EQ(code, 0) << "a child that was not killed failed";
      full = std::min(
          full, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started));
    }
    std::string problem;
    const int seen = version_on_disk(dir_, &problem);
    ASSERT_GE(seen, 0) << "after kill " << figures.kills << ": the member " << problem;
    EXPECT_EQ(problem, "");
    if (!killed) {
      EXPECT_EQ(seen, 1 - current) << "a finished replacement left the old table";
    }
    if (seen == current) ++figures.old_table;
    if (seen != current) ++figures.new_table;
    current = seen;
    for (const std::string& name : leftover_files(dir_)) {
      if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
      if (std::find(kept_short.begin(), kept_short.end(), name) != kept_short.end()) continue;
      ++figures.leftovers;
      const bool whole_header = fs::file_size(fs::path(dir_) / name) >= 122;
      if (whole_header) ++figures.whole_headers;
      std::vector<std::string>& keep = whole_header ? kept : kept_short;
      if (keep.size() < 5) {
        keep.push_back(name);
      } else {
        fs::remove(fs::path(dir_) / name);
      }
    }
  }
  printf(
      "crash safety: %d kills survived with nothing lost (%d runs finished first); the member "
      "read as the old table %d times and as the new table %d times; %d temporary files were "
      "left behind (%d with a whole header); one replacement takes %lld us\n",
      figures.kills, figures.finished, figures.old_table, figures.new_table, figures.leftovers,
      figures.whole_headers, static_cast<long long>(full.count()));
  RecordProperty("kills", figures.kills);
  EXPECT_GE(figures.kills, kFewestKills) << "too few kills within the time budget";

  const std::string zuv = zuv_program();
  if (zuv.empty() || kept.size() + kept_short.size() == 0) {
    printf("crash safety: zuv check not run (%s)\n",
           zuv.empty() ? "zuv is not built" : "no temporary file was left");
    return;
  }
  const std::string report = run_output("ZUV_ENGINE= '" + zuv + "' check '" + dir_ + "' 2>&1");
  const auto check_line = [&report](const std::string& file, const std::string& says) {
    std::string member = file.substr(0, file.find('.'));
    for (char& c : member) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const size_t line = report.find(member + ":");
    ASSERT_NE(line, std::string::npos) << "zuv check does not name " << file << ":\n" << report;
    const std::string text = report.substr(line, report.find('\n', line) - line);
    EXPECT_NE(text.find(says), std::string::npos) << text;
  };
  for (const std::string& file : kept) {
    check_line(file, "temporary file left behind by an interrupted write of member T");
  }
  for (const std::string& file : kept_short) check_line(file, "the shape of a temporary file");
  EXPECT_FALSE(report.rfind("T: ", 0) == 0 || report.find("\nT: ") != std::string::npos)
      << "zuv check found a problem in T:\n"
      << report;
  printf(
      "crash safety: zuv check reported %zu leftover temporary files as such (%zu with the "
      "member's whole header, %zu cut before it)\n",
      kept.size() + kept_short.size(), kept.size(), kept_short.size());
}

// ---- updates in place ---------------------------------------------------------

// A child rewrites every observation of the member in place, in a random
// order, through a host whose block cache keeps its rewrites (of a few
// blocks, of fewer blocks than the member has, or the default, which holds
// them all until close), and is killed: at a chosen write-back of the host
// kit (deterministically, before its system call) or at a random moment
// between two system calls (the cut that the OS may make inside one is the
// documented limit of the promise).  Nothing is put in place at close here,
// so what counts is that each observation is its version before the run or
// its new one, whole: its number and generation and the bytes that follow
// from them.  The observations are 84 bytes long, so that they straddle the
// 512-byte and 4 KiB boundaries of the file and of the cache's blocks.
constexpr int kUpdateRows = 9000;  // 756 000 bytes of observations
constexpr int kFirstGeneration = 5;

std::vector<Variable> straddling_variables() {
  return {{"ID", 8, 1}, {"TEXT", 64, 2}, {"VALUE", 8, 1}};  // 80 bytes, 84 with the prefix
}

Table generation_table(int generation) {
  return make_table(generation, kUpdateRows, straddling_variables());
}

struct UpdateRun {
  int64_t cache_bytes = 0;
  int generation = 0;              // of the observations the run writes
  uint32_t seed = 0;               // of the order of the rewrites
  int64_t kill_at_write_back = 0;  // 0: none
  // How it dies there: before the write-back, or with the write-back cut at
  // its last page boundary, as the OS may cut a write that a kill meets.
  ZuvFault kill = ZUV_FAULT_KILL;
  int64_t* write_backs = nullptr;  // out: the host kit's write-backs of a whole run
};

// Rewrites every observation with the run's generation, on the defaults but
// for the cache's bound; 0 when every step succeeded.
int rewrite_member(const std::string& dir, const UpdateRun& run) {
  Session s;
  zuvhost_set_durable(s.host(), 1);
  zuvhost_set_block_cache(s.host(), run.cache_bytes);
  if (!s.attached() || s.assign(kLibref, dir) != ST_OK) return 3;
  if (run.kill_at_write_back > 0) {
    zuvhost_inject_fault(s.host(), ZUV_OP_WRITE_BACK, run.kill_at_write_back, run.kill);
  }
  StepLog log;
  OpenDataSet ds(s);
  if (open_dataset(log, ds, member(kLibref, kMember), OPEN_UPDATE) != ST_OK) return 4;
  Table seen;
  bool ok = read_descriptors(log, ds, seen) == ST_OK;
  int32_t record_length = 0;
  ok = ok && ds.begin(&record_length) == ST_OK;
  std::vector<int> order(kUpdateRows);
  for (int i = 0; i < kUpdateRows; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(run.seed));
  const int32_t payload = seen.payload_length();
  for (const int number : order) {
    if (!ok) break;
    ObservationRequest read = ds.observation(READ_NUMBER);
    read.number = number;
    ok = ds.read(&read) == ST_OK;
    memcpy(ds.observation_buffer() + 4, row_bytes(run.generation, number - 1, payload).data(),
           static_cast<size_t>(payload));
    ok = ok && ds.rewrite() == ST_OK;
  }
  ok = close_dataset(log, ds, 0) == ST_OK && ok;
  if (run.write_backs != nullptr) {
    *run.write_backs = zuvhost_operation_count(s.host(), ZUV_OP_WRITE_BACK);
  }
  return ok ? 0 : 5;
}

struct UpdateFigures {
  int kills_at_write_backs = 0;
  int kills_at_random = 0;
  int finished = 0;
  row_versions::Tally rows;
};

class CrashSafetyInPlace : public CrashSafety {
 protected:
  void SetUp() override {
    CrashSafety::SetUp();
    Session s;
    ASSERT_EQ(s.assign(kLibref, dir_), ST_OK);
    ASSERT_TRUE(
        create_dataset(s, kLibref, kMember, generation_table(kFirstGeneration)).all_as_needed());
    before_ = generation_table(kFirstGeneration);
  }

  // Runs the child; afterwards every observation must be its version before
  // the run or the run's, whole, and all of them the run's when it finished.
  // Returns whether the child was killed.
  bool run_and_check(UpdateRun run, std::chrono::microseconds kill_after) {
    run.generation = ++generation_;
    int code = 0;
    const bool killed = run_child([&] { return rewrite_member(dir_, run); }, kill_after, &code,
                                  Kill::kBetweenSystemCalls);
    if (!killed) ++figures_.finished;
    Session s;
    zuvhost_set_flag(s.host(), 7, 1);
    EXPECT_EQ(s.assign(kLibref, dir_), ST_OK);
    ReadResult read = read_dataset(s, kLibref, kMember);
    s.clear_librefs();
    const std::string where = "after run " + std::to_string(generation_) + " (cache of " +
                              std::to_string(run.cache_bytes) + " bytes, " +
                              (killed ? "killed" : "finished") + ")";
    EXPECT_TRUE(read.complete) << where << ": " << read.problem;
    EXPECT_EQ(read.table.rows.size(), before_.rows.size()) << where;
    const Table after = generation_table(run.generation);
    EXPECT_EQ(row_versions::old_or_new(read.table, before_, after, nullptr, &figures_.rows), "")
        << where;
    if (!killed) {
      EXPECT_EQ(code, 0) << where;
      EXPECT_TRUE(read.table == after) << where << ": a finished run left old observations";
    }
    if (read.complete) before_ = read.table;
    return killed;
  }

  Table before_;
  int generation_ = kFirstGeneration;
  UpdateFigures figures_;
};

TEST_F(CrashSafetyInPlace, KilledUpdateLeavesEachObservationOldOrNew) {
  const int64_t caches[] = {4 * 1024, 8 * 1024, 64 * 1024, ZUVHOST_DEFAULT_BLOCK_CACHE};
  constexpr int kWriteBackKills = 24;  // per cache, spread over a whole run's write-backs
  constexpr int kRandomKills = 20;     // per cache
  const auto never = std::chrono::seconds(60);
  std::mt19937 random(1412);
  for (const int64_t cache : caches) {
    const uint32_t seed = static_cast<uint32_t>(random());
    int64_t write_backs = 0;
    const auto start = Clock::now();
    ASSERT_EQ(rewrite_member(
                  dir_, UpdateRun{cache, ++generation_, seed, 0, ZUV_FAULT_KILL, &write_backs}),
              0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    before_ = generation_table(generation_);
    ASSERT_GT(write_backs, 0);
    for (int i = 0; i < kWriteBackKills; ++i) {
      const int64_t at = 1 + (write_backs - 1) * i / (kWriteBackKills - 1);
      for (const ZuvFault kill : {ZUV_FAULT_KILL, ZUV_FAULT_CUT}) {
        const bool killed = run_and_check(UpdateRun{cache, 0, seed, at, kill}, never);
        EXPECT_TRUE(killed) << "the child was not killed at write-back " << at << " of "
                            << write_backs;
        figures_.kills_at_write_backs += killed;
      }
    }
    std::uniform_int_distribution<int64_t> moment(0, whole.count());
    for (int i = 0; i < kRandomKills; ++i) {
      figures_.kills_at_random +=
          run_and_check(UpdateRun{cache, 0, seed + 1 + static_cast<uint32_t>(i), 0},
                        std::chrono::microseconds(moment(random)));
    }
    printf(
        "crash safety, updates in place, cache of %lld bytes: %lld write-backs in a run of %lld "
        "us\n",
        static_cast<long long>(cache), static_cast<long long>(write_backs),
        static_cast<long long>(whole.count()));
  }
  printf(
      "crash safety, updates in place: %d kills at chosen write-backs, %d at random moments, %d "
      "runs finished first; observations found old %lld times and new %lld times, torn never\n",
      figures_.kills_at_write_backs, figures_.kills_at_random, figures_.finished,
      static_cast<long long>(figures_.rows.old_rows),
      static_cast<long long>(figures_.rows.new_rows));
  // Runs that finish before their moment are checked too, but kill nothing.
  EXPECT_GE(figures_.kills_at_random, kRandomKills) << "too few runs were killed";
}

// ---- readers in other processes ------------------------------------------------

// While a child rewrites the member in place, run after run (with a cache of
// 64 KiB, whose write-backs go on all the time, and with the default, which
// holds them until close), this process reads it again and again: every read
// is complete and each byte of each observation is that byte of one of the
// versions written; an observation may be torn between two of them, since
// the reads race the write-backs.  A read after the child's last close finds
// every observation whole, as the last run wrote it.
TEST_F(CrashSafetyInPlace, ReaderInAnotherProcessSeesBytesOfTheVersionsAndAfterCloseTheLast) {
  constexpr int kWriterRuns = 10;
  std::vector<Table> versions = {before_};
  for (int r = 1; r <= kWriterRuns; ++r) versions.push_back(generation_table(generation_ + r));
  fflush(stdout);
  fflush(stderr);
  const pid_t writer = fork();
  if (writer == 0) {
    for (int r = 1; r <= kWriterRuns; ++r) {
      const int64_t cache = r % 2 == 1 ? 64 * 1024 : ZUVHOST_DEFAULT_BLOCK_CACHE;
      const int code =
          rewrite_member(dir_, UpdateRun{cache, generation_ + r, static_cast<uint32_t>(r), 0});
      if (code != 0) _exit(code);
    }
    _exit(0);
  }
  ASSERT_GT(writer, 0) << "fork failed";
  int reads = 0;
  int64_t torn = 0;
  int status = 0;
  while (waitpid(writer, &status, WNOHANG) == 0) {
    Session s;
    EXPECT_EQ(s.assign(kLibref, dir_), ST_OK);
    const ReadResult read = read_dataset(s, kLibref, kMember, nullptr, Directions::kForwardOnly);
    s.clear_librefs();
    EXPECT_TRUE(read.complete) << "read " << reads << ": " << read.problem;
    EXPECT_EQ(read.table.rows.size(), before_.rows.size());
    const std::string problem = row_versions::each_byte_of_a_version(read.table, versions);
    EXPECT_EQ(problem, "") << "read " << reads;
    if (!read.complete || !problem.empty()) break;
    for (size_t i = 0; i < read.table.rows.size(); ++i) {
      torn += std::none_of(versions.begin(), versions.end(), [&](const Table& version) {
        return read.table.rows[i] == version.rows[i];
      });
    }
    ++reads;
  }
  if (waitpid(writer, &status, WNOHANG) == 0) {  // the loop stopped at a problem
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
    return;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  Session s;
  ASSERT_EQ(s.assign(kLibref, dir_), ST_OK);
  const ReadResult last = read_dataset(s, kLibref, kMember);
  EXPECT_TRUE(last.complete) << last.problem;
  EXPECT_TRUE(last.table == versions.back()) << "the read after the last close is not the last run";
  printf(
      "readers in other processes: %d reads while %d runs rewrote the member; %lld observations "
      "were read torn between two versions\n",
      reads, kWriterRuns, static_cast<long long>(torn));
}

}  // namespace

#else

TEST(CrashSafety, NeedsPosixProcesses) {
  GTEST_SKIP() << "fork and SIGKILL are POSIX";
}

#endif
