// One case of zuvpass: one kind of work by one contender at one record
// length, run for a number of passes in this process.  The first pass is
// what a fresh process gets (a user's export is one pass in a fresh
// process); the best of the passes is what a warmed-up one gets.
#ifndef ZUVIO602_BENCH_PASS_PASS_CASES_H
#define ZUVIO602_BENCH_PASS_PASS_CASES_H

#include <stdint.h>

#include <string>
#include <vector>

struct PassCase {
  std::string operation;  // create, scan, read-number, read-locator, rewrite, resident
  std::string contender;  // engine, floor, memory (random floors), sqlite, lmdb, leveldb
  int32_t record_length = 0;
  int64_t count = 0;     // observations of the data set
  int64_t requests = 0;  // of a random-access pass
  int32_t passes = 1;
  std::string directory;  // where every contender keeps its files
  std::string engine_library;
};

struct PassFigures {
  double first_seconds = 0;
  double best_seconds = 0;
  int64_t items = 0;  // observations per pass
  // The resident case: the process's resident bytes with the data set just
  // opened, after reading its middle observation, after a whole scan, and
  // after reading every observation once more in a random order (which
  // fills the host kit's block cache up to its bound).
  int64_t resident_open = 0;
  int64_t resident_halfway = 0;
  int64_t resident_scanned = 0;
  int64_t resident_random = 0;
  // Set when the contender cannot hold the data set in this build (LMDB's
  // map of a large one in a 32-bit process): why, and no figures.
  std::string unsupported;
};

// The contenders built into this program (the peers only where their
// libraries were found).
const std::vector<std::string>& pass_contenders();

// Runs the case; false with a message when something failed.  Each pass is
// bracketed by callgrind's instrumentation switch, so that a run under
// `valgrind --tool=callgrind --collect-atstart=no` counts the passes only.
bool run_pass_case(const PassCase& spec, PassFigures* figures, std::string* error);

#endif
