#!/usr/bin/env bash
# Builds the 64-bit and the 32-bit configuration and runs the benchmarks:
# zuvbench (64-bit: the engine beside the floors and SQLite, host calls,
# memory, flatness), zuvpass in both builds at each data set size (every case
# in a fresh process, the first pass beside the best, beside the floors,
# SQLite, LMDB and LevelDB), zuvapibench in both builds (zuv.h beside the raw
# slot calls), and the counts of both builds (instructions, system calls and
# resident size, scripts/bench-counts.py).  Writes the
# generated tables, their CSV files and the plot into bench/results/, the
# Targets table there too, and copies every generated table into
# docs/performance.md.
#
# Usage: scripts/bench.sh [--quick] [zuvbench arguments]   (ZUV_BENCH_QUICK=1 too)
#   --quick               a smoke run: 4 MiB data sets, one pass; its tables go
#                         to build/x64/bench-quick/ and docs/performance.md is left alone
#   ZUV_BENCH_SIZES="N.." MiB per data set of the zuvpass runs (default "64 1024";
#                         the targets name 64 MiB and 1 GiB)
#   ZUV_BENCH_MIB=N       MiB per data set of zuvbench (default 64)
#   ZUV_BENCH_PASSES=N    passes per zuvpass case (default 3)
#   ZUV_BENCH_CPUS=L      the processors every program is pinned to (taskset -c
#                         list; default the last two), so that a shared machine
#                         moves the figures less
set -euo pipefail
cd "$(dirname "$0")/.."
build64=${ZUV_BENCH_BUILD:-build/x64}
build32=${ZUV_BENCH_BUILD32:-build/x86}
results=bench/results
[ -f "$build64/build.ninja" ] || cmake --preset x64 -B "$build64" >/dev/null
[ -f "$build32/build.ninja" ] || cmake --preset x86 -B "$build32" >/dev/null
cmake --build "$build64" --target zuvbench zuvpass zuvapibench
cmake --build "$build32" --target zuvpass zuvapibench

quick=${ZUV_BENCH_QUICK:-0}
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
sizes=${ZUV_BENCH_SIZES:-64 1024}
passes=${ZUV_BENCH_PASSES:-3}
api_rows=1000000
bench_size=(--mib="${ZUV_BENCH_MIB:-64}")
doc=(--doc=docs/performance.md)
if [ -n "$quick" ] && [ "$quick" != 0 ]; then
  sizes=4
  passes=1
  api_rows=10000
  bench_size=(--quick)
  results=$build64/bench-quick
  doc=()
fi
processors=$(nproc --all)
cpus=${ZUV_BENCH_CPUS:-$((processors > 2 ? processors - 2 : 0))-$((processors - 1))}
pinned=(taskset -c "$cpus")
mkdir -p "$results"

echo "=== machine ==="
echo "processors: $processors, the benchmarks pinned to $cpus"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "kernel: $(uname -sr)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

"${pinned[@]}" "$build64/zuvbench" "${bench_size[@]}" --csv="$results/zuvbench.csv" \
  --markdown="$results/zuvbench.md" "$@"
for bits in 64 32; do
  build=$build64
  [ "$bits" = 32 ] && build=$build32
  for mib in $sizes; do
    "${pinned[@]}" "$build/zuvpass" --mib="$mib" --passes="$passes" \
      --csv="$results/pass-${mib}mib-$bits.csv" --markdown="$results/pass-${mib}mib-$bits.md"
  done
  "${pinned[@]}" "$build/zuvapibench" --rows="$api_rows" >"$results/zuvapi-$bits.md"
  "${pinned[@]}" scripts/bench-counts.py --build="$build" \
    --csv="$results/counts-$bits.csv" --markdown="$results/counts-$bits.md" \
    --memory-markdown="$results/memory-$bits.md"
done
# The plot is of the first size's runs, and names the machine as the heading
# of their 64-bit table does.
first=${sizes%% *}
machine=$(head -n1 "$results/pass-${first}mib-64.md" | sed -e 's/^[^)]*) on //' -e 's/;.*//')
gnuplot -e "csv='$results/pass-${first}mib-64.csv'; csv32='$results/pass-${first}mib-32.csv'; png='$results/throughput-${first}mib.png'; machine='$machine'" bench/plot.gp
scripts/bench-report.py --dir="$results" --markdown="$results/targets.md" "${doc[@]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrote $results/*.csv, $results/*.md and the plot"
