#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine: installs the packages, builds
# every configuration, installs the Python package into .venv (a virtual
# environment over Debian's Python packages) and the R package into .rlib (a
# project-local R library), and runs the quick start of the README.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
scripts/build-all.sh
scripts/python-install.sh
scripts/r-install.sh
if [ -x scripts/quickstart.sh ]; then scripts/quickstart.sh; fi
