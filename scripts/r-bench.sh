#!/usr/bin/env bash
# Builds the 64-bit configuration's R package and runs the R benchmark
# (bench/r_bench.R): reading and writing 10^6 rows of 8 columns against
# base R's read.csv/write.csv and data.table's fread/fwrite.
# Usage: scripts/r-bench.sh [r_bench.R arguments, e.g. --rows 100000]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZUV_BENCH_BUILD:-build/x64}
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset x64 -B "$build" >/dev/null
fi
cmake --build "$build" --target zuvio602_r_package
R_LIBS="$build/r/library" Rscript --vanilla bench/r_bench.R "$@"
