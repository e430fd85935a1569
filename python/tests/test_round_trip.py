"""DataFrame -> library -> DataFrame: what comes back equals what went in,
with the type mapping of the package (docs/python.md)."""

import datetime

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import zuvio602

N = 7


def wide_frame():
    return pd.DataFrame({f"V{i}": np.arange(N, dtype=float) * i for i in range(500)})


ROUND_TRIPS = {
    "tricky text": (
        pd.DataFrame(
            {
                "quoted": ['say "hi"', "a,b", "'single'", '""'],
                "lines": ["one\ntwo", "cr\r\nlf", "\n", "tab\there"],
                "utf8": ["héllo", "日本語", "emoji 🎉", "ß"],
                "blanks": ["  lead", "trail  ", "", " "],
            }
        ),
        # Trailing blanks are not stored: they come back cut, as zuv shows
        # them, and a text of blanks alone is missing.
        lambda f: f.assign(blanks=["  lead", "trail", None, None]),
    ),
    "missing numbers": (
        pd.DataFrame({"x": [1.5, np.nan, -0.0, 1e300, np.inf], "n": [np.nan] * 5}),
        None,
    ),
    "ints, bools and nullable": (
        pd.DataFrame(
            {
                "i": np.array([1, -2, 3], dtype=np.int32),
                "b": [True, False, True],
                "ni": pd.array([1, None, 3], dtype="Int64"),
                "objnum": pd.Series([1, 2.5, None], dtype=object),
            }
        ),
        lambda f: f.assign(i=f.i.astype("int64"), objnum=[1.0, 2.5, np.nan]),
    ),
    "missing and categorical text": (
        pd.DataFrame(
            {
                "s": ["a", None, "c"],
                "cat": pd.Categorical(["lo", "hi", "lo"]),
                "st": pd.array(["x", pd.NA, "z"], dtype="string"),
            }
        ),
        lambda f: f.assign(s=["a", None, "c"], st=np.array(["x", None, "z"], dtype=object)),
    ),
    "empty frame": (
        pd.DataFrame({"num": np.array([], dtype=float), "text": np.array([], dtype=object)}),
        None,
    ),
    "rows without columns": (pd.DataFrame(index=pd.RangeIndex(3)), None),
    "500 columns": (wide_frame(), None),
    "names that need auto": (
        pd.DataFrame({"Total sales (€)": [1.0], "2024": ["a"], "a b": [2.0], "A_B": [3.0],
                      "": [4.0]}),
        lambda f: f.set_axis(["Total_sa", "_2024", "a_b2", "A_B", "V5"], axis=1),
    ),
}


@pytest.mark.parametrize("case", ROUND_TRIPS, ids=list(ROUND_TRIPS))
def test_round_trip(library, case):
    frame, expected = ROUND_TRIPS[case]
    library.write("T", frame)
    got = library.read("T")
    pdt.assert_frame_equal(got, expected(frame) if expected else frame)
    numpy = library.read_numpy("T")
    assert list(numpy) == list(got.columns)


def test_auto_names_keep_the_header_as_label(library):
    header = "A very long column header that is far beyond forty bytes é"
    with pytest.warns(UserWarning, match="1 header cannot come back"):
        library.write("T", pd.DataFrame({header: [1.0], "ok": [2.0]}))
    variables = library.describe("T").variables
    assert variables[0].label.encode() == header.encode()[:40]
    assert [v.name for v in variables] == [v.name for v in variables if len(v.name) <= 8]


def test_text_is_as_wide_as_its_longest_value_in_utf8(library):
    library.write("T", pd.DataFrame({"s": ["é" * 5, "ab"], "e": ["", ""], "n": [1, 2]}))
    lengths = {v.name: (v.type, v.length) for v in library.describe("T").variables}
    assert lengths == {"s": ("char", 10), "e": ("char", 1), "n": ("num", 8)}


def test_bytes_that_are_not_utf8_survive(library, library_dir):
    library.write("T", pd.DataFrame({"s": [b"caf\xe9", b"ok"]}))
    text = library.read("T")["s"]
    assert text[0] == "caf\udce9"
    library.write("U", library.read("T"))
    assert library.read_numpy("U")["s"][0].encode("utf-8", "surrogateescape") == b"caf\xe9"


def test_replace_swaps_the_whole_data_set(library):
    library.write("T", pd.DataFrame({"a": [1.0, 2.0]}), label="first")
    library.write("T", pd.DataFrame({"b": ["x"]}), label="second", replace=True)
    assert library.describe("T").label == "second"
    pdt.assert_frame_equal(library.read("T"), pd.DataFrame({"b": ["x"]}))
    assert library.members() == ["T"]


def test_columns_chosen_and_ordered(library):
    library.write("T", pd.DataFrame({"a": [1.0], "b": ["x"], "c": [3.0]}))
    pdt.assert_frame_equal(library.read("t", columns=["C", "a"]), pd.DataFrame({"c": [3.0], "a": [1.0]}))
    assert library.read("t", columns="b")["b"].tolist() == ["x"]
    pdt.assert_frame_equal(library.read("t", columns=[]), pd.DataFrame(index=pd.RangeIndex(1)))


def test_describe(library):
    before = pd.Timestamp.now(tz="UTC").floor("s")
    library.write("T", pd.DataFrame({"a": [1.0, 2.0], "s": ["xyz", ""]}), label="Prices")
    info = library.describe("t")
    assert (info.name, info.label, info.observations, info.deleted, info.live) == ("T", "Prices", 2, 0, 2)
    assert info.record_length == 4 + 8 + 3
    assert before <= info.created <= pd.Timestamp.now(tz="UTC") and info.modified == info.created
    assert [(v.number, v.name, v.type, v.length, v.position) for v in info.variables] == [
        (1, "a", "num", 8, 4), (2, "s", "char", 3, 12)]


def test_members_lists_data_sets_sorted(library):
    for name in ["b", "A", "c1"]:
        library.write(name, pd.DataFrame({"x": [1.0]}))
    assert library.members() == ["A", "B", "C1"]
    assert "c1" in library and "D" not in library
    library.rename("b", "z")
    library.remove("A")
    assert library.members() == ["C1", "Z"]
