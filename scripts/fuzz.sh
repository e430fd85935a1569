#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, 32-bit, ASan and
# UBSan) in their own build directory and runs them side by side for a
# bounded time each, starting from the seed corpus in fuzz/corpus/<target>/.
# The targets run on the strict host (testing/strict_host.h).  New inputs go
# to a scratch corpus, not into the repository; a crash or finding leaves its
# input in $ZUV_FUZZ_OUT/crashes/ and makes the script fail.  Each target
# prints its executions and corpus size at the end.
#   ZUV_FUZZ_SECONDS  seconds per target (default 180)
#   ZUV_FUZZ_SEED     random seed (default 1, so that a run repeats an earlier
#                     one as far as it gets; 0 for a new seed every run)
#   ZUV_FUZZ_BUILD    build directory (default build/fuzz)
#   ZUV_FUZZ_OUT      scratch corpus and crashes (default <build>/scratch-corpus,
#                     kept between runs so that later runs start from it)
#   ZUV_FUZZ_TARGETS  targets to run (default "member listing calls csv")
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${ZUV_FUZZ_SECONDS:-180}
seed=${ZUV_FUZZ_SEED:-1}
build=${ZUV_FUZZ_BUILD:-build/fuzz}
targets=${ZUV_FUZZ_TARGETS:-"member listing calls csv"}
out=${ZUV_FUZZ_OUT:-$build/scratch-corpus}

if [ ! -f "$build/build.ninja" ]; then
  cmake --preset fuzz -B "$build" >/dev/null || exit 1
fi
cmake --build "$build" --target $(printf '%s_fuzz ' $targets) || exit 1

# The sanitizer runtime is a shared library in this build (the engine library
# that the CSV target loads needs it too), so it is not first in link order.
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$out/crashes"
status=0
# One process per target, all at once: the run takes the time of one target.
declare -A pids
echo "=== fuzzing $targets for $seconds s each, side by side ==="
for target in $targets; do
  mkdir -p "$out/$target"
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -seed="$seed" -print_final_stats=1 \
    -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$out/crashes/$target-" \
    "$out/$target" "fuzz/corpus/$target" >"$out/$target.log" 2>&1 &
  pids[$target]=$!
done
for target in $targets; do
  wait "${pids[$target]}"
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log")
  corpus=$(find "$out/$target" "fuzz/corpus/$target" -type f | wc -l)
  seeds=$(find "fuzz/corpus/$target" -type f | wc -l)
  echo "$target: ${runs:-?} executions, corpus of $corpus inputs ($seeds of them in the repository)"
  if [ $result -ne 0 ]; then
    echo "$target: the fuzzer stopped with status $result; its log:"
    tail -n 60 "$out/$target.log"
    status=1
  fi
done
echo "scratch corpus and logs: $out"
exit $status
