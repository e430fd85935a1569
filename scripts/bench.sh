#!/usr/bin/env bash
# Builds the 64-bit configuration and runs the benchmark: the engine beside
# the physical limit and SQLite.  Writes docs/performance.csv and the plot
# docs/performance.png, and prints the machine it ran on.
# Usage: scripts/bench.sh [--quick] [zuvbench arguments]   (ZUV_BENCH_QUICK=1 too)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZUV_BENCH_BUILD:-build/x64}
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset x64 -B "$build" >/dev/null
fi
cmake --build "$build" --target zuvbench
echo "=== machine ==="
echo "processors: $(nproc)"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "kernel: $(uname -sr)"
"$build/zuvbench" --csv=docs/performance.csv --markdown=docs/performance-table.md "$@"
gnuplot -e "csv='docs/performance.csv'; png='docs/performance.png'" bench/plot.gp
echo "wrote docs/performance.csv, docs/performance-table.md and docs/performance.png"
