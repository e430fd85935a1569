// What one run of the benchmark measures and where it works: the record
// lengths, the size of every data set, the number of random requests, the
// engine library to load and the temporary directory that holds all files.
// A quick run uses small data sets so that the whole program smoke-runs fast.
#ifndef ZUVIO602_BENCH_BENCH_SETUP_H
#define ZUVIO602_BENCH_BENCH_SETUP_H

#include <stdint.h>

#include <string>
#include <vector>

struct BenchSetup {
  std::vector<int32_t> record_lengths = {16, 64, 256, 1024, 4096};
  int64_t bytes_per_dataset = 256LL << 20;  // observations of each data set
  int64_t random_requests = 1 << 18;        // at most, per random-access case
  int32_t repetitions = 3;                  // of each case; the fastest counts
  std::vector<int64_t> flatness_counts = {1000, 100000, 10000000};
  int32_t flatness_record_length = 64;
  int64_t flatness_requests = 100000;  // random reads at each flatness count
  std::string engine_library;
  std::string work_dir;  // created by the program, removed at its end
  std::string csv_path;
  std::string markdown_path;
  bool quick = false;

  int64_t observations_for(int32_t record_length) const {
    return bytes_per_dataset / record_length;
  }
  int64_t random_requests_for(int32_t record_length) const {
    const int64_t count = observations_for(record_length);
    return count < random_requests ? count : random_requests;
  }
};

// The setup every case reads; filled by main before the cases are registered.
const BenchSetup& bench_setup();

#endif
