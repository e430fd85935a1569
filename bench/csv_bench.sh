#!/usr/bin/env bash
# zuv beside the sqlite3 shell on a real CSV file: flights-3m.csv of the npm
# package vega-datasets (231,083 rows of date, delay, distance, origin and
# destination) and a copy ten times as long.  For each, the best of several
# runs of import (zuv import; sqlite3 .import --csv into a new database) and
# of CSV export (zuv export -o; sqlite3 -csv -header "select *"), for the
# 32-bit and the 64-bit zuv, and the ratio of sqlite3's time to zuv's (above
# 1: zuv is faster).  Prints a Markdown table.
#
# The file is fetched once with npm into a cache directory outside the
# repository (ZUV_CSV_BENCH_CACHE, default ~/.cache/zuvio602-csv-bench);
# everything else lives in a temporary directory that is removed at the end.
# Needs npm and sqlite3 (Debian packages npm and sqlite3).
# Usage: bench/csv_bench.sh [RUNS]   (default 3; ZUV_BENCH_BUILD, ZUV_BENCH_BUILD32)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
build64=${ZUV_BENCH_BUILD:-build/x64}
build32=${ZUV_BENCH_BUILD32:-build/x86}
cache=${ZUV_CSV_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zuvio602-csv-bench}
package=vega-datasets@1.31.1  # the last release that ships the file as CSV

for tool in npm sqlite3; do
  command -v "$tool" >/dev/null || { echo "csv_bench: $tool is needed" >&2; exit 2; }
done
[ -f "$build64/build.ninja" ] || cmake --preset x64 -B "$build64" >/dev/null
[ -f "$build32/build.ninja" ] || cmake --preset x86 -B "$build32" >/dev/null
cmake --build "$build64" --target zuv >/dev/null
cmake --build "$build32" --target zuv >/dev/null

source_csv=$cache/flights-3m.csv
if [ ! -s "$source_csv" ]; then
  mkdir -p "$cache"
  fetch=$(mktemp -d)
  (cd "$fetch" && npm pack --silent "$package" >/dev/null && tar -xzf ./*.tgz package/data/flights-3m.csv)
  mv "$fetch/package/data/flights-3m.csv" "$source_csv"
  rm -rf "$fetch"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_csv" "$work/x1.csv"
{
  head -n 1 "$source_csv"
  for _ in 1 2 3 4 5 6 7 8 9 10; do tail -n +2 "$source_csv"; done
} >"$work/x10.csv"

# The best wall-clock seconds of $runs runs of a command; SETUP runs before
# each run, untimed.
best_of() {
  local setup=$1
  shift
  local best="" start end
  for ((i = 0; i < runs; i++)); do
    eval "$setup"
    start=$EPOCHREALTIME
    "$@" >/dev/null || { echo "csv_bench: failed: $*" >&2; exit 1; }
    end=$EPOCHREALTIME
    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best"
}

zuv_import() { "$1/zuv" -q import "$work/lib" FLIGHTS "$2" --names auto --replace; }
zuv_export() { "$1/zuv" -q export "$work/lib" FLIGHTS -o "$work/out.csv"; }
sqlite_import() { sqlite3 "$work/flights.db" ".import --csv $1 flights"; }
sqlite_export() { sqlite3 -csv -header "$work/flights.db" "select * from flights" >"$work/out.csv"; }

ratio() { awk -v s="$1" -v z="$2" 'BEGIN { printf "%.2f", s / z }'; }

echo "| data | rows | operation | sqlite3 s | zuv 32-bit s | zuv 64-bit s | 32-bit vs sqlite3 | 64-bit vs sqlite3 |"
echo "|---|--:|---|--:|--:|--:|--:|--:|"
for data in x1 x10; do
  csv=$work/$data.csv
  rows=$(($(wc -l <"$csv") - 1))
  sqlite_in=$(best_of 'rm -f "$work/flights.db"' sqlite_import "$csv")
  sqlite_out=$(best_of : sqlite_export)
  declare -A zuv_in zuv_out
  for build in "$build32" "$build64"; do
    rm -rf "$work/lib" && mkdir "$work/lib"
    zuv_in[$build]=$(best_of : zuv_import "$build" "$csv")
    zuv_out[$build]=$(best_of : zuv_export "$build")
  done
  echo "| flights-3m $data | $rows | import | $sqlite_in | ${zuv_in[$build32]} | ${zuv_in[$build64]} |" \
    "$(ratio "$sqlite_in" "${zuv_in[$build32]}") × | $(ratio "$sqlite_in" "${zuv_in[$build64]}") × |"
  echo "| flights-3m $data | $rows | CSV export | $sqlite_out | ${zuv_out[$build32]} | ${zuv_out[$build64]} |" \
    "$(ratio "$sqlite_out" "${zuv_out[$build32]}") × | $(ratio "$sqlite_out" "${zuv_out[$build64]}") × |"
done
