"""Fixtures of the package's tests: a temporary library that is removed
afterwards (nothing stays in the temporary directory), the zuv tool, and a
way to mark observations deleted as the engine's delete does."""

import os
import shutil
import struct
import subprocess
import tempfile

import pytest

import zuvio602

# File layout of a data set (docs/format.md): the member-file header, then
# the data-set header with the deleted count at 60 and the first observation
# offset at 8, then the observations, each with a 4-byte prefix.
MEMBER_HEADER = 122


@pytest.fixture
def library_dir():
    with tempfile.TemporaryDirectory(prefix="zuvpy-") as directory:
        yield directory


@pytest.fixture
def library(library_dir):
    return zuvio602.Library(library_dir)


def _zuv_path():
    path = os.environ.get("ZUV_TEST_ZUV") or shutil.which("zuv")
    return path if path and os.access(path, os.X_OK) else None


@pytest.fixture
def zuv():
    """Runs the zuv tool; its standard output as bytes."""
    path = _zuv_path()
    if path is None:
        pytest.skip("the zuv tool is not there (set ZUV_TEST_ZUV)")

    def run(*args, input=None):
        env = dict(os.environ, ZUV_V604_WRITE="1")
        done = subprocess.run([path, *args], input=input, capture_output=True, env=env)
        assert done.returncode == 0, done.stderr.decode()
        return done.stdout

    return run


def member_path(library_dir, name):
    return os.path.join(library_dir, name.lower() + ".zsd")


def mark_deleted(library_dir, name, numbers):
    """Marks the observations deleted in the file, the way the engine's delete
    does: prefix 1, deleted count raised by one each."""
    path = member_path(library_dir, name)
    with open(path, "r+b") as f:
        f.seek(MEMBER_HEADER)
        header = f.read(94)
        record_length = struct.unpack_from("<h", header, 2)[0]
        first = struct.unpack_from("<i", header, 8)[0]
        deleted = struct.unpack_from("<i", header, 60)[0]
        for number in numbers:
            f.seek(MEMBER_HEADER + first + (number - 1) * record_length)
            f.write(struct.pack("<i", 1))
        f.seek(MEMBER_HEADER + 60)
        f.write(struct.pack("<i", deleted + len(numbers)))


def snapshot(library_dir):
    """Every file of the library with its bytes."""
    files = {}
    for entry in sorted(os.listdir(library_dir)):
        with open(os.path.join(library_dir, entry), "rb") as f:
            files[entry] = f.read()
    return files
