// What every fuzz target shares: one host session for the whole process, a
// scratch library directory, and the rule that an input may leave nothing
// behind (a live block or an open handle after the input is done aborts the
// run, so that libFuzzer keeps the input as a crash).
#ifndef ZUVIO602_FUZZ_FUZZ_SESSION_H
#define ZUVIO602_FUZZ_FUZZ_SESSION_H

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "testing/scratch_directory.h"
#include "testing/strict_host.h"
#include "testing/table_client.h"

namespace fuzz {

// The clock and key under which the seed corpus was written, so that seeds
// pass the header validation (see make_seed_corpus.cc).
constexpr double kSeedClock = 1.7e9;

inline std::string scratch_directory(const char* what) {
  return zuvtest::make_scratch_directory(std::string("zuvfuzz-") + what);
}

inline void remove_directory(const std::string& dir) {
  zuvtest::remove_scratch_directory(dir);
}

// A target's state, made at the first input and kept for the whole process;
// its scratch directory `dir` is removed at exit.
template <typename Target>
Target& persistent_target() {
  static Target* instance = nullptr;
  if (instance == nullptr) {
    instance = new Target();
    atexit([] { remove_directory(instance->dir); });
  }
  return *instance;
}

// What the host kit holds between inputs: the libref nodes and their paths.
struct Baseline {
  int64_t file_blocks = 0;
  int64_t data_blocks = 0;
  int32_t files = 0;
  int32_t directories = 0;

  static Baseline of(ZuvHost* host) {
    return {zuvhost_live_blocks(host, ZUV_FILE_ALLOCATOR),
            zuvhost_live_blocks(host, ZUV_DATA_ALLOCATOR), zuvhost_open_files(host),
            zuvhost_open_directories(host)};
  }
  bool operator==(const Baseline&) const = default;
};

inline void require_nothing_left(ZuvHost* host, const Baseline& baseline, const char* after) {
  const Baseline now = Baseline::of(host);
  if (now == baseline) return;
  fprintf(stderr,
          "after %s the host kit holds %lld/%lld file/data blocks and %d/%d file/directory "
          "handles, not %lld/%lld and %d/%d\n",
          after, static_cast<long long>(now.file_blocks), static_cast<long long>(now.data_blocks),
          now.files, now.directories, static_cast<long long>(baseline.file_blocks),
          static_cast<long long>(baseline.data_blocks), baseline.files, baseline.directories);
  abort();
}

// Aborts with a message: libFuzzer then saves the input.
[[noreturn]] inline void wrong(const char* what) {
  fprintf(stderr, "wrong: %s\n", what);
  abort();
}

// The strict host (testing/strict_host.h) under a target's session, confined
// to the target's scratch directory, and the check of every slot call made
// through the session: a write through a handle without a writable mode, a
// file named outside the directory, or ST_OK from a call during which a host
// read or write failed is a finding.
class StrictCalls final : public zuvhost::CallCheck {
 public:
  StrictCalls(zuvhost::EngineClient& session, const std::string& dir)
      : session_(session), strict_(session.host(), dir) {
    session_.set_call_check(this);
  }
  ~StrictCalls() { session_.set_call_check(nullptr); }

  void before(int /*slot*/) override { strict_.clear_failed_transfers(); }
  void after(int slot, StatusCode status) override {
    const zuvhost::StrictFindings& found = strict_.findings();
    if (trace_) {
      fprintf(stderr, "slot %d: 0x%08x, %lld failed transfers\n", slot, status,
              static_cast<long long>(found.failed_transfers));
    }
    if (found.writes_without_write_mode != 0) {
      finding(slot, status, "wrote through a handle opened for reading or with no mode");
    }
    if (found.outside_paths != 0) finding(slot, status, "named a file outside the library");
    if (status == ST_OK && found.failed_transfers != 0) {
      finding(slot, status, "returned ST_OK although a host read or write failed");
    }
  }

 private:
  [[noreturn]] static void finding(int slot, StatusCode status, const char* what) {
    fprintf(stderr, "wrong: slot %d (status 0x%08x) %s\n", slot, status, what);
    abort();
  }

  zuvhost::EngineClient& session_;
  zuvhost::StrictHost strict_;
  const bool trace_ = getenv("ZUV_FUZZ_TRACE") != nullptr;  // each slot call on stderr
};

}  // namespace fuzz

#endif
