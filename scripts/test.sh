#!/usr/bin/env bash
# Builds what is needed and runs the whole test suite of every configuration.
# Each configuration ends with CTest's summary; the script fails if any does.
set -uo pipefail
cd "$(dirname "$0")/.."
presets=${ZUV_PRESETS:-"x86 x64 asan win32"}
scripts/build-all.sh || exit 1
status=0
for preset in $presets; do
  echo "=== tests of the $preset configuration ==="
  ctest --preset "$preset" -j "$(nproc)" || status=1
done
exit $status
