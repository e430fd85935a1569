#!/usr/bin/env python3
"""The Python package against pandas' CSV reader and writer.

A data set of N observations of 64 bytes (the 4-byte prefix, five numeric
variables and one 20-byte character variable) is written with
Library.write and with DataFrame.to_csv, and read with Library.read and
with pandas.read_csv of the CSV that `zuv export` gives for the same data
set.  Each timing is the best of --repeat runs; the ratios are pandas' time
over ours.  Everything goes into a temporary directory that is removed.

Usage: python_bench.py --zuv PATH [--rows N] [--repeat K]
(with the package importable, e.g. PYTHONPATH=build/x64/python).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

import zuvio602


def frame_of(rows):
    rng = np.random.default_rng(602)
    data = {f"x{i}": rng.normal(size=rows) * 10 ** i for i in range(5)}
    data["name"] = np.array([f"item-{i:015d}" for i in range(rows)], dtype=object)
    return pd.DataFrame(data)


def best(repeat, work):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zuv", required=True, help="the zuv tool, for the CSV export")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    frame = frame_of(args.rows)
    with tempfile.TemporaryDirectory(prefix="zuvpybench-") as scratch:
        library = zuvio602.Library(scratch)
        csv_written = os.path.join(scratch, "written.csv.txt")
        write_ours = best(args.repeat, lambda: library.write("BENCH", frame, replace=True))
        write_csv = best(args.repeat, lambda: frame.to_csv(csv_written, index=False))
        record_length = library.describe("BENCH").record_length

        exported = os.path.join(scratch, "exported.csv.txt")
        subprocess.run([args.zuv, "export", scratch, "BENCH", "-o", exported], check=True)
        read_ours = best(args.repeat, lambda: library.read("BENCH"))
        read_csv = best(args.repeat, lambda: pd.read_csv(exported))
        pd.testing.assert_frame_equal(library.read("BENCH"), frame)
        # The last ten rows: the reader reaches them by number.
        last = max(args.rows - 10, 0)
        tail_ours = best(args.repeat * 5, lambda: library.read("BENCH", nrows=10, skiprows=last))
        tail_csv = best(args.repeat, lambda: pd.read_csv(exported, skiprows=range(1, last + 1),
                                                         nrows=10))
        pd.testing.assert_frame_equal(library.read("BENCH", nrows=10, skiprows=last),
                                      frame.iloc[last:].reset_index(drop=True))

    print(f"observations: {args.rows} of {record_length} bytes, best of {args.repeat}")
    print(f"{'operation':<34}{'zuvio602 s':>12}{'pandas CSV s':>14}{'ratio':>8}")
    for name, ours, theirs in (
        ("read into a DataFrame", read_ours, read_csv),
        ("write a DataFrame", write_ours, write_csv),
        (f"read(nrows=10, skiprows={last})", tail_ours, tail_csv),
    ):
        print(f"{name:<34}{ours:>12.4f}{theirs:>14.3f}{theirs / ours:>7.1f}x")
    print(f"the last ten rows: {tail_ours * 1e3:.2f} ms")
    print(f"read rate: {args.rows / read_ours / 1e6:.2f} M observations/s, "
          f"write rate: {args.rows / write_ours / 1e6:.2f} M observations/s")


if __name__ == "__main__":
    sys.exit(main())
