"""Types that survive the round trip: integers, booleans, categories, dates,
date-times, times and missing text, each written by Python and read back,
written by Python and exported by zuv, imported by zuv and read by Python;
headers, attrs and the index."""

import csv
import datetime
import io
import json
import os
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import zuvio602

D = datetime.date
T = datetime.time

# case: (the column written, what a read gives back (None: the same), the
# cells of zuv export, the format that describe shows)
WRITTEN = {
    "int64 at the exact limits": (
        pd.Series([0, -(2**53), 2**53, 7], dtype="int64"),
        None,
        ["0", "-9007199254740992", "9007199254740992", "7"],
        "INT 20.0",
    ),
    "int32 and uint8 read as int64": (
        pd.Series([1, 2, 255, 0], dtype="uint8"),
        pd.Series([1, 2, 255, 0], dtype="int64"),
        ["1", "2", "255", "0"],
        "INT 20.0",
    ),
    "Int64 with missing": (
        pd.Series([1, None, -3, 4], dtype="Int64"),
        None,
        ["1", "", "-3", "4"],
        "INT 20.0",
    ),
    "Int64 without missing reads as int64": (
        pd.Series([1, 2, 3, 4], dtype="Int64"),
        pd.Series([1, 2, 3, 4], dtype="int64"),
        ["1", "2", "3", "4"],
        "INT 20.0",
    ),
    "bool": (pd.Series([True, False, True, False]), None, ["true", "false", "true", "false"],
             "BOOL 1.0"),
    "boolean with missing": (
        pd.Series([True, None, False, True], dtype="boolean"),
        None,
        ["true", "", "false", "true"],
        "BOOL 1.0",
    ),
    "category with missing": (
        pd.Series(pd.Categorical(["lo", "hi", None, "lo"], categories=["hi", "lo"])),
        None,
        ["lo", "hi", "", "lo"],
        "CATEGORY 2.0",
    ),
    "ordered category": (
        pd.Series(pd.Categorical(["a", "b", "c", "a"], ordered=True)),
        None,
        ["a", "b", "c", "a"],
        "CATEGORY 1.1",
    ),
    "date-times to the second, at datetime64's ends": (
        pd.Series(pd.to_datetime(["2013-08-29 12:06:01", None, "1677-09-22 00:12:44",
                                  "2262-04-11 23:47:16"])),
        None,
        ["2013-08-29 12:06:01", "", "1677-09-22 00:12:44", "2262-04-11 23:47:16"],
        "DATETIME 19.0",
    ),
    "date-times to the millisecond": (
        pd.Series(pd.to_datetime(["2013-08-29 12:06:01.250", "1969-12-31 23:59:59.999", None,
                                  "1970-01-01"])),
        None,
        ["2013-08-29 12:06:01.250", "1969-12-31 23:59:59.999", "", "1970-01-01 00:00:00.000"],
        "DATETIME 23.3",
    ),
    "date-times to the microsecond": (
        pd.Series(pd.to_datetime(["2013-08-29 12:06:01.123456", None, "2100-01-01 00:00:00.000001",
                                  "1900-01-01"])),
        None,
        ["2013-08-29 12:06:01.123456", "", "2100-01-01 00:00:00.000001",
         "1900-01-01 00:00:00.000000"],
        "DATETIME 26.6",
    ),
    "date objects read as datetime64": (
        pd.Series([D(2013, 8, 29), None, D(1970, 1, 1), D(2000, 2, 29)]),
        pd.Series(pd.to_datetime(["2013-08-29", None, "1970-01-01", "2000-02-29"])),
        ["2013-08-29", "", "1970-01-01", "2000-02-29"],
        "DATE 10.0",
    ),
    "date-times beyond datetime64 read as datetime objects": (
        pd.Series([datetime.datetime(1582, 10, 15, 12, 0, 0, 250000), None,
                   datetime.datetime(9999, 12, 31, 23, 59, 59), datetime.datetime(2013, 8, 29)]),
        None,
        ["1582-10-15 12:00:00.250", "", "9999-12-31 23:59:59.000", "2013-08-29 00:00:00.000"],
        "DATETIME 23.3",
    ),
    "dates beyond datetime64 read as date objects": (
        pd.Series([D(1582, 10, 15), D(9999, 12, 31), None, D(2013, 8, 29)]),
        None,
        ["1582-10-15", "9999-12-31", "", "2013-08-29"],
        "DATE 10.0",
    ),
    "times of day": (
        pd.Series([T(0, 0), T(23, 59, 59, 999999), None, T(12, 0, 0, 500000)]),
        None,
        ["00:00:00.000000", "23:59:59.999999", "", "12:00:00.500000"],
        "TIME 15.6",
    ),
    "text that mixes dates and other text": (
        pd.Series(["2013-08-29", "abc", None, "1"]),
        None,
        ["2013-08-29", "abc", "", "1"],
        " 0.0",
    ),
    "floats": (pd.Series([1.5, np.nan, -0.0, 1e300]), None, ["1.5", "", "-0", "1e+300"],
               " 0.0"),
}


