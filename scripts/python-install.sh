#!/usr/bin/env bash
# Installs the Python package zuvio602 into a virtual environment made with
# --system-site-packages, so that it uses Debian's numpy, pandas, pybind11
# and dask; offline (no index, no build isolation).
#   ZUV_VENV    the environment (default .venv at the top of the repository)
#   ZUV_PYTHON  the interpreter to make it with (default /usr/bin/python3,
#               Debian's, which has those packages)
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${ZUV_VENV:-.venv}
python=${ZUV_PYTHON:-/usr/bin/python3}
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$venv"
fi
echo "building zuvio602 for $python with CMake (about 20 s; pip install -v shows its lines)"
"$venv/bin/pip" install --quiet --no-build-isolation --no-index ./python
echo "installed zuvio602 into $venv: $("$venv/bin/python" -c 'import zuvio602; print(zuvio602.__file__)')"
