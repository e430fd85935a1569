// zuvbench: the engine beside the floors and SQLite, in one run.
// Usage: zuvbench [--quick] [--csv=PATH] [--markdown=PATH] [--engine=PATH] [--mib=N]
//                 [--lengths=16,64,...] [--repetitions=N] [Google Benchmark flags]
// ZUV_BENCH_QUICK=1 in the environment is the same as --quick.  All files
// live in a fresh directory under $TMPDIR (or /tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "bench/bench_setup.h"
#include "bench/cases.h"
#include "bench/command_line.h"
#include "bench/engine_driver.h"
#include "bench/floor_io.h"
#include "bench/result_book.h"
#include "bench/run_caption.h"

namespace {

// Runs the whole benchmark from command line to report. The environment and the arguments fill one
// global setup, which the cases read through bench_setup(), so it must be complete before they are
// registered. The engine driver lives in an inner block: the cases are registered and run there,
// and their results collect in a book declared outside it. The temporary directory is removed
// after that block, and the tables and optional files are then written from the book.
BenchSetup g_setup;

void make_quick(BenchSetup* setup) {
  setup->quick = true;
  setup->bytes_per_dataset = 4LL << 20;
  // With 4 MiB, a record length of 64 gives 65536 observations and all 16384 requests are made; a
  // length of 4096 gives 1024 observations, which then cap the requests.
  setup->random_requests = 1 << 14;
  setup->flatness_counts = {1000, 10000, 100000};
  setup->flatness_requests = 10000;
  setup->repetitions = 1;
}

bool parse_arguments(int argc, char** argv, BenchSetup* setup) {
  const char* quick = getenv("ZUV_BENCH_QUICK");
  // An empty value and "0" count as not set. The environment is applied before the arguments, so
  // --mib can still change one quick value.
  if (quick != nullptr && strcmp(quick, "0") != 0 && *quick != 0) make_quick(setup);
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (strcmp(argv[i], "--quick") == 0) {
      // Arguments apply from left to right: --quick after --mib=64 puts the size back to 4 MiB,
      // while --mib=64 after --quick keeps 64.
      make_quick(setup);
    } else if (starts_with(argv[i], "--csv=", &value)) {
      setup->csv_path = value;
    } else if (starts_with(argv[i], "--markdown=", &value)) {
      setup->markdown_path = value;
    } else if (starts_with(argv[i], "--engine=", &value)) {
      setup->engine_library = value;
    } else if (starts_with(argv[i], "--mib=", &value)) {
      setup->bytes_per_dataset = atoll(value) << 20;
    } else if (starts_with(argv[i], "--repetitions=", &value)) {
      setup->repetitions = atoi(value) > 0 ? atoi(value) : 1;
    } else if (starts_with(argv[i], "--lengths=", &value)) {
      setup->record_lengths = parse_lengths(value);
    } else {
      fprintf(stderr, "zuvbench: unknown argument %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

const BenchSetup& bench_setup() {
  return g_setup;
}

int main(int argc, char** argv) {
  // Takes Google Benchmark's own flags out of argv; left in, they would be unknown arguments to
  // parse_arguments.
  benchmark::Initialize(&argc, argv);
  g_setup.engine_library = ZUV_ENGINE_LIBRARY;
  if (!parse_arguments(argc, argv, &g_setup)) return 2;
  g_setup.work_dir = make_work_dir("zuvbench");
  if (g_setup.work_dir.empty()) {
    fprintf(stderr, "zuvbench: cannot create a temporary directory\n");
    return 1;
  }
  int exit_code = 0;
  ResultBook book;
  {
    EngineDriver driver;
    std::string error;
    if (!driver.start(g_setup.engine_library, g_setup.work_dir, &error)) {
      fprintf(stderr, "zuvbench: %s\n", error.c_str());
      exit_code = 1;
    } else {
      printf("zuvbench: %lld MiB per data set%s, files in %s\n",
             static_cast<long long>(g_setup.bytes_per_dataset >> 20),
             g_setup.quick ? " (quick)" : "", g_setup.work_dir.c_str());
      floor_warm_up();
      register_cases(&driver);
      CollectingReporter reporter(&book);
      benchmark::RunSpecifiedBenchmarks(&reporter);
      // No later workload replaces the last one, so its files and rows are released here.
      release_workloads();
    }
  }
  std::error_code ignored;
  // The error_code overload does not throw on a failed removal, so the results are still printed.
  std::filesystem::remove_all(g_setup.work_dir, ignored);
  if (exit_code != 0) return exit_code;
  book.print_table(stdout, g_setup.record_lengths);
  book.print_flatness(stdout, g_setup.flatness_record_length, g_setup.flatness_counts);
  if (!g_setup.csv_path.empty() && !book.write_csv(g_setup.csv_path, g_setup.record_lengths)) {
    fprintf(stderr, "zuvbench: cannot write %s\n", g_setup.csv_path.c_str());
    return 1;
  }
  const std::string heading =
      "`zuvbench`, " + run_caption() + "; " + std::to_string(g_setup.bytes_per_dataset >> 20) +
      " MiB per data set, the fastest of " + std::to_string(g_setup.repetitions) + " repetitions.";
  if (!g_setup.markdown_path.empty() &&
      !book.write_markdown(g_setup.markdown_path, heading, g_setup.record_lengths,
                           g_setup.flatness_record_length, g_setup.flatness_counts)) {
    fprintf(stderr, "zuvbench: cannot write %s\n", g_setup.markdown_path.c_str());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
