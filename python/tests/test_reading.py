"""Deleted observations, chunked reading and ranges of observations."""

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from conftest import mark_deleted

N = 10


@pytest.fixture
def numbered(library, library_dir):
    """T: observations 1..N with n = the number and s its text; 1, 4, 5 and
    N deleted."""
    numbers = np.arange(1, N + 1, dtype=float)
    library.write("T", pd.DataFrame({"n": numbers, "s": [f"obs {int(i)}" for i in numbers]}))
    mark_deleted(library_dir, "T", [1, 4, 5, N])
    return library


LIVE = [2, 3, 6, 7, 8, 9]


def test_deleted_observations_are_passed_over(numbered):
    frame = numbered.read("T")
    assert frame["n"].tolist() == LIVE
    assert frame["s"].tolist() == [f"obs {i}" for i in LIVE]
    assert frame.index.equals(pd.RangeIndex(len(LIVE)))
    assert numbered.describe("T").live == len(LIVE)


def test_deleted_observations_on_request(numbered):
    frame = numbered.read("T", include_deleted=True)
    assert frame["n"].tolist() == list(range(1, N + 1))
    assert frame["#deleted"].tolist() == [i not in LIVE for i in range(1, N + 1)]
    assert frame["#deleted"].dtype == bool
    assert list(numbered.read_numpy("T", columns=["s"], include_deleted=True)) == ["s", "#deleted"]


@pytest.mark.parametrize("rows", [1, 2, 4, 6, 100])
@pytest.mark.parametrize("include_deleted", [False, True])
def test_chunks_make_up_the_whole(numbered, rows, include_deleted):
    chunks = list(numbered.iter_chunks("T", rows=rows, include_deleted=include_deleted))
    whole = numbered.read("T", include_deleted=include_deleted)
    assert all(len(c) == rows for c in chunks[:-1]) and 0 < len(chunks[-1]) <= rows
    pdt.assert_frame_equal(pd.concat(chunks, ignore_index=True), whole)


def test_chunks_of_an_empty_data_set(library):
    library.write("E", pd.DataFrame({"a": np.array([], dtype=float)}))
    assert list(library.iter_chunks("E", rows=5)) == []


def test_chunks_with_columns(numbered):
    chunks = list(numbered.iter_chunks("T", rows=4, columns=["S"]))
    assert [list(c.columns) for c in chunks] == [["s"], ["s"]]
    assert pd.concat(chunks)["s"].tolist() == [f"obs {i}" for i in LIVE]


def test_rows_must_be_positive(numbered):
    with pytest.raises(ValueError):
        numbered.iter_chunks("T", rows=0)


def test_shorter_values_of_other_hosts(library, library_dir):
    """A numeric variable of fewer than 8 bytes keeps the most significant
    bytes of the double; such values read back with the low bytes zero."""
    library.write("T", pd.DataFrame({"x": [1.0, -2.5, 1 / 3]}))
    # Rewrite the layout as a 4-byte variable: length in the entry, the record
    # length in the header, and each value cut to its first 4 high bytes.
    from conftest import MEMBER_HEADER, member_path
    import struct

    path = member_path(library_dir, "T")
    data = bytearray(open(path, "rb").read())
    base = MEMBER_HEADER
    struct.pack_into("<h", data, base + 2, 8)  # record length 4 + 4
    struct.pack_into("<h", data, base + 94 + 4, 4)  # variable length
    first = struct.unpack_from("<i", data, base + 8)[0]
    rows = []
    for k in range(3):
        old = data[base + first + 12 * k : base + first + 12 * (k + 1)]
        rows.append(old[:4] + old[8:12])
    del data[base + first :]
    data += b"".join(rows)
    open(path, "wb").write(bytes(data))
    got = library.read("T")["x"].to_numpy()
    expected = []
    for value in [1.0, -2.5, 1 / 3]:
        bits = struct.unpack("<Q", struct.pack("<d", value))[0] & ~((1 << 32) - 1)
        expected.append(struct.unpack("<d", struct.pack("<Q", bits))[0])
    assert got.tolist() == expected


def test_threads_share_the_engine(library):
    """The engine serves one call at a time; threads that read and write at
    once must each get their own data set back whole."""
    from concurrent.futures import ThreadPoolExecutor

    def work(k):
        frame = pd.DataFrame({"k": np.full(20_000, float(k)), "s": [f"t{k}"] * 20_000})
        library.write(f"T{k}", frame)
        for _ in range(3):
            pdt.assert_frame_equal(library.read(f"T{k}"), frame)
            chunks = list(library.iter_chunks(f"T{k}", rows=7_000))
            pdt.assert_frame_equal(pd.concat(chunks, ignore_index=True), frame)
        return k

    with ThreadPoolExecutor(max_workers=6) as pool:
        assert sorted(pool.map(work, range(12))) == list(range(12))
    assert library.members() == sorted(f"T{k}" for k in range(12))
