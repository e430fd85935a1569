#!/usr/bin/env bash
# Builds the 64-bit and the 32-bit configuration and runs the benchmarks:
# zuvbench (64-bit: the engine beside the floors and SQLite, host calls,
# memory, flatness) and zuvpass in both builds (every case in a fresh
# process, the first pass beside the best, beside the floors, SQLite, LMDB
# and LevelDB).  Writes docs/performance*.csv and .md, the plot
# docs/performance.png, and prints the machine it ran on.
# Usage: scripts/bench.sh [--quick] [zuvbench arguments]   (ZUV_BENCH_QUICK=1 too)
set -euo pipefail
cd "$(dirname "$0")/.."
build64=${ZUV_BENCH_BUILD:-build/x64}
build32=${ZUV_BENCH_BUILD32:-build/x86}
[ -f "$build64/build.ninja" ] || cmake --preset x64 -B "$build64" >/dev/null
[ -f "$build32/build.ninja" ] || cmake --preset x86 -B "$build32" >/dev/null
cmake --build "$build64" --target zuvbench zuvpass
cmake --build "$build32" --target zuvpass
pass_size=(--mib=64)
if [ "${1:-}" = "--quick" ] || [ -n "${ZUV_BENCH_QUICK:-}" ] && [ "${ZUV_BENCH_QUICK:-}" != "0" ]; then
  pass_size=(--mib=4 --passes=1)
fi
echo "=== machine ==="
echo "processors: $(nproc)"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "kernel: $(uname -sr)"
"$build64/zuvbench" --csv=docs/performance.csv --markdown=docs/performance-table.md "$@"
for bits in 64 32; do
  build=$build64
  [ "$bits" = 32 ] && build=$build32
  "$build/zuvpass" "${pass_size[@]}" --csv="docs/performance-pass-$bits.csv" \
    --markdown="docs/performance-pass-$bits.md"
done
gnuplot -e "csv='docs/performance-pass-64.csv'; csv32='docs/performance-pass-32.csv'; png='docs/performance.png'" bench/plot.gp
echo "wrote docs/performance*.csv, docs/performance*.md and docs/performance.png"