def frame_of(case, which):
    written, read, _, _ = WRITTEN[case]
    series = written if which == 0 or read is None else read
    return pd.DataFrame({"x": series.reset_index(drop=True)})


def describe_formats(zuv, library_dir, member):
    described = json.loads(zuv("describe", library_dir, member, "--json"))
    return ["%s %d.%d" % (v["format"]["name"], v["format"]["width"], v["format"]["decimals"])
            for v in described["variables"]]


def csv_rows(data):
    return list(csv.reader(io.StringIO(data.decode())))


@pytest.mark.parametrize("case", WRITTEN, ids=list(WRITTEN))
def test_python_write_then_read(library, case):
    library.write("T", frame_of(case, 0))
    pdt.assert_frame_equal(library.read("T"), frame_of(case, 1), check_exact=True)


@pytest.mark.parametrize("case", WRITTEN, ids=list(WRITTEN))
def test_python_write_then_zuv_export(library, library_dir, zuv, case):
    _, _, cells, shown = WRITTEN[case]
    library.write("T", frame_of(case, 0))
    assert describe_formats(zuv, library_dir, "T") == [shown]
    assert csv_rows(zuv("export", library_dir, "T")) == [["x"]] + [[c] for c in cells]


def test_json_lines_carry_iso_text_booleans_and_integers(library, library_dir, zuv):
    library.write("T", pd.DataFrame({
        "d": pd.to_datetime(["2013-08-29", None]),
        "b": pd.array([True, None], dtype="boolean"),
        "i": pd.array([2**53, None], dtype="Int64"),
    }))
    lines = [json.loads(line) for line in
             zuv("export", library_dir, "T", "--format", "jsonl").decode().splitlines()]
    assert lines == [{"d": "2013-08-29 00:00:00", "b": True, "i": 2**53},
                     {"d": None, "b": None, "i": None}]


# case: (the CSV cells of one column, zuv import's options, what Python reads)
IMPORTED = {
    "whole numbers with missing": (
        ["1", "", "-20", "9007199254740992"], [],
        pd.Series([1, None, -20, 2**53], dtype="Int64")),
    "whole numbers": (["1", "2", "3", "1e3"], [], pd.Series([1, 2, 3, 1000], dtype="int64")),
    "numbers with a fraction": (["1", "2.5", "", "3"], [], pd.Series([1, 2.5, np.nan, 3])),
    "dates": (["2013-08-29", "", "1970-01-01", "2000-02-29"], [],
              pd.Series(pd.to_datetime(["2013-08-29", None, "1970-01-01", "2000-02-29"]))),
    "date-times": (["2013-08-29 12:06:01", "", "1969-12-31 23:59:59", "2013-08-29 00:00:00"], [],
                   pd.Series(pd.to_datetime(["2013-08-29 12:06:01", None, "1969-12-31 23:59:59",
                                             "2013-08-29"]))),
    "ISO date-times with a zone and fractions": (
        ["2013-08-29T12:06:01.250Z", "2013-08-29T12:06:01Z", "", "2000-02-29T00:00:00.5Z"], [],
        pd.Series(pd.to_datetime(["2013-08-29 12:06:01.25", "2013-08-29 12:06:01", None,
                                  "2000-02-29 00:00:00.5"]))),
    "times asked for": (["12:06:01", "", "00:00:00.5", "23:59:59"], ["--types", "x=time"],
                        pd.Series([T(12, 6, 1), None, T(0, 0, 0, 500000), T(23, 59, 59)])),
    "dates kept as text": (["2013-08-29", "", "2013-08-30", "2013-08-31"], ["--types", "x=char"],
                           pd.Series(["2013-08-29", None, "2013-08-30", "2013-08-31"])),
    "dates mixed with text": (["2013-08-29", "n/a", "", "2013-08-30"], [],
                              pd.Series(["2013-08-29", "n/a", None, "2013-08-30"])),
}


