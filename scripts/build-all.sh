#!/usr/bin/env bash
# Configures (once) and builds every configuration: x86, x64, asan, win32.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=${ZUV_PRESETS:-"x86 x64 asan win32"}
for preset in $presets; do
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset"
done
