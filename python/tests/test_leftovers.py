"""A writer killed in the middle of a replace leaves a temporary file: the
list of data sets leaves it out, check() reports it as zuv check does, and
check(clean=True) deletes exactly what zuv check --clean deletes."""

import os
import shutil
import subprocess
import sys
import time

import pandas as pd
import pandas.testing as pdt
import pytest

import zuvio602

ORIGINAL = pd.DataFrame({"a": [1.0, 2.0, 3.0], "s": ["x", "y", "z"]})

# Writes a replacement of R large enough to be killed while it is written.
WRITER = """
import sys
import numpy as np, pandas as pd, zuvio602
library = zuvio602.Library(sys.argv[1])
frame = pd.DataFrame({"a": np.arange(30_000_000, dtype=float)})
print("writing", flush=True)
library.write("R", frame, replace=True)
"""


def kill_mid_replace(library_dir):
    """The name of the temporary file that the killed writer left behind."""
    with subprocess.Popen([sys.executable, "-c", WRITER, library_dir],
                          stdout=subprocess.PIPE) as writer:
        writer.stdout.readline()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            others = [f for f in os.listdir(library_dir) if f != "r.zsd"]
            if others and os.path.getsize(os.path.join(library_dir, others[0])) > 1 << 20:
                break
            time.sleep(0.01)
        writer.kill()
    assert others, "the writer made no temporary file"
    return os.path.splitext(others[0])[0].upper()


@pytest.fixture
def interrupted(library, library_dir):
    library.write("R", ORIGINAL)
    return kill_mid_replace(library_dir)


def test_the_leftover_is_no_data_set(library, interrupted):
    assert library.members() == ["R"]
    assert interrupted not in library
    pdt.assert_frame_equal(library.read("R"), ORIGINAL)


def test_check_reports_and_clean_deletes_it(library, library_dir, interrupted):
    found = library.check()
    assert [(f.member, f.type, f.kind) for f in found] == [(interrupted, "DATA", "leftover")]
    assert "interrupted write of member R" in found[0].message
    assert "rename" not in found[0].message
    cleaned = library.check(clean=True)
    assert [(f.member, f.kind) for f in cleaned] == [(interrupted, "deleted")]
    assert os.listdir(library_dir) == ["r.zsd"]
    assert library.check() == []
    pdt.assert_frame_equal(library.read("R"), ORIGINAL)


def test_reading_the_leftover_does_not_advise_renaming_it(library, interrupted):
    with pytest.raises(zuvio602.DamagedMember) as caught:
        library.read(interrupted)
    assert "rename it back" not in caught.value.message
    assert "temporary file left behind by an interrupted write" in caught.value.message


def test_clean_deletes_what_zuv_check_clean_deletes(library, library_dir, interrupted, zuv):
    # A leftover whose member is damaged is kept; one of an intact member goes.
    library.write("Q", ORIGINAL)
    shutil.copy(os.path.join(library_dir, interrupted.lower() + ".zsd"),
                os.path.join(library_dir, "n1234567.zsd"))  # names R, like the other
    with open(os.path.join(library_dir, "r.zsd"), "r+b") as f:
        f.write(b"\xff" * 8)  # R is no longer a member file
    copy = os.path.join(library_dir, "copy")
    os.mkdir(copy)
    for name in os.listdir(library_dir):
        if name != "copy":
            shutil.copy(os.path.join(library_dir, name), copy)
    done = subprocess.run([os.environ.get("ZUV_TEST_ZUV", "zuv"), "check", "--clean", copy],
                          capture_output=True, text=True)
    zuv_lines = done.stdout.splitlines()
    findings = library.check(clean=True)
    assert [f"{f.member}: {f.message}" for f in findings] == [
        line.replace(f"{copy}", library_dir) for line in zuv_lines]
    assert sorted(os.listdir(copy)) == sorted(n for n in os.listdir(library_dir) if n != "copy")
    assert {f.kind for f in findings} == {"problem", "leftover"}
