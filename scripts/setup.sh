#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine: installs the packages, builds
# every configuration, and runs the quick start of the README.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
scripts/build-all.sh
if [ -x scripts/quickstart.sh ]; then scripts/quickstart.sh; fi
