#!/usr/bin/env bash
# Installs the package as the README says, with scripts/python-install.sh,
# into a new virtual environment (offline, no build isolation), and round-trips
# a DataFrame with the installed package.  Everything goes into a temporary
# directory that is removed.  Usage: install_check.sh PYTHON
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ZUV_PYTHON=$1 ZUV_VENV="$work/venv" ZUV_PACKAGE_BUILD="$work/build" scripts/python-install.sh
cd "$work"  # away from the source tree, so that only the installed package can be imported
"$work/venv/bin/python" - "$work" <<'PYTHON'
import os, sys
import pandas as pd
import zuvio602

assert zuvio602.__file__.startswith(os.path.join(sys.argv[1], "venv")), zuvio602.__file__
assert os.path.exists(os.path.join(os.path.dirname(zuvio602.__file__), "py.typed"))
from importlib.metadata import version
assert version("zuvio602") == zuvio602.__version__, (version("zuvio602"), zuvio602.__version__)
os.mkdir(os.path.join(sys.argv[1], "lib"))
library = zuvio602.Library(os.path.join(sys.argv[1], "lib"))
frame = pd.DataFrame({"n": [1.5, float("nan")], "s": ["é", None]})
library.write("T", frame)
pd.testing.assert_frame_equal(library.read("T"), frame)
print("the installed package round-trips a DataFrame")
PYTHON
