// The cases of zuvpass.  Files are named after the record length, so that a
// create case leaves the file that the later cases of its contender read.
// Create, scan and rewrite passes include opening and closing the store;
// random reads open it once before the passes.
#include "bench/pass/pass_cases.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "bench/engine_driver.h"
#include "bench/floor_io.h"
#include "bench/row_image.h"
#ifdef ZUV_BENCH_PEERS
#include "bench/leveldb_peer.h"
#include "bench/lmdb_peer.h"
#include "bench/sqlite_peer.h"
#endif

namespace {

using Pass = std::function<bool()>;
using Prepare = std::function<bool()>;

// Turns a PassCase into timed passes. run_pass_case() picks the engine, a floor or a peer; each
// prepares rows, numbers or offsets untimed and gives time_passes() closures, so that only the
// work inside the pass closure is measured. The resident operation takes memory samples instead of
// times. Random floors have no file of their own: they use the engine's data set, so the engine's
// create case must have run with the same record length and count.
std::string stem(const PassCase& spec) {
  return spec.directory + "/R" + std::to_string(spec.record_length);
}

std::string dataset_name(const PassCase& spec) {
  return "R" + std::to_string(spec.record_length);
}

void remove_path(const std::string& path) {
  // The error code overload reports failures here instead of throwing, and they are dropped. A
  // path that does not exist is no error, so the first pass needs no special case; directories go
  // with their contents.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Times `passes` runs of `pass`, each after its untimed `prepare`.
bool time_passes(const PassCase& spec, const Prepare& prepare, const Pass& pass,
                 PassFigures* figures, std::string* error) {
  for (int32_t i = 0; i < spec.passes; ++i) {
    // A null prepare converts to an empty function, which means there is nothing to do before a
    // pass.
    if (prepare && !prepare()) {
      *error = "preparing a pass failed";
      return false;
    }
    // Callgrind counts only the pass, not the preparation. The clock is read inside the switched
    // region, so turning instrumentation on and off is not part of the time.
    CALLGRIND_START_INSTRUMENTATION;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = pass();
    const auto stop = std::chrono::steady_clock::now();
    CALLGRIND_STOP_INSTRUMENTATION;
    if (!ok) {
      // Keeps a more precise message that the pass has already set.
      if (error->empty()) *error = "a pass failed";
      return false;
    }
    const double seconds = std::chrono::duration<double>(stop - start).count();
    // The first pass sets the starting value, later ones can only lower it. Passes of 5, 3 and 4
    // seconds give a best of 3 and a first of 5.
    if (i == 0 || seconds < figures->best_seconds) figures->best_seconds = seconds;
    if (i == 0) figures->first_seconds = seconds;
  }
  return true;
}

// The file offsets of the random observations in the engine's data set.
bool engine_file_offsets(const PassCase& spec, const std::string& path,
                         const std::vector<int32_t>& numbers, std::vector<int64_t>* offsets) {
  std::error_code failed;
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path, failed));
  if (failed) return false;
  // Takes the observations as one unbroken run at the end of the file, with everything before them
  // as header. A file of 108,192 bytes with 1000 observations of 100 bytes gives 8,192, and number
  // 3 lies at 8,392. Bytes after the last observation would shift every offset.
  const int64_t first = size - spec.count * spec.record_length;
  for (int32_t n : numbers) offsets->push_back(first + (n - 1) * int64_t{spec.record_length});
  return true;
}

int64_t resident_bytes() {
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long pages_total = 0, pages_resident = 0;
  const bool read = fscanf(statm, "%ld %ld", &pages_total, &pages_resident) == 2;
  fclose(statm);
  // The second field counts resident pages, taken as 4096 bytes each; -1 stands for a figure that
  // could not be read.
  return read ? pages_resident * 4096L : -1;
}

// ---- the engine ------------------------------------------------------------

