"""The forms pandas users reach for: one-line read and write, rows by
number, an index column, context managers, the version, annotations and
help, and an install that says what it lacks."""

import inspect
import os
import subprocess
import sys
import typing

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import zuvio602
from conftest import mark_deleted

N = 20
SETUP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "setup.py")


@pytest.fixture
def numbered(library, library_dir):
    """T: n = 1..N, s = "obs n", code = 100 + n labelled "Code (new)"; 3 deleted."""
    n = np.arange(1, N + 1, dtype=float)
    frame = pd.DataFrame({"n": n, "s": [f"obs {int(i)}" for i in n], "Code (new)": 100 + n})
    library.write("T", frame)
    mark_deleted(library_dir, "T", [3])
    return library


def live(first=1, last=N):
    return [float(i) for i in range(first, last + 1) if i != 3]


# (options, the n values read): skiprows counts observation numbers, so the
# deleted observation 3 is among those passed over; nrows counts rows given.
ROWS = {
    "all": ({}, live()),
    "nrows": ({"nrows": 4}, [1.0, 2.0, 4.0, 5.0]),
    "nrows zero": ({"nrows": 0}, []),
    "skiprows": ({"skiprows": 15}, live(16)),
    "skiprows over a deleted one": ({"skiprows": 1, "nrows": 3}, [2.0, 4.0, 5.0]),
    "both near the end": ({"skiprows": N - 2, "nrows": 10}, [N - 1.0, float(N)]),
    "skiprows past the end": ({"skiprows": N + 7}, []),
    "with deleted ones": ({"skiprows": 1, "nrows": 3, "include_deleted": True}, [2.0, 3.0, 4.0]),
}


@pytest.mark.parametrize("case", ROWS, ids=list(ROWS))
def test_rows(numbered, case):
    options, expected = ROWS[case]
    frame = numbered.read("T", **options)
    assert frame["n"].tolist() == expected
    assert frame.index.equals(pd.RangeIndex(len(expected)))
    assert numbered.read_numpy("T", **options)["n"].tolist() == expected
    for rows in (1, 2, 100):
        chunks = list(numbered.iter_chunks("T", rows=rows, **options))
        assert all(len(c) == rows for c in chunks[:-1])
        assert sum((c["n"].tolist() for c in chunks), []) == expected


BAD_ROWS = {
    "negative nrows": ({"nrows": -1}, ValueError),
    "negative skiprows": ({"skiprows": -2}, ValueError),
    "skiprows as a list": ({"skiprows": [1, 2]}, TypeError),
    "skiprows as a function": ({"skiprows": lambda i: i % 2}, TypeError),
    "nrows as text": ({"nrows": "5"}, TypeError),
    "nrows as a float": ({"nrows": 2.0}, TypeError),
}


@pytest.mark.parametrize("case", BAD_ROWS, ids=list(BAD_ROWS))
def test_bad_rows(numbered, case):
    options, exception = BAD_ROWS[case]
    with pytest.raises(exception, match="nrows|skiprows"):
        numbered.read("T", **options)
    numbered.remove("T")  # nothing was left open


# (index_col, columns, the index's name, the columns that stay)
INDEXES = {
    "by name": ("s", None, "s", ["n", "Code_new"]),
    "by name in another case": ("S", None, "s", ["n", "Code_new"]),
    "by label": ("Code (new)", None, "Code_new", ["n", "s"]),
    "by position": (1, None, "s", ["n", "Code_new"]),
    "by position from the end": (-1, None, "Code_new", ["n", "s"]),
    "left out of columns": ("s", ["n"], "s", ["n"]),
}


@pytest.mark.parametrize("case", INDEXES, ids=list(INDEXES))
def test_index_col(numbered, case):
    index_col, columns, name, rest = INDEXES[case]
    frame = numbered.read("T", columns=columns, index_col=index_col)
    whole = numbered.read("T")
    assert frame.index.name == name and list(frame.columns) == rest
    pdt.assert_index_equal(frame.index, pd.Index(whole[name], name=name))
    chunks = list(numbered.iter_chunks("T", rows=7, columns=columns, index_col=index_col))
    pdt.assert_frame_equal(pd.concat(chunks), frame)


