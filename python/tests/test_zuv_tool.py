"""The package and the zuv tool read and write the same data sets."""

import json
import os
import struct

import numpy as np
import pandas as pd
import pandas.testing as pdt

from conftest import MEMBER_HEADER, member_path

CSV = (
    'id,name,price,code\r\n'
    '1,"Smith, ""Jo""",9.5,A1\r\n'
    '2,"two\nlines",,B2\r\n'
    '3,Zoë 日本,-0.25,\r\n'
    '4,,1e-07,D4\r\n'
).encode()

FRAME = pd.DataFrame(
    {
        "id": [1, 2, 3, 4],
        "name": ['Smith, "Jo"', "two\nlines", "Zoë 日本", None],
        "price": [9.5, np.nan, -0.25, 1e-07],
        "code": ["A1", "B2", None, "D4"],
    }
)


def write_csv(library_dir, text):
    path = os.path.join(library_dir, "in.csv.txt")  # not a member file name
    with open(path, "wb") as f:
        f.write(text)
    return path


def layout(zuv, library_dir, name):
    described = json.loads(zuv("describe", library_dir, name, "--json"))
    for date in ("created", "modified"):
        described.pop(date)
    described.pop("name")
    return described


def test_zuv_import_reads_in_python(library, library_dir, zuv):
    zuv("import", library_dir, "FROMZUV", write_csv(library_dir, CSV), "--label", "From zuv")
    pdt.assert_frame_equal(library.read("FROMZUV"), FRAME)
    assert library.describe("FROMZUV").label == "From zuv"


def test_python_write_exports_as_zuv_import_does(library, library_dir, zuv):
    zuv("import", library_dir, "FROMZUV", write_csv(library_dir, CSV), "--label", "Same")
    library.write("FROMPY", FRAME, label="Same", names="strict")
    assert layout(zuv, library_dir, "FROMPY") == layout(zuv, library_dir, "FROMZUV")
    for form in (["--format", "csv"], ["--format", "jsonl"]):
        ours = zuv("export", library_dir, "FROMPY", *form)
        theirs = zuv("export", library_dir, "FROMZUV", *form)
        assert ours == theirs
    assert zuv("export", library_dir, "FROMPY") == CSV


def test_auto_names_are_those_of_zuv_import(library, library_dir, zuv):
    csv = 'Total (€),total,2nd value,"a, b",Größe\r\n1,x,2,y,3\r\n'.encode()
    zuv("import", library_dir, "FROMZUV", write_csv(library_dir, csv), "--names", "auto")
    frame = pd.DataFrame([[1, "x", 2, "y", 3]],
                         columns=["Total (€)", "total", "2nd value", "a, b", "Größe"])
    library.write("FROMPY", frame)
    assert layout(zuv, library_dir, "FROMPY") == layout(zuv, library_dir, "FROMZUV")
    assert zuv("export", library_dir, "FROMPY") == zuv("export", library_dir, "FROMZUV")


def test_zuv_sees_what_python_wrote(library, library_dir, zuv):
    library.write("A", pd.DataFrame({"x": np.arange(3.0)}))
    library.write("B", pd.DataFrame({"s": ["x"]}))
    zuv("check", library_dir)
    listed = [json.loads(line) for line in zuv("ls", library_dir, "--json").splitlines()]
    assert [(m["name"], m["observations"]) for m in listed] == [("A", 3), ("B", 1)]


def test_dates_and_unknown_types_read_as_zuv_shows_them(library, library_dir, zuv):
    library.write("T", pd.DataFrame({"code": ["AB", "é"], "x": [1.0, 2.0]}))
    # Give the first variable a type code this host does not know.
    with open(member_path(library_dir, "T"), "r+b") as f:
        f.seek(MEMBER_HEADER + 94)
        f.write(struct.pack("<h", 7))
    described = json.loads(zuv("describe", library_dir, "T", "--json"))
    info = library.describe("T")
    assert info.created == pd.Timestamp(described["created"])
    assert info.modified == pd.Timestamp(described["modified"])
    assert info.variables[0].type == described["variables"][0]["type"] == "type 7"
    exported = zuv("export", library_dir, "T").decode().splitlines()[1:]
    assert library.read("T")["code"].tolist() == [line.split(",")[0] for line in exported]
    assert library.read("T")["code"].tolist() == ["4142", "C3A9"]
