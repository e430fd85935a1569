// The benchmark cases, registered with Google Benchmark in the order they
// must run: for each record length the floor, the engine and SQLite create
// their files, then scan, read at random and rewrite them; last come the
// engine's flatness cases over growing data sets.
#ifndef ZUVIO602_BENCH_CASES_H
#define ZUVIO602_BENCH_CASES_H

#include "bench/engine_driver.h"

// REQUIRES: the driver is started and outlives the run.
void register_cases(EngineDriver* driver);
// Removes the files of the last workload.
void release_workloads();

#endif
