#!/usr/bin/env bash
# Builds the 64-bit configuration's Python package and zuv, and runs the
# Python benchmark (bench/python_bench.py): reading and writing 10^6
# observations of 64 bytes against pandas' CSV reader and writer.
# Usage: scripts/python-bench.sh [python_bench.py arguments, e.g. --rows 100000]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZUV_BENCH_BUILD:-build/x64}
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset x64 -B "$build" >/dev/null
fi
cmake --build "$build" --target zuv zuvio602_python_package
python=$(sed -n 's/^ZUV_PACKAGE_PYTHON:INTERNAL=//p' "$build/CMakeCache.txt")
python=${python:-/usr/bin/python3}
# A numpy that runs under these settings takes its slow kernels.
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE PYTHONPATH="$build/python" \
  "$python" bench/python_bench.py --zuv "$build/zuv" "$@"
