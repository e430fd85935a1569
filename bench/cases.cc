// The cases.  Each iteration is one whole pass (create all rows, scan all,
// or all random requests), timed by Google Benchmark on the wall clock;
// what a case needs beforehand (files, locators, deletions) is prepared
// outside the timed loop.  One workload (rows and files of one record length)
// is alive at a time.
#include "bench/cases.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "bench/bench_setup.h"
#include "bench/floor_io.h"
#include "bench/result_book.h"
#include "bench/sqlite_peer.h"

namespace {

// Observations 10, 20, 30 and so on are deleted, which leaves n - n / 10 live ones out of n. Both
// the deleting and the expected scan count use this constant, so they change together.
constexpr int64_t kDeleteStep = 10;

// Google Benchmark may enter a case function several times while it settles on an iteration count,
// and again for each repetition. Files, positions and flags are therefore kept here and not in the
// cases, so that preparation is done once and found again on the next entry.
struct Workload {
  Workload(int32_t record_length, int64_t count, int64_t requests)
      : rows(record_length, count), numbers(random_numbers(count, requests)) {}

  RowImage rows;
  // Drawn once per workload, so the floor, engine and SQLite cases visit the same observations in
  // the same order. The two vectors below run parallel to this one, index for index, and stay
  // empty until note_positions fills them.
  std::vector<int32_t> numbers;       // random observation numbers
  std::vector<int32_t> offsets;       // their locators' data offsets
  std::vector<int64_t> file_offsets;  // their file offsets in the data set
  std::string name;                   // member name of the data set
  // Empty until note_positions has opened the finished data set; remove_file passes an empty path
  // over.
  std::string dataset_path;
  std::string floor_path;
  std::string sqlite_path;
  bool dataset_ready = false;
  bool sqlite_ready = false;
  bool deleted = false;
};

// Borrowed from the caller of register_cases and not deleted here; the case functions read it when
// they run, so the driver must live until then.
EngineDriver* g_driver = nullptr;
std::unique_ptr<Workload> g_workload;

// The error_code overload reports file system errors through its argument instead of throwing, and
// the result is dropped: a file that was never made is no error here.
void remove_file(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove(path, ignored);
}

void remove_workload_files() {
  if (g_workload == nullptr) return;
  remove_file(g_workload->dataset_path);
  remove_file(g_workload->floor_path);
  remove_file(g_workload->sqlite_path);
}

// The workload of this record length, replacing the one before.
Workload& workload_for(int32_t record_length) {
  // The record length alone identifies a workload. Cases of the same length that follow each other
  // share rows, numbers and files; a case of another length discards them all.
  if (g_workload != nullptr && g_workload->rows.record_length() == record_length) {
    return *g_workload;
  }
  // The paths are stored in the workload, so its files must go before the reset. The reset in turn
  // comes before the new workload is built, so the old rows are freed first and two sets of rows
  // are not held in memory together.
  remove_workload_files();
  g_workload.reset();
  const BenchSetup& setup = bench_setup();
  // With the default 256 MiB, length 4096 gives 65536 observations and as many requests, since
  // that is below the limit of 262144. Length 16 gives 16777216 observations, and the requests
  // stop at 262144.
  g_workload = std::make_unique<Workload>(record_length, setup.observations_for(record_length),
                                          setup.random_requests_for(record_length));
  Workload& work = *g_workload;
  const std::string stem = "R" + std::to_string(record_length);
  work.name = stem;
  work.floor_path = setup.work_dir + "/" + stem + "-floor.bin";
  work.sqlite_path = setup.work_dir + "/" + stem + ".sqlite";
  return work;
}

// SkipWithError marks the run as failed but does not leave the caller's loop or function, so each
// caller must return or break itself. The result is always false, which lets the ensure functions
// write "return fail(...)".
bool fail(benchmark::State& state, const std::string& what) {
  state.SkipWithError(what.c_str());
  return false;
}

bool create_dataset(Workload& work, int32_t record_length) {
  OpenDataSet set;
  if (g_driver->create(work.name, record_length, &set) != ST_OK) return false;
  const StatusCode appended = g_driver->append_rows(&set, work.rows);
  // The close stands first in the condition so that it runs even when the append failed; otherwise
  // the short-circuit would leave the set open.
  return g_driver->close(&set) == ST_OK && appended == ST_OK;
}

// Locators (through point) and file offsets of the random numbers.
bool note_positions(Workload& work) {
  OpenDataSet set;
  if (g_driver->open(work.name, OPEN_INPUT, &set) != ST_OK) return false;
  const StatusCode status = g_driver->offsets_of(&set, work.numbers, &work.offsets);
  // Here too the set is closed before the status of the point calls is looked at.
  if (g_driver->close(&set) != ST_OK || status != ST_OK) return false;
  work.dataset_path = g_driver->member_path(work.name);
  const int64_t length = work.rows.record_length();
  // The observations are taken to fill the end of the file without gaps, so whatever precedes them
  // is the file size less the size of the rows. If a file has 5120 bytes and the rows 4096, the
  // first observation is at 1024; with length 256, number 3 is then at 1024 + 2 * 256 = 1536.
  const int64_t first = std::filesystem::file_size(work.dataset_path) - work.rows.size_bytes();
  // engine_create calls this again on every entry, so the offsets of the earlier file are dropped
  // before the new ones are added.
  work.file_offsets.clear();
  for (int32_t number : work.numbers) work.file_offsets.push_back(first + (number - 1) * length);
  return true;
}

// Engine cases other than create start here, and so do the random floors, which work in the
// engine's file. The flag is set only after both steps succeed, so after a failure the next case
// tries again from the start.
bool ensure_dataset(benchmark::State& state, Workload& work) {
  if (work.dataset_ready) return true;
  if (!create_dataset(work, work.rows.record_length())) return fail(state, "engine create");
  if (!note_positions(work)) return fail(state, "engine point");
  work.dataset_ready = true;
  return true;
}

// The file itself serves as the flag: one left by floor_create is reused, and it is written here
// only when that case has not run, for example because a filter left it out.
bool ensure_floor_file(benchmark::State& state, Workload& work) {
  if (std::filesystem::exists(work.floor_path)) return true;
  if (floor_write(work.floor_path, work.rows)) return true;
  return fail(state, "floor write");
}

// REQUIRES: no database at the path yet.
bool build_sqlite(Workload& work) {
  // The peer is local, so its destructor runs before this function returns. In sqlite_create that
  // falls inside the timed part, along with the open and the inserts.
  SqlitePeer peer;
  return peer.open(work.sqlite_path) && peer.insert_rows(work.rows);
}

bool ensure_sqlite(benchmark::State& state, Workload& work) {
  if (work.sqlite_ready) return true;
  // An earlier attempt may have failed halfway and left a file, while build_sqlite needs the path
  // to be free.
  remove_file(work.sqlite_path);
  if (!build_sqlite(work)) return fail(state, "sqlite insert");
  work.sqlite_ready = true;
  return true;
}

// Observations per iteration, and the engine's host calls per observation.
void count_items(benchmark::State& state, int64_t per_iteration) {
  state.SetItemsProcessed(state.iterations() * per_iteration);
}
// The calls made since calls_before are spread over all iterations: 6000 calls in 3 iterations of
// 1000 observations give 2.0. The caller must take calls_before after its preparation, or those
// calls are counted too.
void count_host_calls(benchmark::State& state, int64_t calls_before, int64_t per_iteration) {
  const double observations = static_cast<double>(state.iterations() * per_iteration);
  state.counters["host_calls_per_obs"] =
      static_cast<double>(g_driver->host_file_calls() - calls_before) / observations;
}

// ---- create --------------------------------------------------------------

// Creating over an existing file would time the eviction of the old one's
// pages (and the file system's flush on replacement): the old file goes
// outside the timed part, for all three.
void remove_untimed(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  remove_file(path);
  state.ResumeTiming();
}

void floor_create(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  for (auto _ : state) {
    // The deletion is repeated in every iteration, since each one leaves a file behind. The file
    // of the last iteration stays for the scan case.
    remove_untimed(state, work.floor_path);
    if (!floor_write(work.floor_path, work.rows)) {
      fail(state, "floor write");
      return;
    }
  }
  count_items(state, work.rows.count());
}

void engine_create(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  const int64_t calls = g_driver->host_file_calls();
  for (auto _ : state) {
    // The path is asked of the driver because dataset_path is still empty when the first data set
    // of a workload is created.
    remove_untimed(state, g_driver->member_path(work.name));
    if (!create_dataset(work, record_length)) {
      fail(state, "engine create");
      return;
    }
  }
  count_items(state, work.rows.count());
  // Taken before note_positions runs, whose own open, point and close calls would otherwise enter
  // the figure.
  count_host_calls(state, calls, work.rows.count());
  if (!note_positions(work)) fail(state, "engine point");
  work.dataset_ready = true;
}

void sqlite_create(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  for (auto _ : state) {
    remove_untimed(state, work.sqlite_path);
    if (!build_sqlite(work)) {
      fail(state, "sqlite insert");
      return;
    }
  }
  count_items(state, work.rows.count());
  // The database of the last iteration is complete, so the later SQLite cases use it without
  // inserting the rows again.
  work.sqlite_ready = true;
}

// ---- scan ----------------------------------------------------------------

void floor_scan(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  if (!ensure_floor_file(state, work)) return;
  uint64_t checksum = 0;
  for (auto _ : state) {
    if (!floor_read(work.floor_path, record_length, &checksum)) {
      fail(state, "floor read");
      return;
    }
  }
  // The checksum is not reported anywhere. Marking it as used keeps the compiler from treating the
  // reads that produce it as dead work.
  benchmark::DoNotOptimize(checksum);
  count_items(state, work.rows.count());
}

// The engine's memory while a data set is open, sampled at open, halfway
// and at the end of a scan; and the host kit's own buffer per handle.
void measure_scan_memory(benchmark::State& state, Workload& work) {
  // Taken before the open, so that the difference to the next sample is what this one open data
  // set costs and not what the engine holds anyway.
  const int64_t before = g_driver->engine_live_bytes();
  OpenDataSet set;
  if (g_driver->open(work.name, OPEN_INPUT, &set) != ST_OK) {
    fail(state, "engine open");
    return;
  }
  const int64_t opened = g_driver->engine_live_bytes();
  // Both bounds start at the value after the open. Samples of 40000, 40960 and 40500 bytes give a
  // growth of 960; memory that stays flat gives 0.
  int64_t highest = opened;
  int64_t lowest = opened;
  std::vector<int32_t> halfway = {static_cast<int32_t>(work.rows.count() / 2)};
  uint64_t checksum = 0;
  if (g_driver->read_numbers(&set, halfway, &checksum) == ST_OK) {
    highest = std::max(highest, g_driver->engine_live_bytes());
    lowest = std::min(lowest, g_driver->engine_live_bytes());
  }
  // The count delivered is not checked, because only the memory after the pass matters here;
  // engine_scan has already compared the counts.
  g_driver->scan(&set, 0, &checksum);
  highest = std::max(highest, g_driver->engine_live_bytes());
  lowest = std::min(lowest, g_driver->engine_live_bytes());
  g_driver->close(&set);
  state.counters["engine_bytes_open"] = static_cast<double>(opened - before);
  state.counters["engine_bytes_growth"] = static_cast<double>(highest - lowest);
}

// Shared by the full scan and the scan over deleted observations; they differ in the flags and in
// how many observations must be delivered. The data set must exist already, as nothing is prepared
// here.
void engine_scan(benchmark::State& state, int32_t record_length, uint32_t flags, int64_t expected) {
  Workload& work = workload_for(record_length);
  const int64_t calls = g_driver->host_file_calls();
  uint64_t checksum = 0;
  for (auto _ : state) {
    // Open and close belong to each pass, so they count in the time and in the host calls.
    OpenDataSet set;
    if (g_driver->open(work.name, OPEN_INPUT, &set) != ST_OK) {
      fail(state, "engine open");
      return;
    }
    const int64_t delivered = g_driver->scan(&set, flags, &checksum);
    // A scan that ends in an error returns -1 and so differs from the expected count as well; one
    // comparison catches both a failed and an incomplete pass.
    if (g_driver->close(&set) != ST_OK || delivered != expected) {
      fail(state, "engine scan delivered " + std::to_string(delivered));
      return;
    }
  }
  benchmark::DoNotOptimize(checksum);
  // Every observation is passed, live or deleted.
  count_items(state, work.rows.count());
  count_host_calls(state, calls, work.rows.count());
}

void engine_full_scan(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  if (!ensure_dataset(state, work)) return;
  engine_scan(state, record_length, 0, work.rows.count());
  // Runs after the timed loop has ended, so the extra open, read and scan affect neither the time
  // nor the host call counter.
  measure_scan_memory(state, work);
}

void sqlite_scan(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  if (!ensure_sqlite(state, work)) return;
  SqlitePeer peer;
  if (!peer.open(work.sqlite_path)) {
    fail(state, "sqlite open");
    return;
  }
  uint64_t checksum = 0;
  for (auto _ : state) {
    // Comparing the count in every pass makes a scan that stops early an error instead of a fast
    // result.
    if (peer.scan(&checksum) != work.rows.count()) {
      fail(state, std::string("sqlite scan: ") + peer.error());
      return;
    }
  }
  benchmark::DoNotOptimize(checksum);
  count_items(state, work.rows.count());
}

// ---- random reads --------------------------------------------------------

void floor_random_read(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  if (!ensure_dataset(state, work)) return;
  uint64_t checksum = 0;
  for (auto _ : state) {
    if (!floor_random_reads(work.dataset_path, work.file_offsets, record_length, &checksum)) {
      fail(state, "floor pread");
      return;
    }
  }
  benchmark::DoNotOptimize(checksum);
  count_items(state, static_cast<int64_t>(work.numbers.size()));
}

void engine_random_read(benchmark::State& state, int32_t record_length, bool by_locator) {
  Workload& work = workload_for(record_length);
  if (!ensure_dataset(state, work)) return;
  OpenDataSet set;
  if (g_driver->open(work.name, OPEN_INPUT, &set) != ST_OK) {
    fail(state, "engine open");
    return;
  }
  // Read after the open, so only the random reads themselves are counted, unlike in engine_scan,
  // where open and close are part of the pass.
  const int64_t calls = g_driver->host_file_calls();
  uint64_t checksum = 0;
  for (auto _ : state) {
    // offsets holds the locators of numbers in the same order, so both variants fetch the same
    // observations and differ only in how they address them.
    const StatusCode status = by_locator ? g_driver->read_locators(&set, work.offsets, &checksum)
                                         : g_driver->read_numbers(&set, work.numbers, &checksum);
    if (status != ST_OK) {
      fail(state, "engine random read");
      // Leaves the loop instead of returning, so that the close at the end is still reached.
      break;
    }
  }
  benchmark::DoNotOptimize(checksum);
  const int64_t requests = static_cast<int64_t>(work.numbers.size());
  count_items(state, requests);
  count_host_calls(state, calls, requests);
  g_driver->close(&set);
}

void sqlite_random_read(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  if (!ensure_sqlite(state, work)) return;
  SqlitePeer peer;
  if (!peer.open(work.sqlite_path)) {
    fail(state, "sqlite open");
    return;
  }
  uint64_t checksum = 0;
  for (auto _ : state) {
    if (!peer.lookups(work.numbers, &checksum)) {
      fail(state, std::string("sqlite lookup: ") + peer.error());
      return;
    }
  }
  benchmark::DoNotOptimize(checksum);
  count_items(state, static_cast<int64_t>(work.numbers.size()));
}

// ---- random rewrites -----------------------------------------------------

// In the engine's own data set, at the same observations as the engine's rewrites.
void floor_rewrite(benchmark::State& state, int32_t record_length) {
  // The last byte of each record is changed in the file the engine reads later. This keeps the
  // record count and length, which is all that the later cases check.
  Workload& work = workload_for(record_length);
  if (!ensure_dataset(state, work)) return;
  for (auto _ : state) {
    if (!floor_random_rewrites(work.dataset_path, work.file_offsets, record_length)) {
      fail(state, "floor pread/pwrite");
      return;
    }
  }
  count_items(state, static_cast<int64_t>(work.file_offsets.size()));
}

void engine_rewrite(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  if (!ensure_dataset(state, work)) return;
  const int64_t calls = g_driver->host_file_calls();
  for (auto _ : state) {
    // Each pass opens for update and closes again, so work the engine puts off until the close is
    // part of the time.
    OpenDataSet set;
    if (g_driver->open(work.name, OPEN_UPDATE, &set) != ST_OK) {
      fail(state, "engine open for update");
      return;
    }
    const StatusCode status = g_driver->rewrite_numbers(&set, work.numbers);
    if (g_driver->close(&set) != ST_OK || status != ST_OK) {
      fail(state, "engine rewrite");
      return;
    }
  }
  const int64_t requests = static_cast<int64_t>(work.numbers.size());
  count_items(state, requests);
  count_host_calls(state, calls, requests);
}

void sqlite_rewrite(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  if (!ensure_sqlite(state, work)) return;
  SqlitePeer peer;
  if (!peer.open(work.sqlite_path)) {
    fail(state, "sqlite open");
    return;
  }
  for (auto _ : state) {
    if (!peer.updates(work.numbers)) {
      fail(state, std::string("sqlite update: ") + peer.error());
      return;
    }
  }
  count_items(state, static_cast<int64_t>(work.numbers.size()));
}

// ---- scan passing deleted observations over ------------------------------

bool delete_every_tenth(Workload& work) {
  OpenDataSet set;
  if (g_driver->open(work.name, OPEN_UPDATE, &set) != ST_OK) return false;
  // The count is passed as the upper bound: with 65536 observations the last one deleted is 65530,
  // which makes 6553 deletions.
  const StatusCode status = g_driver->delete_every(&set, kDeleteStep, work.rows.count());
  return g_driver->close(&set) == ST_OK && status == ST_OK;
}

void engine_scan_deleted(benchmark::State& state, int32_t record_length) {
  Workload& work = workload_for(record_length);
  if (!ensure_dataset(state, work)) return;
  // Deletions stay in the file, so they are made once per workload; later entries and repetitions
  // scan the same thinned data set.
  if (!work.deleted && !delete_every_tenth(work)) {
    fail(state, "engine delete");
    return;
  }
  work.deleted = true;
  const int64_t count = work.rows.count();
  // With 65536 observations, 65536 - 6553 = 58983 must be delivered. The integer division rounds
  // down just as the deletion stops at the last full step.
  engine_scan(state, record_length, PASS_DELETED_FORWARD, count - count / kDeleteStep);
}

// ---- flatness: time per observation as the data set grows ----------------

// Member names have at most 8 characters: counts of more than 7 digits are
// named in millions ("F10M").
std::string flat_name(int64_t count) {
  // 100000 gives "F100000" and 10000000, with 8 digits, gives "F10M". The division drops the
  // remainder, so counts above 7 digits must differ in their millions to get names of their own.
  const std::string digits = std::to_string(count);
  return digits.size() <= 7 ? "F" + digits : "F" + std::to_string(count / 1000000) + "M";
}

// Only the appends are timed; open and close are not.
void flat_create(benchmark::State& state, int64_t count) {
  const int32_t record_length = bench_setup().flatness_record_length;
  // All rows are built in memory before the loop, so that making them does not mix with the
  // appends.
  RowImage rows(record_length, count);
  for (auto _ : state) {
    remove_file(g_driver->member_path(flat_name(count)));  // manual timing: not timed
    OpenDataSet set;
    if (g_driver->create(flat_name(count), record_length, &set) != ST_OK) {
      fail(state, "engine create");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const StatusCode status = g_driver->append_rows(&set, rows);
    const auto stop = std::chrono::steady_clock::now();
    // Under UseManualTime the reported time comes only from this call, so every iteration that
    // completes must make it.
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (g_driver->close(&set) != ST_OK || status != ST_OK) {
      fail(state, "engine append");
      return;
    }
  }
  count_items(state, count);
}

// The data set stays open; each pass positions at the first observation.
void flat_scan(benchmark::State& state, int64_t count) {
  OpenDataSet set;
  if (g_driver->open(flat_name(count), OPEN_INPUT, &set) != ST_OK) {
    fail(state, "engine open");
    return;
  }
  uint64_t checksum = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The rewind is needed because the pass before left the set at its end. It lies inside the
    // timed span, and the scan is not tried if it fails.
    const bool ok = g_driver->rewind(&set) == ST_OK && g_driver->scan(&set, 0, &checksum) == count;
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (!ok) {
      fail(state, "engine scan");
      break;
    }
  }
  benchmark::DoNotOptimize(checksum);
  count_items(state, count);
  g_driver->close(&set);
}

void flat_read_number(benchmark::State& state, int64_t count) {
  OpenDataSet set;
  const StatusCode opened = g_driver->open(flat_name(count), OPEN_INPUT, &set);
  if (opened != ST_OK) {
    fail(state, "engine open: status " + std::to_string(opened));
    return;
  }
  // Drawn over the whole range of this count and before the loop. The number of reads is the same
  // for every count, so the times per read can be compared as the data set grows.
  const std::vector<int32_t> numbers = random_numbers(count, bench_setup().flatness_requests);
  uint64_t checksum = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = g_driver->read_numbers(&set, numbers, &checksum) == ST_OK;
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (!ok) {
      fail(state, "engine read by number");
      break;
    }
  }
  benchmark::DoNotOptimize(checksum);
  count_items(state, static_cast<int64_t>(numbers.size()));
  g_driver->close(&set);
  remove_file(g_driver->member_path(flat_name(count)));  // the last case of this count
}