// What a host holds with one data set open, nothing else allocated first.
bool engine_resident(const PassCase& spec, EngineDriver* driver, PassFigures* figures) {
  OpenDataSet set;
  if (driver->open(dataset_name(spec), OPEN_INPUT, &set) != ST_OK) return false;
  uint64_t checksum = 0;
  // The samples build on each other, each taken after one more kind of access in the same process,
  // so changing their order changes what they mean.
  figures->resident_open = resident_bytes();
  // Numbers start at 1, so the middle of 5 observations is 3 and that of 4 is 2.
  const std::vector<int32_t> middle = {static_cast<int32_t>((spec.count + 1) / 2)};
  bool ok = driver->read_numbers(&set, middle, &checksum) == ST_OK;
  figures->resident_halfway = resident_bytes();
  // The read above has moved the position, so the scan must rewind to deliver every observation.
  // After a failure the remaining steps are skipped, though the samples are still taken.
  ok = ok && driver->rewind(&set) == ST_OK && driver->scan(&set, 0, &checksum) == spec.count;
  figures->resident_scanned = resident_bytes();
  ok = ok && driver->read_numbers(&set, random_numbers(spec.count, spec.count), &checksum) == ST_OK;
  figures->resident_random = resident_bytes();
  // Close stands first so that it runs even when a step has failed.
  return driver->close(&set) == ST_OK && ok;
}

bool engine_case(const PassCase& spec, PassFigures* figures, std::string* error) {
  EngineDriver driver;
  if (!driver.start(spec.engine_library, spec.directory, error)) return false;
  const std::string name = dataset_name(spec);
  const int32_t length = spec.record_length;
  uint64_t checksum = 0;
  if (spec.operation == "create") {
    RowImage rows(length, spec.count);
    // Removes the member of the pass before, so that each pass creates the data set afresh; the
    // rows are built once, outside the timing.
    auto prepare = [&] {
      remove_path(driver.member_path(name));
      return true;
    };
    return time_passes(
        spec, prepare,
        [&] {
          OpenDataSet set;
          if (driver.create(name, length, &set) != ST_OK) return false;
          const StatusCode appended = driver.append_rows(&set, rows);
          // The append status is kept until after the close, so a failed append still closes the
          // data set.
          return driver.close(&set) == ST_OK && appended == ST_OK;
        },
        figures, error);
  }
  if (spec.operation == "scan") {
    return time_passes(
        spec, nullptr,
        [&] {
          OpenDataSet set;
          if (driver.open(name, OPEN_INPUT, &set) != ST_OK) return false;
          const int64_t delivered = driver.scan(&set, 0, &checksum);
          // A scan that ends in an error returns -1, which never equals the count, so one
          // comparison covers errors and missing rows.
          return driver.close(&set) == ST_OK && delivered == spec.count;
        },
        figures, error);
  }
  if (spec.operation == "resident") return engine_resident(spec, &driver, figures);
  const std::vector<int32_t> numbers = random_numbers(spec.count, spec.requests);
  if (spec.operation == "rewrite") {
    return time_passes(
        spec, nullptr,
        [&] {
          OpenDataSet set;
          if (driver.open(name, OPEN_UPDATE, &set) != ST_OK) return false;
          const StatusCode status = driver.rewrite_numbers(&set, numbers);
          return driver.close(&set) == ST_OK && status == ST_OK;
        },
        figures, error);
  }
  OpenDataSet set;
  if (driver.open(name, OPEN_INPUT, &set) != ST_OK) {
    *error = "engine open";
    return false;
  }
  // Stays false for an operation that neither branch below knows, so such a case fails.
  bool ok = false;
  if (spec.operation == "read-number") {
    ok = time_passes(
        spec, nullptr, [&] { return driver.read_numbers(&set, numbers, &checksum) == ST_OK; },
        figures, error);
  } else if (spec.operation == "read-locator") {
    std::vector<int32_t> offsets;
    // The locators are collected before the passes start, so their cost is not timed; && skips the
    // passes when that fails.
    ok = driver.offsets_of(&set, numbers, &offsets) == ST_OK &&
         time_passes(
             spec, nullptr, [&] { return driver.read_locators(&set, offsets, &checksum) == ST_OK; },
             figures, error);
  }
  return driver.close(&set) == ST_OK && ok;
}

// ---- the floors -------------------------------------------------------------

bool is_random(const std::string& operation) {
  return operation == "read-number" || operation == "read-locator" || operation == "rewrite";
}

