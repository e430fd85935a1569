#!/usr/bin/env bash
# Installs the R package zuvio602 into the project-local library .rlib (or
# ZUV_RLIB), offline: the x64 build makes the source package and the
# libraries it binds to, and R CMD INSTALL builds and installs it from them.
# Use it with R_LIBS=$PWD/.rlib.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZUV_BUILD_DIR:-build/x64}
rlib=${ZUV_RLIB:-.rlib}
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset x64 -B "$build" >/dev/null
fi
cmake --build "$build" --target zuvio602_r_package
version=$(sed -n 's/^Version: *//p' r/DESCRIPTION)
mkdir -p "$rlib"
ZUV_BUILD_DIR=$(realpath "$build") R CMD INSTALL --no-test-load -l "$rlib" \
  "$build/r/zuvio602_${version}.tar.gz" >"$build/r/r-install-rlib.log" 2>&1 ||
  { cat "$build/r/r-install-rlib.log"; exit 1; }
R_LIBS="$rlib" Rscript -e 'cat("installed zuvio602", format(packageVersion("zuvio602")), "into", find.package("zuvio602"), "\n")'
