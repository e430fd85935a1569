// The line that heads every table the benchmark programs write: which build
// ran (pointer size, build directory, build type, compiler), on which
// machine (processor, the processors this run may use of those there are,
// memory, kernel) and when, so that a table read later says where its
// figures come from.
#ifndef ZUVIO602_BENCH_RUN_CAPTION_H
#define ZUVIO602_BENCH_RUN_CAPTION_H

#include <string>

// "64-bit build x64 (RelWithDebInfo, g++ 12.2.0) on AMD EPYC ..., 2 of 15
// processors, 23.5 GiB, Linux 6.1.0, 2026-12-20 19:30 UTC"
std::string run_caption();

#endif