// The random floors on a copy of the engine's data set in memory.
bool memory_floor_case(const PassCase& spec, const std::string& dataset,
                       const std::vector<int64_t>& offsets, PassFigures* figures,
                       std::string* error) {
  std::vector<uint8_t> image;
  // Loaded once for all passes. Rewrites change this copy only, and the file keeps its bytes.
  if (!floor_load_image(dataset, &image)) {
    *error = "cannot read the engine's data set";
    return false;
  }
  const int32_t length = spec.record_length;
  uint64_t checksum = 0;
  return time_passes(
      spec, nullptr,
      [&] {
        if (spec.operation == "rewrite") {
          floor_memory_rewrites(&image, offsets, length);
        } else {
          floor_memory_reads(image, offsets, length, &checksum);
        }
        return true;
      },
      figures, error);
}

// The floor of the operation ("floor"), or its random floor in memory ("memory").
bool floor_case(const PassCase& spec, PassFigures* figures, std::string* error) {
  if (spec.contender == "memory" && !is_random(spec.operation)) {
    *error = "the floor in memory is a floor of random work only";
    return false;
  }
  floor_warm_up();
  const std::string path = stem(spec) + "-floor.bin";
  const int32_t length = spec.record_length;
  uint64_t checksum = 0;
  if (spec.operation == "create") {
    RowImage rows(length, spec.count);
    return time_passes(
        spec,
        [&] {
          remove_path(path);
          return true;
        },
        [&] { return floor_write(path, rows); }, figures, error);
  }
  if (spec.operation == "scan") {
    return time_passes(
        spec, nullptr, [&] { return floor_read(path, length, &checksum); }, figures, error);
  }
  // Random work goes to the engine's own data set, at the engine's observations.
  EngineDriver driver;
  if (!driver.start(spec.engine_library, spec.directory, error)) return false;
  const std::string dataset = driver.member_path(dataset_name(spec));
  std::vector<int64_t> offsets;
  if (!engine_file_offsets(spec, dataset, random_numbers(spec.count, spec.requests), &offsets)) {
    *error = "no engine data set to work on";
    return false;
  }
  if (spec.contender == "memory") return memory_floor_case(spec, dataset, offsets, figures, error);
  if (spec.operation == "rewrite") {
    return time_passes(
        spec, nullptr, [&] { return floor_random_rewrites(dataset, offsets, length); }, figures,
        error);
  }
  return time_passes(
      spec, nullptr, [&] { return floor_random_reads(dataset, offsets, length, &checksum); },
      figures, error);
}

// ---- the peers ----------------------------------------------------------------

#ifdef ZUV_BENCH_PEERS
// Room in LMDB's map for the rows, their copies while a rewrite transaction
// is open, and the tree; a value too long for a leaf takes whole overflow pages.
int64_t lmdb_map_bytes(const PassCase& spec) {
  const int64_t length = spec.record_length;
  const int64_t per_row = length < 2000 ? length + 64 : (length + 16 + 4095) / 4096 * 4096;
  return 3 * spec.count * per_row + (64 << 20);
}

struct PeerKind {
  const char* contender;
  const char* suffix;
  std::function<std::unique_ptr<Peer>(const PassCase&)> make;
  // Why the store cannot hold the case's data set in this build, or null.
  const char* (*cannot_hold)(const PassCase&);
};

const char* holds_any(const PassCase&) {
  return nullptr;
}

const PeerKind kPeers[] = {
    {"sqlite", ".sqlite", [](const PassCase&) { return std::make_unique<SqlitePeer>(); },
     holds_any},
    {"lmdb", ".lmdb",
     [](const PassCase& spec) { return std::make_unique<LmdbPeer>(lmdb_map_bytes(spec)); },
     [](const PassCase& spec) -> const char* {
       // The whole store is mapped into the process.
       const bool fits = lmdb_map_bytes(spec) <= static_cast<int64_t>(SIZE_MAX / 2);
       return fits ? nullptr : "its map does not fit in the address space";
     }},
    {"leveldb", ".leveldb", [](const PassCase&) { return std::make_unique<LeveldbPeer>(); },
     holds_any},
};

