#!/usr/bin/env bash
# Runs R CMD check --no-manual on the R source package (the tarball that the
# x64 build makes) in a directory of its own, and fails unless the check
# ends with no error and no warning (notes are allowed).  ZUV_BUILD_DIR names
# the build the package binds to, as for its configure script.
# Usage: scripts/r-check.sh build/x64/r/zuvio602_0.1.0.tar.gz
set -euo pipefail
tarball=$(realpath "$1")
: "${ZUV_BUILD_DIR:?ZUV_BUILD_DIR names the 64-bit build the package binds to}"
export ZUV_BUILD_DIR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
R CMD check --no-manual "$tarball" > check.out 2>&1 || status=$?
log=zuvio602.Rcheck/00check.log
if [ "$status" -ne 0 ] || ! grep -q '^Status: ' "$log" || grep '^Status: ' "$log" | grep -Eq 'ERROR|WARNING'; then
  cat check.out
  for out in zuvio602.Rcheck/tests/*.Rout.fail zuvio602.Rcheck/00install.out; do
    [ -f "$out" ] && { echo "--- $out"; tail -n 60 "$out"; }
  done
  exit 1
fi
grep -E 'NOTE|^Status' "$log" || true
