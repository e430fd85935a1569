#!/usr/bin/env python3
"""Real CSV files through the Python package: each is read with
pandas.read_csv (ISO date columns parsed as dates), written with
Library.write and read back with header="labels", and compared with the
frame as read, dtypes included.  Where a limit of the format applies (a
header over 40 bytes, a cell over 32,767 bytes, trailing blanks, an integer
beyond 2^53), the comparison expects what the limit leaves and the table
says so.  Prints a Markdown table (docs/python.md holds the last run).

    PYTHONPATH=build/x64/python python3 scripts/python-real-files.py

The files are those the benchmarks fetch and those that installed Debian
packages ship; a file that is not there is listed as such."""

import os
import re
import sys
import tempfile
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt

import zuvio602

R_LIBRARY = "/usr/lib/R/site-library"
NUMPY_TESTS = "/usr/lib/python3/dist-packages/numpy"

# (path, what its shape is, options of read_csv)
FILES = [
    (os.path.expanduser("~/.cache/zuvio602-csv-bench/flights-3m.csv"),
     "long: 231,083 rows of integer codes and short text (the CSV benchmark's file)", {}),
    ("/usr/share/distro-info/debian.csv", "dates with missing values", {}),
    ("/usr/share/distro-info/ubuntu.csv", "dates, text", {}),
    ("/usr/share/R/doc/CRAN_mirrors.csv", "long text, URLs, missing text", {}),
    ("/usr/share/R/doc/BioC_mirrors.csv", "long text, URLs", {}),
    (f"{R_LIBRARY}/knitr/misc/tweak_bib.csv", "text with punctuation", {}),
    (f"{R_LIBRARY}/knitr/examples/download_count.csv", "text and integer counts", {}),
    (f"{R_LIBRARY}/data.table/tests/russellCRLF.csv", "CRLF lines, Latin-1 text, numbers",
     {"encoding": "latin-1"}),
    (f"{R_LIBRARY}/data.table/tests/allchar.csv.gz", "text only, missing text", {}),
    (f"{R_LIBRARY}/data.table/tests/alluniquechar.csv.gz", "unique text values", {}),
    (f"{R_LIBRARY}/data.table/tests/grr.csv.gz", "12 text columns, missing text", {}),
    (f"{R_LIBRARY}/data.table/tests/noquote.csv.gz", "unquoted text and numbers", {}),
    (f"{NUMPY_TESTS}/random/tests/data/mt19937-testset-1.csv", "hexadecimal codes",
     {"skipinitialspace": True}),
    (f"{NUMPY_TESTS}/core/tests/data/umath-validation-set-log.csv",
     "comment lines, hexadecimal text, integers", {"comment": "#"}),
]

ISO_DATE = re.compile(r"^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?$")
LABEL_BYTES = 40
CELL_BYTES = 32767
EXACT = 2**53


def read(path, options):
    """The file as read_csv reads it, ISO date columns parsed as dates."""
    frame = pd.read_csv(path, **options)
    dates = [c for c in frame.columns if frame[c].dtype == object and frame[c].notna().any()
             and frame[c].dropna().map(lambda v: isinstance(v, str) and bool(ISO_DATE.match(v)))
             .all()]
    if dates:
        frame = pd.read_csv(path, parse_dates=dates, **options)
    return frame, dates


def cut_label(header):
    data = str(header).encode("utf-8", "surrogateescape")[:LABEL_BYTES]
    return data.decode("utf-8", "ignore")


def apply_limits(frame, limits):
    """The frame as the format gives it back, with a note per limit met."""
    expected = frame.copy()
    for column in expected.columns:
        values = expected[column]
        if values.dtype.kind in "iu":
            too_large = (values > EXACT) | (values < -EXACT)
            if too_large.any():
                expected[column] = values.astype(str)
                limits.append(f"column {column!r} holds integers beyond 2^53: written as text")
        if values.dtype != object:
            continue
        text = values.map(lambda v: v if not isinstance(v, str) else v.rstrip(" "))
        blanks = int((text != values).sum())
        if blanks:
            limits.append(f"{blanks} cells of {column!r} end in blanks, which are not kept")
        long = text.map(lambda v: isinstance(v, str) and len(v.encode()) > CELL_BYTES)
        if long.any():
            limits.append(f"{int(long.sum())} cells of {column!r} are over {CELL_BYTES} bytes")
        expected[column] = text.map(lambda v: None if v == "" else v)
    return expected


def expected_heads(frame, back):
    """The heads a read with header="labels" gives: the header cut to a
    label's 40 bytes, the variable name where that repeats an earlier one."""
    heads = []
    for header, name in zip(frame.columns, back.attrs["names"].values()):
        head = cut_label(header) or name
        heads.append(name if head in heads else head)
    return heads


def round_trip(library, path, options):
    frame, dates = read(path, options)
    limits = []
    expected = apply_limits(frame, limits)
    written = expected if any("beyond 2^53" in note for note in limits) else frame
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        library.write("T", written, replace=True)
    back = library.read("T", header="labels")
    heads = expected_heads(frame, back)
    lost = [h for h, e in zip(frame.columns, heads) if str(h) != e]
    if lost:
        limits.append(f"{len(lost)} headers over 40 bytes or repeating one in them, the first "
                      f"{lost[0]!r}")
    expected.columns = heads
    pdt.assert_frame_equal(back, expected, check_exact=True)
    notes = [str(w.message) for w in caught]
    return frame, dates, limits, notes


def dtype_summary(frame):
    counts = frame.dtypes.astype(str).value_counts()
    return ", ".join(f"{count} {dtype}" for dtype, count in counts.items())


def main():
    print("| file | shape | rows × columns | dtypes | result |")
    print("|---|---|---|---|---|")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zuv-real-") as directory:
        library = zuvio602.Library(directory)
        for path, shape, options in FILES:
            name = path.replace(os.path.expanduser("~"), "~")
            if not os.path.exists(path):
                print(f"| `{name}` | {shape} | – | – | not there |")
                continue
            try:
                frame, dates, limits, notes = round_trip(library, path, options)
            except (AssertionError, zuvio602.Error) as error:
                failures += 1
                first = str(error).strip().splitlines()[0]
                print(f"| `{name}` | {shape} | | | **differs**: {first} |")
                continue
            result = "equal, dtypes included"
            if dates:
                result += f"; dates parsed: {', '.join(dates)}"
            if limits:
                result += "; limits: " + "; ".join(limits)
            if notes:
                result += "; write warned: " + " / ".join(notes)
            print(f"| `{name}` | {shape} | {len(frame)} × {frame.shape[1]} | "
                  f"{dtype_summary(frame)} | {result} |")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
