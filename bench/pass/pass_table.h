// The table of zuvpass: every case of every record length in a child
// process of its own, in the order that leaves each case the files it needs
// (creates first, rewrites last), and the comparison printed from their
// figures: engine/floor (a ratio above 1 is a broken floor) and engine/peer,
// for the first pass and for the best of the passes.
#ifndef ZUVIO602_BENCH_PASS_PASS_TABLE_H
#define ZUVIO602_BENCH_PASS_PASS_TABLE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/pass/pass_cases.h"

struct TableSetup {
  std::vector<int32_t> record_lengths = {16, 64, 256, 1024, 4096};
  int64_t bytes_per_dataset = 64LL << 20;
  int64_t random_requests = 1 << 18;  // at most one per observation
  int32_t passes = 3;
  std::string engine_library;
  std::string markdown_path;
  std::string csv_path;
};

// The case of one record length with the setup's sizes (operation,
// contender and directory still to be filled in).
PassCase case_of(const TableSetup& setup, int32_t record_length);

// The one line a case child prints, and its reading.
void print_figures_line(FILE* out, const PassFigures& figures);
bool read_figures_line(const char* line, PassFigures* figures);

// Runs every case with `directory` for the files; 0 when all ran.
int run_table(const TableSetup& setup, const std::string& directory);

#endif