def test_index_of_two_columns(numbered):
    frame = numbered.read("T", index_col=["s", "n"], nrows=2)
    assert frame.index.names == ["s", "n"] and list(frame.columns) == ["Code_new"]
    assert frame.index.tolist() == [("obs 1", 1.0), ("obs 2", 2.0)]


def test_index_col_refusals(numbered):
    with pytest.raises(zuvio602.ColumnNotFound, match="named or labelled 'zz'"):
        numbered.read("T", index_col="zz")
    with pytest.raises(IndexError, match="index_col=5"):
        numbered.read("T", columns=["n"], index_col=5)


def test_one_line_forms(library_dir):
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0], "s": ["x", "y", "z"]})
    zuvio602.write(library_dir, "one", frame, label="first")
    pdt.assert_frame_equal(zuvio602.read(library_dir, "ONE"), frame)
    pdt.assert_frame_equal(zuvio602.read(library_dir, "one", skiprows=1, nrows=1),
                           frame.iloc[1:2].reset_index(drop=True))
    zuvio602.write(library_dir, "one", frame.iloc[:1], replace=True)
    assert len(zuvio602.read(library_dir, "one")) == 1
    with pytest.raises(zuvio602.MemberExists):
        zuvio602.write(library_dir, "one", frame)


def test_closing_a_reader_early_frees_the_data_set(numbered):
    replacement = pd.DataFrame({"x": [1.0]})
    with numbered.iter_chunks("T", rows=2) as chunks:
        next(chunks)
        with pytest.raises(zuvio602.MemberInUse):
            numbered.write("T", replacement, replace=True)
    numbered.write("T", replacement, replace=True)  # at once after the block
    chunks = numbered.iter_chunks("T")
    chunks.close()
    assert list(chunks) == []
    numbered.remove("T")


def test_library_block_closes_its_readers(library_dir, numbered):
    with zuvio602.Library(library_dir) as lib:
        chunks = lib.iter_chunks("T", rows=2)
        next(chunks)
        finished = lib.iter_chunks("T", rows=100)
        list(finished)
    lib.remove("T")  # the reader left open in the block was closed at its end
    assert list(chunks) == []


def test_version():
    assert isinstance(zuvio602.__version__, str) and zuvio602.__version__[0].isdigit()


PUBLIC = [zuvio602.read, zuvio602.write, zuvio602.dask.read] + [
    getattr(zuvio602.Library, name) for name in
    ("read", "read_numpy", "iter_chunks", "write", "describe", "members", "remove", "rename",
     "close")
]


@pytest.mark.parametrize("function", PUBLIC, ids=[f.__qualname__ for f in PUBLIC])
def test_annotated_and_every_option_in_help(function):
    hints = typing.get_type_hints(function)
    parameters = [p for p in inspect.signature(function).parameters if p != "self"]
    assert "return" in hints and all(p in hints for p in parameters), function
    # help() shows the docstring and the signature: every option is explained.
    options = set(parameters) - {"name", "directory", "path", "frame", "old", "new", "options"}
    doc = inspect.getdoc(function)
    assert all(f"``{p}``" in doc for p in options), doc


def test_package_is_typed():
    assert os.path.exists(os.path.join(os.path.dirname(zuvio602.__file__), "py.typed"))


def test_setup_stops_at_once_without_the_modules_it_needs():
    # -S leaves out the site packages, where numpy, pandas and pybind11 are.
    done = subprocess.run([sys.executable, "-S", SETUP, "--version"], capture_output=True,
                          text=True)
    assert done.returncode == 1 and done.stdout == ""
    sentence = done.stderr.strip()
    assert sentence.startswith(f"zuvio602: the interpreter {sys.executable} cannot import numpy")
    assert "\n" not in sentence and "/usr/bin/python3 -m venv --system-site-packages" in sentence