@pytest.mark.parametrize("case", IMPORTED, ids=list(IMPORTED))
def test_zuv_import_then_python_read(library, library_dir, zuv, case):
    cells, options, expected = IMPORTED[case]
    path = os.path.join(library_dir, "in.csv.txt")
    with open(path, "w") as f:
        f.write("x\n" + "".join(c + "\n" for c in cells))
    zuv("import", library_dir, "T", path, *options)
    pdt.assert_frame_equal(library.read("T"), pd.DataFrame({"x": expected}), check_exact=True)
    # What zuv imported, Python writes again in the same form.
    library.write("AGAIN", library.read("T"))
    assert zuv("export", library_dir, "AGAIN") == zuv("export", library_dir, "T")


@pytest.mark.parametrize("column, first", [
    (pd.Series([1, 2**53 + 1], dtype="int64"), "9007199254740993"),
    (pd.Series([None, -(2**63)], dtype="Int64"), "-9223372036854775808"),
    (pd.Series([2**64 - 1], dtype="uint64"), "18446744073709551615"),
])
def test_integers_beyond_two_to_the_53_are_refused_with_the_first(library, column, first):
    with pytest.raises(zuvio602.BadColumn, match=f"column 'n' .* the first {first} "):
        library.write("T", pd.DataFrame({"n": column}))
    assert library.members() == []
    library.write("T", pd.DataFrame({"n": column.astype(str)}))
    assert library.read("T")["n"].iloc[-1] == first


def test_date_times_with_a_zone_are_refused_with_the_reason(library):
    stamps = pd.Series(pd.to_datetime(["2013-08-29 12:06:01"]).tz_localize("Europe/Zurich"))
    with pytest.raises(zuvio602.BadColumn, match="time zone Europe/Zurich.*tz_convert"):
        library.write("T", pd.DataFrame({"at": stamps}))
    library.write("T", pd.DataFrame({"at": stamps.dt.tz_convert(None)}))
    assert library.read("T")["at"][0] == pd.Timestamp("2013-08-29 10:06:01")