using Case = void (*)(benchmark::State&, int32_t);

// The lambda captures by value because it runs long after this function has returned. Wall-clock
// time is used so that waiting for the disk counts, which CPU time would leave out.
void add_case(const std::string& operation, const std::string& contender, int32_t length,
              Case run) {
  benchmark::RegisterBenchmark(case_name(operation, contender, length).c_str(),
                               [run, length](benchmark::State& state) { run(state, length); })
      ->Repetitions(bench_setup().repetitions)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

using FlatCase = void (*)(benchmark::State&, int64_t);

// Passes enough for about 10^7 observations in all, at most 1000: each
// create pass also opens and closes, which the manual timing leaves out.
void add_flat_case(const std::string& operation, int64_t count, FlatCase run) {
  // A count of 1000 would give 10000 passes and is cut to 1000; 100000 gives 100, and 10000000
  // gives 1. Above that the division yields 0, which the lower bound raises to 1.
  const int64_t passes = std::clamp<int64_t>(10000000 / count, 1, 1000);
  benchmark::RegisterBenchmark(case_name(operation, "engine", count).c_str(),
                               [run, count](benchmark::State& state) { run(state, count); })
      ->UseManualTime()
      ->Iterations(passes)
      ->Unit(benchmark::kMicrosecond);
}

// The order matters, since Google Benchmark by default runs cases as they are registered. Keeping
// one length together avoids rebuilding the workload for each case, and scan-deleted must stay
// last: the full scan expects every observation to be live.
void register_record_length(int32_t length) {
  add_case("create", "floor", length, floor_create);
  add_case("create", "engine", length, engine_create);
  add_case("create", "sqlite", length, sqlite_create);
  add_case("scan", "floor", length, floor_scan);
  add_case("scan", "engine", length, engine_full_scan);
  add_case("scan", "sqlite", length, sqlite_scan);
  add_case("read-number", "floor", length, floor_random_read);
  add_case("read-number", "engine", length,
           [](benchmark::State& state, int32_t n) { engine_random_read(state, n, false); });
  add_case("read-locator", "engine", length,
           [](benchmark::State& state, int32_t n) { engine_random_read(state, n, true); });
  add_case("read-number", "sqlite", length, sqlite_random_read);
  add_case("rewrite", "floor", length, floor_rewrite);
  add_case("rewrite", "engine", length, engine_rewrite);
  add_case("rewrite", "sqlite", length, sqlite_rewrite);
  add_case("scan-deleted", "engine", length, engine_scan_deleted);
}

}  // namespace

void register_cases(EngineDriver* driver) {
  g_driver = driver;
  const BenchSetup& setup = bench_setup();
  for (int32_t length : setup.record_lengths) register_record_length(length);
  // For each count, flat_create leaves the data set that the next two cases open, and
  // flat_read_number removes it, so these three must keep their order.
  for (int64_t count : setup.flatness_counts) {
    add_flat_case("flat-create", count, flat_create);
    add_flat_case("flat-scan", count, flat_scan);
    add_flat_case("flat-read-number", count, flat_read_number);
  }
}

// Needed once after the run, because workload_for cleans up only when another record length
// follows.
void release_workloads() {
  remove_workload_files();
  g_workload.reset();
}
