#!/usr/bin/env bash
# Runs the quick start of README.md exactly as written there: the commands
# between its quickstart markers, from the top of the repository, with the
# tool of the 32-bit configuration on the PATH (ZUV_BIN_DIR chooses another
# build directory; the tests set it to their own).
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="${ZUV_BIN_DIR:-$PWD/build/x86}:$PATH"
block=$(awk '/<!-- quickstart -->/ {on = 1; next} /<!-- \/quickstart -->/ {on = 0} on && !/^```/' README.md)
if [ -z "$block" ]; then
  echo "quickstart.sh: README.md has no quick start between <!-- quickstart --> markers" >&2
  exit 1
fi
# The quick start's temporary library goes into a directory of our own.
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
bash -euo pipefail -c "$block"