def test_categories_unused_or_out_of_order_are_named_in_a_warning(library):
    frame = pd.DataFrame({"c": pd.Categorical(["lo", "hi"], categories=["lo", "hi", "mid"])})
    with pytest.warns(UserWarning, match="1 categorical column keep only the categories their "
                                         "values use, in sorted order: the first 'c'"):
        library.write("T", frame)
    assert list(library.read("T")["c"].cat.categories) == ["hi", "lo"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        library.write("T", frame, replace=True, quiet=True)


def test_blank_text_reads_as_missing_or_empty(library):
    library.write("T", pd.DataFrame({"s": ["a", None, "", np.nan, pd.NA]}))
    assert library.read("T")["s"].tolist() == ["a", None, None, None, None]
    assert library.read("T", blank="empty")["s"].tolist() == ["a", "", "", "", ""]
    with pytest.raises(ValueError, match="blank is"):
        library.read("T", blank="none")


LONG = "Population (2020) of the whole wide world, counted"


def test_headers_come_back_as_labels_and_choose_columns():
    frame = pd.DataFrame({"Population (2020)": [1], "x": [2], LONG: [3], "rate %": [4]})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with zuvio602_library() as library:
            library.write("T", frame)
            by_labels = library.read("T", header="labels")
            by_names = library.read("T")
            chosen = library.read("T", columns=["Population (2020)", "RATE"], header="labels")
            chosen_by_name = library.read("T", columns=["populati"])
            library.write("Q", frame, quiet=True)
    assert list(by_labels.columns) == ["Population (2020)", "x", LONG[:40], "rate %"]
    assert list(by_names.columns) == ["Populati", "x", "Populat2", "rate"]
    assert list(chosen.columns) == ["Population (2020)", "rate %"]
    assert list(chosen_by_name.columns) == ["Populati"]
    assert [str(w.message) for w in caught] == [
        "1 header cannot come back from the labels (a label holds 40 bytes, and a label "
        f"that repeats another heads its column with the name): column 3 ('{LONG}')"]


class zuvio602_library:
    """A library in a temporary directory, removed on leaving."""

    def __enter__(self):
        import tempfile

        self._directory = tempfile.TemporaryDirectory(prefix="zuvpy-")
        return zuvio602.Library(self._directory.name)

    def __exit__(self, *exc):
        self._directory.cleanup()


def test_attrs_hold_labels_formats_and_the_label_and_a_frame_keeps_them(library):
    frame = pd.DataFrame({"Amount (€)": [1, 2], "when": pd.to_datetime(["2024-01-01", None])})
    library.write("T", frame, label="Sales")
    read = library.read("T")
    assert read.attrs == {
        "label": "Sales",
        "names": {"Amount": "Amount", "when": "when"},
        "labels": {"Amount": "Amount (€)", "when": "when"},
        "formats": {"Amount": "INT 20.0", "when": "DATETIME 19.0"},
    }
    library.write("AGAIN", read)
    again = library.describe("AGAIN")
    assert again.label == "Sales"
    assert [(v.name, v.label) for v in again.variables] == [("Amount", "Amount (€)"),
                                                            ("when", "when")]


INDEXES = {
    "named": pd.Index(["r1", "r2", "r3"], name="row"),
    "unnamed": pd.Index([10, 20, 30]),
    "dates": pd.DatetimeIndex(["2024-01-01", "2024-01-02", "2024-01-03"], name="day"),
    "two levels": pd.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)], names=["k", None]),
    "range from 1": pd.RangeIndex(1, 4),
}


@pytest.mark.parametrize("case", INDEXES, ids=list(INDEXES))
def test_an_index_other_than_the_default_comes_back(library, case):
    frame = pd.DataFrame({"v": [1.5, 2.5, 3.5]}, index=INDEXES[case])
    library.write("T", frame)
    read = library.read("T")
    expected = frame
    if case == "range from 1":
        expected = frame.set_axis(pd.Index([1, 2, 3]), axis=0)
    pdt.assert_frame_equal(read, expected, check_exact=True)
    library.write("NOINDEX", frame, index=False)
    pdt.assert_frame_equal(library.read("NOINDEX"), frame.reset_index(drop=True))


@pytest.mark.parametrize("names", ["auto", "strict"])
def test_a_column_called_index_keeps_its_name_and_the_index_takes_a_suffix(library, names):
    frame = pd.DataFrame({"Index": ["p", "q"]}, index=["x", "y"])
    library.write("T", frame, names=names)
    labels = ("index", "Index") if names == "auto" else ("", "")
    assert [(v.name, v.label) for v in library.describe("T").variables] == list(
        zip(("index2", "Index"), labels))
    pdt.assert_frame_equal(library.read("T"), frame)


def test_index_col_chooses_another_index_or_none(library):
    frame = pd.DataFrame({"k": ["a", "b"], "v": [1, 2]}, index=pd.Index([5, 6], name="row"))
    library.write("T", frame)
    pdt.assert_frame_equal(library.read("T", index_col="k"),
                           frame.reset_index().set_index("k"))
    pdt.assert_frame_equal(library.read("T", index_col=False), frame.reset_index())


def test_a_data_set_without_formats_reads_as_before(library, library_dir, zuv):
    path = os.path.join(library_dir, "in.csv.txt")
    with open(path, "w") as f:
        f.write("n,s\n1,a\n2.5,\n")
    zuv("import", library_dir, "T", path)
    assert [v.format.name for v in library.describe("T").variables] == ["", ""]
    pdt.assert_frame_equal(library.read("T", blank="empty"),
                           pd.DataFrame({"n": [1.0, 2.5], "s": ["a", ""]}))