bool peer_case(const PeerKind& kind, const PassCase& spec, PassFigures* figures,
               std::string* error) {
  if (const char* why = kind.cannot_hold(spec)) {
    figures->unsupported = why;
    return true;
  }
  const std::string path = stem(spec) + kind.suffix;
  std::unique_ptr<Peer> peer = kind.make(spec);
  uint64_t checksum = 0;
  auto failed = [&](const char* what) {
    *error = std::string(kind.contender) + " " + what + ": " + peer->error();
    return false;
  };
  if (spec.operation == "create") {
    RowImage rows(spec.record_length, spec.count);
    auto prepare = [&] {
      peer = kind.make(spec);  // closes the store of the pass before
      remove_path(path);
      return true;
    };
    if (!time_passes(
            spec, prepare,
            [&] {
              const bool ok = peer->open(path) && peer->insert_rows(rows);
              if (!ok) return failed("insert");
              peer = kind.make(spec);
              return true;
            },
            figures, error)) {
      return false;
    }
    // LevelDB is read compacted, untimed.
    if (auto* leveldb = dynamic_cast<LeveldbPeer*>(peer.get())) {
      if (!leveldb->open(path)) return failed("open");
      leveldb->compact();
    }
    return true;
  }
  if (spec.operation == "scan") {
    return time_passes(
        spec, nullptr,
        [&] {
          peer = kind.make(spec);
          if (!peer->open(path)) return failed("open");
          if (peer->scan(&checksum) != spec.count) return failed("scan");
          peer = kind.make(spec);
          return true;
        },
        figures, error);
  }
  const std::vector<int32_t> numbers = random_numbers(spec.count, spec.requests);
  if (spec.operation == "rewrite") {
    return time_passes(
        spec, nullptr,
        [&] {
          peer = kind.make(spec);
          if (!peer->open(path) || !peer->updates(numbers)) return failed("update");
          peer = kind.make(spec);
          return true;
        },
        figures, error);
  }
  if (!peer->open(path)) return failed("open");
  return time_passes(
      spec, nullptr, [&] { return peer->lookups(numbers, &checksum) || failed("lookup"); }, figures,
      error);
}
#endif

}  // namespace

const std::vector<std::string>& pass_contenders() {
  // The names must match those that run_pass_case() compares with, including the contender fields
  // of kPeers.
  static const std::vector<std::string> contenders = {
      "floor",  "memory", "engine",
#ifdef ZUV_BENCH_PEERS
      "sqlite", "lmdb",   "leveldb",
#endif
  };
  return contenders;
}

namespace {

// Whether `path` is one of the files that the case's contender reads: the
// engine's data set (which the random floors work on too), the floor's
// file of its scan, or a peer's store (LevelDB's is a directory).
bool is_store_of(const PassCase& spec, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::string length_stem = dataset_name(spec);
  auto under = [&](const char* suffix) { return path.string().rfind(stem(spec) + suffix, 0) == 0; };
  if (spec.contender == "sqlite") return under(".sqlite");
  if (spec.contender == "lmdb") return under(".lmdb");
  if (spec.contender == "leveldb") return under(".leveldb/");
  if (spec.contender == "floor" && !is_random(spec.operation)) return under("-floor.bin");
  // A member's file: its name, any case, and an extension of three letters.
  const std::string prefix = length_stem + ".";
  return name.size() == prefix.size() + 3 &&
         strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0;
}

void read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::vector<char> chunk(1 << 20);
  while (::read(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

// Every case starts from the same state of the OS, whatever the cases
// before it did: nothing they wrote still waits for the OS to write it
// (which it would do while this case runs, on the same processors and
// disk), and the files this case reads are in the OS's cache (the cases
// before it wrote other stores, which may have pushed them out).  Untimed.
void settle_the_os(const PassCase& spec) {
  sync();
  if (spec.operation == "create") return;
  std::error_code failed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(spec.directory, failed)) {
    if (entry.is_regular_file(failed) && is_store_of(spec, entry.path())) {
      read_whole_file(entry.path().string());
    }
  }
}

}  // namespace

bool run_pass_case(const PassCase& spec, PassFigures* figures, std::string* error) {
  figures->items = is_random(spec.operation) ? spec.requests : spec.count;
  settle_the_os(spec);
  if (spec.contender == "engine") return engine_case(spec, figures, error);
  if (spec.contender == "floor" || spec.contender == "memory") {
    return floor_case(spec, figures, error);
  }
#ifdef ZUV_BENCH_PEERS
  for (const PeerKind& kind : kPeers) {
    if (spec.contender == kind.contender) return peer_case(kind, spec, figures, error);
  }
#endif
  *error = "no contender " + spec.contender;
  return false;
}
