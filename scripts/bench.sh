#!/usr/bin/env bash
# Builds the 64-bit and the 32-bit configuration and runs the benchmarks:
# zuvbench (64-bit: the engine beside the floors and SQLite, host calls,
# memory, flatness), zuvpass in both builds (every case in a fresh process,
# the first pass beside the best, beside the floors, SQLite, LMDB and
# LevelDB), and the counts of both builds (instructions, system calls and
# resident size, scripts/bench-counts.py).  Writes docs/performance*.csv and
# .md, the plot docs/performance.png and the Targets table, and copies every
# generated table into docs/performance.md.
#
# Usage: scripts/bench.sh [--quick] [zuvbench arguments]   (ZUV_BENCH_QUICK=1 too)
#   --quick             a smoke run: small data sets, one pass
#   ZUV_BENCH_MIB=N     MiB per data set (default 64)
#   ZUV_BENCH_PASSES=N  passes per zuvpass case (default 3)
#   ZUV_BENCH_CPUS=L    the processors every program is pinned to (taskset -c
#                       list; default the last two), so that a shared machine
#                       moves the figures less
set -euo pipefail
cd "$(dirname "$0")/.."
build64=${ZUV_BENCH_BUILD:-build/x64}
build32=${ZUV_BENCH_BUILD32:-build/x86}
[ -f "$build64/build.ninja" ] || cmake --preset x64 -B "$build64" >/dev/null
[ -f "$build32/build.ninja" ] || cmake --preset x86 -B "$build32" >/dev/null
cmake --build "$build64" --target zuvbench zuvpass
cmake --build "$build32" --target zuvpass

quick=${ZUV_BENCH_QUICK:-0}
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
pass_size=(--mib="${ZUV_BENCH_MIB:-64}" --passes="${ZUV_BENCH_PASSES:-3}")
bench_size=(--mib="${ZUV_BENCH_MIB:-64}")
if [ -n "$quick" ] && [ "$quick" != 0 ]; then
  pass_size=(--mib=4 --passes=1)
  bench_size=(--quick)
fi
processors=$(nproc --all)
cpus=${ZUV_BENCH_CPUS:-$((processors > 2 ? processors - 2 : 0))-$((processors - 1))}
pinned=(taskset -c "$cpus")

echo "=== machine ==="
echo "processors: $processors, the benchmarks pinned to $cpus"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "kernel: $(uname -sr)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

"${pinned[@]}" "$build64/zuvbench" "${bench_size[@]}" --csv=docs/performance.csv \
  --markdown=docs/performance-table.md "$@"
for bits in 64 32; do
  build=$build64
  [ "$bits" = 32 ] && build=$build32
  "${pinned[@]}" "$build/zuvpass" "${pass_size[@]}" --csv="docs/performance-pass-$bits.csv" \
    --markdown="docs/performance-pass-$bits.md"
  "${pinned[@]}" scripts/bench-counts.py --build="$build" \
    --csv="docs/performance-counts-$bits.csv" --markdown="docs/performance-counts-$bits.md" \
    --memory-markdown="docs/performance-memory-$bits.md"
done
# The plot names the machine as the heading of the 64-bit table does.
machine=$(head -n1 docs/performance-pass-64.md | sed -e 's/^[^)]*) on //' -e 's/;.*//')
gnuplot -e "csv='docs/performance-pass-64.csv'; csv32='docs/performance-pass-32.csv'; png='docs/performance.png'; machine='$machine'" bench/plot.gp
scripts/bench-report.py --dir=docs --markdown=docs/performance-targets.md --doc=docs/performance.md
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrote docs/performance*.csv, docs/performance*.md and docs/performance.png"
