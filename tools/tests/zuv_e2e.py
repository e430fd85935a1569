#!/usr/bin/env python3
"""End-to-end tests of the zuv tool: the built program is run as a user runs
it, on temporary libraries, and its output, exit status and messages are
checked.  The tests damage member files on purpose (wrong identifier, a file
renamed by hand, truncation), which is the only time anything but the engine
touches a member file.

Usage: zuv_e2e.py --zuv PATH [--runner "COMMAND ..."] [--windows] [unittest args]
(--windows: zuv is the Windows program, run by the runner under wine.)
"""

import argparse
import csv
import io
import json
import os
import pty
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

ZUV = []  # the command that runs zuv: runner words, then the program
WINDOWS = False

MEMBER_HEADER = 122  # bytes of the member-file header
DATASET_HEADER = 94  # bytes of the data-set header
VARIABLE_ENTRY = 106  # bytes of one variable entry

TABLE_CSV = (
    'id,price,name,comment,empty\n'
    '1,19.99,"Widget, large","He said ""fine""",\n'
    '2,-0.5,Gadget,"two\nlines",\n'
    '3,,,"",\n'
    '4,1e+21,"caf\u00e9 \u2615","a,b,""c""",\n'
    '5,0.1,x,plain,\n'
)


def run_zuv(*args, env=None, stdin=None, preexec=None):
    """Runs zuv with its output in files rather than pipes: under wine, helper
    processes that outlive zuv would hold a pipe open, and reading it to its
    end would wait for them."""
    environment = dict(os.environ)
    environment.pop("ZUV_V604_WRITE", None)
    if env:
        environment.update(env)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        completed = subprocess.run(ZUV + [str(a) for a in args], stdout=out, stderr=err,
                                   env=environment, input=stdin, preexec_fn=preexec, timeout=300)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(completed.args, completed.returncode, out.read(),
                                           err.read())


def text(data):
    """Output as text; Windows' text-mode line ends read as plain ones."""
    return data.decode("utf-8", errors="replace").replace("\r\n", "\n")


def parse_csv(data):
    return list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))


class ZuvTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zuv-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.lib = os.path.join(self.dir, "lib")
        os.mkdir(self.lib)

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(content)
        return path

    def zuv(self, *args, status=0, **kwargs):
        result = run_zuv(*args, **kwargs)
        self.assertEqual(result.returncode, status,
                         "zuv %s\nstdout: %s\nstderr: %s" % (
                             " ".join(map(str, args)), text(result.stdout), text(result.stderr)))
        return result

    def fails(self, status, *args, says=(), **kwargs):
        """Runs zuv expecting the exit status and each text in its message."""
        result = self.zuv(*args, status=status, **kwargs)
        message = text(result.stderr)
        self.assertTrue(message.startswith("zuv: "), message)
        for part in says:
            self.assertIn(part, message)
        return message

    def import_csv(self, member, content, *options):
        return self.zuv("import", self.lib, member, self.write(member + ".csv", content), *options)

    def export_rows(self, member, *options):
        return parse_csv(self.zuv("export", self.lib, member, *options).stdout)

    def member_path(self, member, extension="zsd"):
        return os.path.join(self.lib, member.lower() + "." + extension)

    def library_files(self):
        return sorted(os.listdir(self.lib))


class RoundTrip(ZuvTestCase):
    def test_import_then_export_gives_the_table_back(self):
        self.import_csv("table", TABLE_CSV)
        self.assertEqual(self.export_rows("table"), parse_csv(TABLE_CSV.encode("utf-8")))

    def test_export_to_file_and_as_json_lines(self):
        self.import_csv("table", TABLE_CSV)
        out = os.path.join(self.dir, "out.csv")
        self.zuv("export", self.lib, "table", "-o", out)
        with open(out, "rb") as f:
            self.assertEqual(parse_csv(f.read()), parse_csv(TABLE_CSV.encode("utf-8")))
        self.assertEqual(os.listdir(self.dir).count("out.csv.partial"), 0)
        lines = text(self.zuv("export", self.lib, "table", "--format", "jsonl").stdout).splitlines()
        rows = [json.loads(line) for line in lines]
        self.assertEqual(len(rows), 5)
        self.assertEqual(rows[0], {"id": 1, "price": 19.99, "name": "Widget, large",
                                   "comment": 'He said "fine"', "empty": None})
        self.assertIsNone(rows[2]["price"])
        self.assertEqual(rows[3]["price"], 1e21)
        self.assertEqual(rows[3]["name"], "caf\u00e9 \u2615")

    def test_column_types_and_widths(self):
        self.import_csv("table", TABLE_CSV, "--label", "Prices of things")
        described = json.loads(self.zuv("describe", self.lib, "table", "--json").stdout)
        self.assertEqual(described["label"], "Prices of things")
        self.assertEqual(described["observations"], 5)
        self.assertEqual(described["record_length"], 4 + 8 + 8 + 13 + 14 + 8)
        variables = [(v["name"], v["type"], v["length"], v["position"])
                     for v in described["variables"]]
        self.assertEqual(variables, [("id", "num", 8, 4), ("price", "num", 8, 12),
                                     ("name", "char", 13, 20), ("comment", "char", 14, 33),
                                     ("empty", "num", 8, 47)])

    def test_listing(self):
        self.import_csv("table", TABLE_CSV, "--label", "Prices")
        self.import_csv("other", "a\n1\n")
        listed = [json.loads(line) for line in
                  self.zuv("ls", self.lib, "--json").stdout.splitlines()]
        self.assertEqual([(m["name"], m["type"], m["observations"], m["variables"], m["label"])
                          for m in listed],
                         [("OTHER", "DATA", 1, 1, ""), ("TABLE", "DATA", 5, 5, "Prices")])
        table = text(self.zuv("ls", self.lib).stdout).splitlines()
        self.assertEqual(table[0].split(), ["NAME", "TYPE", "OBS", "DELETED", "VARS", "RECLEN",
                                            "CREATED", "MODIFIED", "LABEL"])
        self.assertTrue(table[2].startswith("TABLE  DATA"), table[2])

    def test_deleted_observations_are_left_out_unless_asked_for(self):
        self.import_csv("t", "n,s\n1,a\n2,b\n3,c\n")
        mark_deleted(self.member_path("t"), 2)
        self.assertEqual(self.export_rows("t"), [["n", "s"], ["1", "a"], ["3", "c"]])
        self.assertEqual(self.export_rows("t", "--include-deleted"),
                         [["n", "s", "#deleted"], ["1", "a", "0"], ["2", "b", "1"],
                          ["3", "c", "0"]])
        listed = json.loads(self.zuv("ls", self.lib, "--json").stdout)
        self.assertEqual((listed["observations"], listed["deleted"]), (3, 1))
        self.zuv("check", self.lib)

    def test_check_reports_a_deleted_count_that_differs_from_the_marks(self):
        path = self.member_path("t")
        for count, marks in ((1, []), (0, [3]), (3, [1, 4])):
            with self.subTest(count=count, marks=marks):
                self.import_csv("t", "n\n1\n2\n3\n4\n", "--replace")
                for number in marks:
                    mark_deleted(path, number)
                with open(path, "r+b") as f:  # the header's count, set by hand
                    f.seek(MEMBER_HEADER + 60)
                    f.write(struct.pack("<i", count))
                checked = self.zuv("check", self.lib, status=1)
                self.assertIn("T: its header counts %d deleted observations, but %d of its 4 are "
                              "marked deleted" % (count, len(marks)), text(checked.stdout))

    def test_check_counts_marks_up_to_where_the_file_ends(self):
        # Observations 1 to 10 of 14 bytes each (prefix, n, s); the marks come
        # before the cut, so only the numbers of the observations read tell
        # where the file ended.
        record = 4 + 8 + 2
        path = self.member_path("t")
        cases = (
            ("cut whole after deleted ones", [8, 9, 10], 2 * record,
             "after number 8: the member file ends early"),
            ("cut inside after deleted ones", [8, 9, 10], record + 5,
             "after number 8: the member file ends in the middle of a record"),
            ("all deleted, cut whole", list(range(1, 11)), 4 * record,
             "after number 6: the member file ends early"),
            ("cut inside after a live one", [5, 6], 5 * record + 3,
             "after number 4: the member file ends in the middle of a record"),
        )
        for name, marks, cut, says in cases:
            with self.subTest(name):
                self.import_csv("t", "n,s\n" + "".join("%d,v%d\n" % (i, i) for i in range(10)),
                                "--replace")
                for number in marks:
                    mark_deleted(path, number)
                os.truncate(path, os.path.getsize(path) - cut)
                checked = self.zuv("check", self.lib, status=1)
                self.assertIn("T: cannot read the observation " + says, text(checked.stdout))

    def test_check_reads_only_the_observations_the_header_counts(self):
        # The header counts 8 of the 10 observations in the file; the marks of
        # 9 and 10 lie beyond them.
        path = self.member_path("t")
        self.import_csv("t", "n\n" + "".join("%d\n" % i for i in range(10)))
        for number in (3, 9, 10):
            mark_deleted(path, number)
        with open(path, "r+b") as f:
            f.seek(MEMBER_HEADER + 4)
            f.write(struct.pack("<i", 8))
        checked = self.zuv("check", self.lib, status=1)
        self.assertIn("T: its header counts 3 deleted observations, but 1 of its 8 are marked "
                      "deleted", text(checked.stdout))

    def test_standard_input_and_single_column_with_empty_cells(self):
        content = 'only\nx\n\n"y"\n""\n'
        self.zuv("import", self.lib, "single", "-", stdin=content.encode())
        self.assertEqual(self.export_rows("single"), [["only"], ["x"], [""], ["y"], [""]])

    def test_no_progress_output_when_standard_error_is_not_a_terminal(self):
        rows = "".join("%d,row %d\n" % (i, i) for i in range(20000))
        result = self.import_csv("big", "n,s\n" + rows, "--quiet")
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"")
        exported = self.zuv("export", self.lib, "big")
        self.assertEqual(exported.stderr, b"")
        self.assertEqual(len(parse_csv(exported.stdout)), 20001)


class NamesAndLabels(ZuvTestCase):
    # Header texts of real files, with the names --names auto gives them.
    HEADERS = [
        ("id", "id"),
        ("First Name", "First_Na"),
        ("e-mail address", "e_mail_a"),
        ("2019 total (USD)", "_2019_to"),
        ("Caf\u00e9 \u2615", "Cafe"),
        ("ID", "ID2"),
        ("", "V7"),
        ("price.per.unit", "price_pe"),
        ("price per unit, in euros, rounded to (\u20ac0.01)", "price_p2"),
    ]

    def header_csv(self):
        buffer = io.StringIO()
        writer = csv.writer(buffer, lineterminator="\n")
        writer.writerow([header for header, _ in self.HEADERS])
        writer.writerow(range(len(self.HEADERS)))
        return buffer.getvalue()

    def test_auto_names_keep_the_header_as_labels_and_export_gives_it_back(self):
        result = self.import_csv("t", self.header_csv(), "--names", "auto")
        long_header = self.HEADERS[-1][0]
        self.assertEqual("zuv: note: 1 header cannot come back from the labels (a label holds "
                         "40 bytes, and a label that repeats another heads its column with the "
                         "name): column 9 ('%s')\n" % long_header, text(result.stderr))
        quiet = self.import_csv("q", self.header_csv(), "--names", "auto", "--quiet")
        self.assertEqual(text(quiet.stderr), "")
        described = json.loads(self.zuv("describe", self.lib, "t", "--json").stdout)
        names = [v["name"] for v in described["variables"]]
        labels = [v["label"] for v in described["variables"]]
        self.assertEqual(names, [name for _, name in self.HEADERS])
        expected_labels = [header for header, _ in self.HEADERS]
        # 40 bytes end inside the euro sign, which is left out whole.
        expected_labels[-1] = long_header.encode()[:38].decode()
        self.assertEqual(labels, expected_labels)
        self.assertIn("Caf\u00e9 \u2615", text(self.zuv("describe", self.lib, "t").stdout))

        exported = self.export_rows("t", "--header", "labels")
        # An empty header leaves no label: its column is headed by its name.
        self.assertEqual(exported[0], [label or name for label, name in zip(expected_labels,
                                                                            names)])
        self.assertEqual(exported[1], [str(i) for i in range(len(self.HEADERS))])
        self.assertEqual(self.export_rows("t")[0], names)
        self.assertEqual(self.export_rows("t", "--header", "names")[0], names)

    def test_labels_fall_back_to_names_and_bad_header_choices(self):
        self.import_csv("plain", "a,b\n1,2\n")
        self.assertEqual(self.export_rows("plain", "--header", "labels")[0], ["a", "b"])
        self.fails(2, "export", self.lib, "plain", "--header", "titles", says=["--header takes"])
        self.fails(2, "import", self.lib, "m", self.write("m.csv", "a\n1\n"), "--names", "magic",
                   says=["--names takes auto or header"])

    def test_no_header_names_the_columns_v1_v2(self):
        self.import_csv("t", "1,x\n2,y\n", "--no-header")
        self.assertEqual(self.export_rows("t"), [["V1", "V2"], ["1", "x"], ["2", "y"]])


class Types(ZuvTestCase):
    def variables(self, member):
        described = json.loads(self.zuv("describe", self.lib, member, "--json").stdout)
        return {v["name"]: (v["type"], v["length"]) for v in described["variables"]}

    def test_leading_zeros_keep_a_column_text(self):
        content = ("zip,code,date,small,neg,zero,big\n"
                   "00501,004,01010001,0.25,-0.5,0,1e3\n"
                   "10001,123,20201231,.5,-1,0,2\n")
        self.import_csv("t", content)
        self.assertEqual(self.variables("t"), {
            "zip": ("char", 5), "code": ("char", 3), "date": ("char", 8), "small": ("num", 8),
            "neg": ("num", 8), "zero": ("num", 8), "big": ("num", 8)})
        self.assertEqual(self.export_rows("t")[1][:3], ["00501", "004", "01010001"])

    def test_types_and_char_override_by_header_or_name(self):
        content = "id,Amount Due,flag\n1,10,7\n2,20,8\n"
        self.import_csv("t", content, "--names", "auto", "--types", "id=char,Amount Due=char",
                        "--char", "FLAG")
        self.assertEqual(self.variables("t"),
                         {"id": ("char", 1), "Amount_D": ("char", 2), "flag": ("char", 1)})
        self.import_csv("n", "code\n007\n\n12\n", "--types", "code=num")
        self.assertEqual(self.variables("n"), {"code": ("num", 8)})
        self.assertEqual(self.export_rows("n"), [["code"], ["7"], [""], ["12"]])

    def test_a_value_that_cannot_be_stored_as_asked_names_row_and_column(self):
        content = "id,price\n1,2.5\n2,n/a\n"
        self.fails(4, "import", self.lib, "t", self.write("t.csv", content), "--types",
                   "price=num", says=["the value 'n/a' in row 2 (line 3), column 2 ('price') is "
                                      "not a number, but --types makes price numeric"])
        self.assertEqual(self.library_files(), [])
        for option in (["--types", "nothere=num"], ["--types", "price"],
                       ["--types", "price=money"], ["--char", ""]):
            self.fails(2, "import", self.lib, "t", self.write("t.csv", content), *option)

    def formats(self, member):
        described = json.loads(self.zuv("describe", self.lib, member, "--json").stdout)
        return {v["name"]: "%s %d.%d" % (v["format"]["name"], v["format"]["width"],
                                         v["format"]["decimals"])
                for v in described["variables"]}

    # One column per case: its cells, and the format the import gives it.
    INFERRED = [
        ("count", ["1", "-20", "", "9007199254740992"], "INT 20.0"),
        ("real", ["1", "2.5", "", "3"], " 0.0"),
        ("huge", ["1", "9007199254740994", "2", "3"], " 0.0"),
        ("day", ["2013-08-29", "", "1582-10-15", "9999-12-31"], "DATE 10.0"),
        ("stamp", ["2013-08-29 12:06:01", "1970-01-01 00:00:00", "", "1969-12-31 23:59:59"],
         "DATETIME 19.0"),
        ("iso", ["2013-08-29T12:06:01.250Z", "2013-08-29T12:06:01Z", "2000-02-29T00:00:00.5Z",
                 ""], "DTISO 24.3"),
        ("isonoz", ["2013-08-29T12:06:01", "2013-08-29T00:00:00", "", "2001-01-01T01:01:01"],
         "DTISO 19.0"),
        ("micro", ["2013-08-29 12:06:01.123456", "", "2013-08-29 12:06:01.1", "1999-01-01 "
                   "00:00:00.000001"], "DATETIME 26.6"),
        # Mixed, impossible or out-of-range cells keep a column text.
        ("mixed", ["2013-08-29", "abc", "", "2013-08-30"], " 0.0"),
        ("dayclock", ["2013-08-29", "2013-08-29 12:06:01", "", "2013-08-30"], " 0.0"),
        ("feb30", ["2013-02-30", "2013-08-29", "", "2013-08-30"], " 0.0"),
        ("old", ["1581-12-31", "2013-08-29", "", "2013-08-30"], " 0.0"),
        ("badclock", ["2013-08-29 24:00:00", "2013-08-29 12:00:00", "", "2013-08-29 12:00:00"],
         " 0.0"),
    ]

    def inferred_csv(self):
        rows = [[name for name, _, _ in self.INFERRED]]
        rows += [[cells[i] for _, cells, _ in self.INFERRED] for i in range(4)]
        return "".join(",".join(row) + "\n" for row in rows)

    def test_dates_date_times_and_whole_numbers_are_inferred_and_export_as_written(self):
        self.import_csv("t", self.inferred_csv())
        formats = self.formats("t")
        for name, cells, expected in self.INFERRED:
            with self.subTest(column=name):
                self.assertEqual(formats[name], expected)
        rows = self.export_rows("t")
        self.assertEqual(rows[0], [name for name, _, _ in self.INFERRED])
        exported = {name: [row[i] for row in rows[1:]]
                    for i, (name, _, _) in enumerate(self.INFERRED)}
        self.assertEqual(exported["count"], ["1", "-20", "", "9007199254740992"])
        self.assertEqual(exported["day"], self.INFERRED[3][1])
        self.assertEqual(exported["stamp"], self.INFERRED[4][1])
        # The fraction is written to the widest one of the column.
        self.assertEqual(exported["iso"], ["2013-08-29T12:06:01.250Z", "2013-08-29T12:06:01.000Z",
                                           "2000-02-29T00:00:00.500Z", ""])
        self.assertEqual(exported["isonoz"], self.INFERRED[6][1])
        self.assertEqual(exported["micro"], ["2013-08-29 12:06:01.123456", "",
                                             "2013-08-29 12:06:01.100000",
                                             "1999-01-01 00:00:00.000001"])
        self.assertEqual(exported["mixed"], self.INFERRED[8][1])
        lines = [json.loads(line) for line in
                 text(self.zuv("export", self.lib, "t", "--format", "jsonl").stdout).splitlines()]
        self.assertEqual(lines[0]["count"], 1)
        self.assertEqual(lines[0]["day"], "2013-08-29")
        self.assertEqual(lines[1]["day"], None)
        self.assertEqual(lines[0]["iso"], "2013-08-29T12:06:01.250Z")
        self.assertEqual(lines[3]["count"], 9007199254740992)

    def test_types_ask_for_dates_times_or_text(self):
        content = "d,t,s,keep\n2013-08-29,12:06:01.5,2013-08-29 00:00:01,2013-08-29\n,,,\n"
        self.import_csv("t", content, "--types", "d=date,t=time,s=datetime,keep=char")
        self.assertEqual(self.formats("t"), {"d": "DATE 10.0", "t": "TIME 10.1",
                                             "s": "DATETIME 19.0", "keep": " 0.0"})
        self.assertEqual(self.variables("t")["keep"], ("char", 10))
        self.assertEqual(self.export_rows("t")[1:],
                         [["2013-08-29", "12:06:01.5", "2013-08-29 00:00:01", "2013-08-29"],
                          ["", "", "", ""]])
        self.fails(4, "import", self.lib, "u", self.write("u.csv", "t\n25:00:00\n"), "--types",
                   "t=time", says=["the value '25:00:00' in row 1 (line 2), column 1 ('t') is not "
                                   "an ISO time of day (HH:MM:SS), but --types makes t a time"])

    def test_na_tokens_are_missing_values(self):
        content = "n,s\n1,a\nNA,NA\nnull,b\n4,\n"
        self.import_csv("t", content, "--na", "NA", "--na", "null")
        self.assertEqual(self.variables("t"), {"n": ("num", 8), "s": ("char", 1)})
        rows = [json.loads(line) for line in
                text(self.zuv("export", self.lib, "t", "--format", "jsonl").stdout).splitlines()]
        self.assertEqual(rows, [{"n": 1, "s": "a"}, {"n": None, "s": ""}, {"n": None, "s": "b"},
                                {"n": 4, "s": ""}])
        self.import_csv("kept", content)
        self.assertEqual(self.variables("kept"), {"n": ("char", 4), "s": ("char", 2)})


class CsvShapes(ZuvTestCase):
    def test_tab_delimited_files(self):
        content = 'name\tnote\nAnn\t"a, b"\nBob\t\n'
        expected = [["name", "note"], ["Ann", "a, b"], ["Bob", ""]]
        self.zuv("import", self.lib, "t1", self.write("plain.txt", content), "--delimiter", "\\t")
        self.zuv("import", self.lib, "t2", self.write("data.TSV", content))
        self.zuv("import", self.lib, "t3", self.write("semi.csv", content.replace("\t", ";")),
                 "-d", ";")
        for member in ("t1", "t2", "t3"):
            self.assertEqual(self.export_rows(member), expected)
        self.fails(2, "import", self.lib, "t", self.write("x.csv", content), "--delimiter", '"')
        self.fails(2, "import", self.lib, "t", self.write("x.csv", content), "--delimiter", "ab")

    def test_short_rows_and_blank_lines(self):
        content = "a,b,c\n1,2,3\n\n4\n5,6\n\n"
        self.fails(4, "import", self.lib, "t", self.write("t.csv", content),
                   says=["line 3 is empty", "--pad-short-rows"])
        self.import_csv("t", content, "--pad-short-rows")
        self.assertEqual(self.export_rows("t"),
                         [["a", "b", "c"], ["1", "2", "3"], ["4", "", ""], ["5", "6", ""]])
        self.fails(4, "import", self.lib, "t", self.write("t.csv", "a,b\n1,2,3,4\n"),
                   "--pad-short-rows", says=["has 4 fields, but the header has 2"])

    def test_byte_order_mark_and_crlf(self):
        self.zuv("import", self.lib, "t", self.write("bom.csv", "\ufeffid,name\r\n1,x\r\n"))
        self.assertEqual(self.export_rows("t"), [["id", "name"], ["1", "x"]])

    def test_max_width_cuts_long_text_at_a_character_boundary(self):
        long_text = "\u00e9" * 20000  # 40000 bytes
        content = "id,text\n1,%s\n2,short\n3,%s\n" % (long_text, "x" * 33000)
        message = self.fails(4, "import", self.lib, "t", self.write("t.csv", content))
        self.assertIn("give --max-width 32755 (or less)", message)
        result = self.import_csv("t", content, "--max-width", "1001")
        self.assertIn("note: 2 text cells in 1 column were cut to --max-width 1001 bytes",
                      text(result.stderr))
        rows = self.export_rows("t")
        self.assertEqual(rows[1], ["1", "\u00e9" * 500])
        self.assertEqual(rows[2], ["2", "short"])
        self.assertEqual(rows[3], ["3", "x" * 1001])
        for bad in ("0", "-3", "abc", "40000"):
            self.fails(2, "import", self.lib, "t", self.write("t.csv", content), "--max-width", bad)

    def test_binary_file_is_not_a_csv_file(self):
        path = os.path.join(self.dir, "image.png")
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256)))
        message = self.fails(4, "import", self.lib, "t", path,
                             says=["is not a CSV file: it holds binary data"])
        self.assertNotIn("PNG", message.replace(path, ""))
        self.assertEqual(self.library_files(), [])

    def test_standard_input_through_a_pipe_is_read_twice_from_a_copy(self):
        rows = "".join("%05d,%s\n" % (i, "r%d" % i) for i in range(30000))
        producer = subprocess.Popen([sys.executable, "-c",
                                     "import sys; sys.stdout.write(sys.stdin.read())"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            zuv = subprocess.Popen(ZUV + ["import", self.lib, "p", "-"], stdin=producer.stdout,
                                   stdout=out, stderr=err)
            producer.stdout.close()
            producer.stdin.write(("id,name\n" + rows).encode())
            producer.stdin.close()
            self.assertEqual(zuv.wait(timeout=300), 0)
            producer.wait()
        exported = self.export_rows("p")
        self.assertEqual(len(exported), 30001)
        self.assertEqual(exported[1], ["00000", "r0"])
        self.assertEqual(exported[-1], ["29999", "r29999"])

    def test_standard_input_from_a_file_is_read_twice_from_where_it_stood(self):
        skipped = "junk line\n"
        path = self.write("in.csv", skipped + "id,name\n007,x\n008,y\n")
        fd = os.open(path, os.O_RDONLY)
        try:
            os.lseek(fd, len(skipped), os.SEEK_SET)
            with tempfile.TemporaryFile() as out:
                completed = subprocess.run(ZUV + ["import", self.lib, "f", "-"], stdin=fd,
                                           stdout=out, stderr=out, timeout=300)
        finally:
            os.close(fd)
        self.assertEqual(completed.returncode, 0)
        self.assertEqual(self.export_rows("f"), [["id", "name"], ["007", "x"], ["008", "y"]])


class Dialects(ZuvTestCase):
    """Small files in the dialects real files come in.  Each is refused
    without its option (exit 4, the option named, nothing written) and read
    with it; its export gives back the cells that Python's csv module reads
    from the same file (comment lines left out)."""

    # name, content, options, what the refusal names, csv.reader arguments
    CASES = [
        ("comments before and after the header",
         "# source: a survey\n# n: the count\nname,n\n# checked\nann,3\nbob,4\n",
         ["--comment", "#"], "give --comment '#'", {}),
        ("a comment line after the header", "name,n\nann,3\n# checked by hand\nbob,4\n",
         ["--comment", "#"], "give --comment '#'", {}),
        ("backslash escapes", 'place,n\n"the \\"north\\" gate",1\n"a \\\\ b, c",2\n',
         ["--escape", "\\"], "give --escape '\\'", {"escapechar": "\\"}),
        ("a stray quote", 'addr,n\n"Main St, Suite 5"B,1\nx"y,2\n"a"b"c",3\n',
         ["--lenient-quotes"], "give --lenient-quotes", {}),
    ]

    def expected_rows(self, content, reader_arguments):
        lines = [line for line in content.splitlines(True) if not line.startswith("#")]
        return list(csv.reader(io.StringIO("".join(lines), newline=""), **reader_arguments))

    def fresh_library(self):
        shutil.rmtree(self.lib)
        os.mkdir(self.lib)

    def test_each_dialect_is_refused_without_its_option_and_read_with_it(self):
        for name, content, options, names, arguments in self.CASES:
            with self.subTest(name):
                self.fresh_library()
                path = self.write("d.csv", content)
                self.fails(4, "import", self.lib, "d", path, says=[names])
                self.assertEqual(self.library_files(), [])
                self.zuv("import", self.lib, "d", path, *options)
                self.assertEqual(self.export_rows("d"), self.expected_rows(content, arguments))

    def test_row_names_come_back_under_an_empty_header(self):
        content = "height,weight\nann,1.6,55\nbob,1.8,81\n"
        result = self.import_csv("r", content)
        self.assertIn("the first column holds row names, stored as variable ROWNAME",
                      text(result.stderr))
        described = json.loads(self.zuv("describe", self.lib, "r", "--json").stdout)
        self.assertEqual([(v["name"], v["type"], v["label"]) for v in described["variables"]],
                         [("ROWNAME", "char", ""), ("height", "num", ""), ("weight", "num", "")])
        self.assertEqual(self.export_rows("r", "--header", "labels"),
                         [["", "height", "weight"]] + parse_csv(content.encode())[1:])
        self.assertEqual(self.export_rows("r")[0], ["ROWNAME", "height", "weight"])
        # A header named ROWNAME already leaves the name to it.
        self.import_csv("s", "rowname,x\na,1,2\n", "--names", "auto")
        self.assertEqual(self.export_rows("s")[0], ["ROWNAME2", "rowname", "x"])

    def test_ragged_rows_without_a_header_take_the_widest_width(self):
        content = "1,2,3\n4,5,6,7\n\n8\n"
        self.fails(4, "import", self.lib, "g", self.write("g.csv", content), "--no-header",
                   says=["line 2 has 4 fields, but the record at line 1 has 3",
                         "give --pad-short-rows"])
        self.assertEqual(self.library_files(), [])
        self.import_csv("g", content, "--no-header", "--pad-short-rows", "--types", "V4=char")
        self.assertEqual(self.export_rows("g"), [["V1", "V2", "V3", "V4"], ["1", "2", "3", ""],
                                                 ["4", "5", "6", "7"], ["8", "", "", ""]])
        described = json.loads(self.zuv("describe", self.lib, "g", "--json").stdout)
        self.assertEqual(described["variables"][3]["type"], "char")

    def test_each_delimiter_with_its_name_and_with_auto(self):
        for delimiter, shown in ((";", ";"), ("\t", "\\t"), ("|", "|"), (":", ":"), (",", ",")):
            with self.subTest(shown):
                self.fresh_library()
                content = "name{0}dose\nann{0}1,5\nbob{0}2\n".format(delimiter)
                if delimiter == ",":
                    content = 'name,dose\nann,"1,5"\nbob,2\n'
                expected = [["name", "dose"], ["ann", "1,5"], ["bob", "2"]]
                path = self.write("d.csv", content)
                if delimiter != ",":
                    self.fails(4, "import", self.lib, "d", path, "--names", "auto",
                               says=["give --delimiter '%s'" % shown])
                    quoted = 'name{0}dose\n"b{0}b"{0}2\n'.format(delimiter)
                    self.fails(4, "import", self.lib, "d", self.write("q.csv", quoted), "--names",
                               "auto", says=["malformed CSV at line 2",
                                             "give --delimiter '%s'" % shown])
                    self.zuv("import", self.lib, "d", path, "-d", shown)
                    self.assertEqual(self.export_rows("d"), expected)
                result = self.zuv("import", self.lib, "d", path, "-d", "auto", "--replace")
                self.assertIn("--delimiter auto read the fields as delimited by '%s'" % shown,
                              text(result.stderr))
                self.assertEqual(self.export_rows("d"), expected)

    def test_notes_are_one_line_a_kind_and_quiet_leaves_them_out(self):
        long_header = "a header longer than the forty bytes of a label: number %d"
        headers = ",".join(long_header % i for i in range(3))
        content = ("# note\n" + headers + ',text\n1,2,3,"padded  "\n# more\n4,5,6,ends \n'
                   '7,8,9,"x"y\n')
        options = ["--names", "auto", "--comment", "#", "--lenient-quotes"]
        notes = [line for line in text(self.import_csv("n", content, *options).stderr)
                 .splitlines()]
        self.assertEqual(len(notes), 4, notes)
        self.assertIn("zuv: note: skipped 2 comment lines (beginning with '#'), the first at "
                      "line 1", notes)
        self.assertIn("zuv: note: 1 field had quotes that CSV does not allow, read as Python's "
                      "csv module reads them (--lenient-quotes); the first at line 6", notes)
        self.assertIn("zuv: note: 3 headers cannot come back from the labels (a label holds "
                      "40 bytes, and a label that repeats another heads its column with the "
                      "name): column 1 ('%s') and 2 more" % (long_header % 0), notes)
        self.assertIn("zuv: note: 2 text cells ended in blanks, which a character value does "
                      "not keep; the first at line 3, column 4 ('text')", notes)
        quiet = self.zuv("-q", "import", self.lib, "n", self.write("n.csv", content), *options,
                         "--replace")
        self.assertEqual((quiet.stdout, quiet.stderr), (b"", b""))

    def test_an_import_past_the_data_offsets_is_refused_before_anything_is_written(self):
        # 4095 numeric variables make 32764-byte observations, of which 65530
        # fit: (2147483647 - 94 - 106 * 4095) // 32764.  Without a header, the
        # widest record sets the width and the others are padded.
        content = "," * 4094 + "\n" + "1\n" * 65530
        message = self.fails(4, "import", self.lib, "big", self.write("big.csv", content),
                             "--no-header", "--pad-short-rows")
        self.assertIn("the CSV file has 65531 rows, but a data set of 4095 variables holds at "
                      "most 65530 observations of 32764 bytes", message)
        self.assertIn("signed 32-bit: 2147483647 bytes", message)
        self.assertEqual(self.library_files(), [])


class Encodings(ZuvTestCase):
    def write_bytes(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_text_that_is_not_utf8_is_refused_or_transcoded(self):
        path = self.write_bytes("latin.csv", b"city,note\nZ\xfcrich,\x80 5\nK\xf6ln,ok\n")
        self.fails(4, "import", self.lib, "t", path,
                   says=["not valid UTF-8 at line 2, byte offset 11", "--encoding latin-1"])
        self.assertEqual(self.library_files(), [])
        self.zuv("import", self.lib, "l1", path, "--encoding", "latin-1")
        self.assertEqual(self.export_rows("l1"),
                         [["city", "note"], ["Z\u00fcrich", "\u0080 5"], ["K\u00f6ln", "ok"]])
        self.zuv("import", self.lib, "cp", path, "--encoding", "cp1252")
        self.assertEqual(self.export_rows("cp")[1], ["Z\u00fcrich", "\u20ac 5"])
        self.assertEqual(self.variables_lengths("cp"), [7, 5], "widths count the UTF-8 bytes")
        self.fails(2, "import", self.lib, "t", path, "--encoding", "ebcdic",
                   says=["unknown encoding"])

    def variables_lengths(self, member):
        described = json.loads(self.zuv("describe", self.lib, member, "--json").stdout)
        return [v["length"] for v in described["variables"]]

    def test_json_lines_stay_valid_for_stored_bytes_that_are_not_utf8(self):
        self.import_csv("t", "s,n\nxy\u00e9z,1\nplain,2\n")
        with open(self.member_path("t"), "r+b") as f:  # as another writer may have stored it
            data = f.read()
            f.seek(data.index(b"xy\xc3\xa9z"))
            f.write(b"xy\xe9z ")
        result = self.zuv("export", self.lib, "t", "--format", "jsonl")
        lines = result.stdout.decode("ascii").splitlines()
        self.assertIn('"s": "xy\\u00e9z"', lines[0])
        self.assertEqual(json.loads(lines[0]), {"s": "xy\u00e9z", "n": 1})
        self.assertIn("1 text value was not valid UTF-8; written as Latin-1", text(result.stderr))
        result = self.zuv("export", self.lib, "t", "--format", "jsonl", "--encoding", "cp1252")
        self.assertEqual(json.loads(result.stdout.splitlines()[0])["s"], "xy\u00e9z")
        self.assertIn("read as cp1252", text(result.stderr))
        self.assertEqual(self.export_rows("t", "--encoding", "latin-1")[1], ["xy\u00e9z", "1"])
        self.assertEqual(self.zuv("-q", "export", self.lib, "t", "--format", "jsonl").stderr, b"")


class Progress(ZuvTestCase):
    ROWS = 150000  # a large data set: the bar is drawn from 100000 observations on

    def run_with_terminal(self, *args, stdout_path):
        """Runs zuv with standard error on a pseudo-terminal and standard
        output in a file; returns what the terminal showed."""
        primary, secondary = pty.openpty()
        with open(stdout_path, "wb") as out:
            process = subprocess.Popen(ZUV + list(args), stdout=out, stderr=secondary,
                                       stdin=subprocess.DEVNULL)
        os.close(secondary)
        shown = b""
        while True:
            try:
                chunk = os.read(primary, 65536)
            except OSError:  # the terminal is gone once zuv has ended
                break
            if not chunk:
                break
            shown += chunk
        os.close(primary)
        self.assertEqual(process.wait(), 0, text(shown))
        return text(shown)

    def test_progress_bar_on_a_terminal_and_clean_output(self):
        if WINDOWS:
            self.skipTest("pseudo-terminals are a POSIX facility")
        source = self.write("n.csv", "n\n" + "".join("%d\n" % i for i in range(self.ROWS)))
        stdout_path = os.path.join(self.dir, "stdout")
        shown = self.run_with_terminal("import", self.lib, "n", source, stdout_path=stdout_path)
        self.assertRegex(shown, r"import N \[#* *\] +\d+% \d+/150000")
        with open(stdout_path, "rb") as f:
            self.assertEqual(f.read(), b"imported 150000 observations of 1 variable into N\n")
        shown = self.run_with_terminal("export", self.lib, "n", stdout_path=stdout_path)
        self.assertIn("export N [", shown)
        with open(stdout_path, "rb") as f:
            exported = f.read()
        self.assertEqual(exported.count(b"\r"), self.ROWS + 1, "only the CRLF record ends")
        self.assertTrue(exported.endswith(b"\r\n%d\r\n" % (self.ROWS - 1)))
        quiet = self.run_with_terminal("export", self.lib, "n", "--quiet",
                                       stdout_path=stdout_path)
        self.assertEqual(quiet, "")


def mark_deleted(path, number):
    """Marks observation `number` deleted as the engine does: prefix 1, and
    the data-set header's deleted count raised by one."""
    with open(path, "r+b") as f:
        f.seek(MEMBER_HEADER)
        header = f.read(DATASET_HEADER)
        record_length = struct.unpack_from("<h", header, 2)[0]
        first = struct.unpack_from("<i", header, 8)[0]
        deleted = struct.unpack_from("<i", header, 60)[0]
        f.seek(MEMBER_HEADER + first + (number - 1) * record_length)
        f.write(struct.pack("<i", 1))
        f.seek(MEMBER_HEADER + 60)
        f.write(struct.pack("<i", deleted + 1))


class DamagedLibrary(ZuvTestCase):
    """A library with one good member and one of each kind of damage."""

    def setUp(self):
        super().setUp()
        for name in ("good", "magic", "moved", "cut", "short", "lost", "forged"):
            self.import_csv(name, "n,s\n" + "".join("%d,v%d\n" % (i, i) for i in range(10)))
        with open(self.member_path("magic"), "r+b") as f:
            f.write(b"XYZ")
        os.rename(self.member_path("moved"), self.member_path("renamed"))
        # Half an observation missing, and then three whole ones.
        with open(self.member_path("cut"), "r+b") as f:
            f.truncate(os.path.getsize(self.member_path("cut")) - 7)
        record = 4 + 8 + 2  # prefix, n, s
        with open(self.member_path("short"), "r+b") as f:
            f.truncate(os.path.getsize(self.member_path("short")) - 3 * record)
        # What an interrupted write leaves: a file under a generated name whose
        # header carries the real member's name.
        os.rename(self.member_path("lost"), self.member_path("k3x9q2za"))
        # A header edited by hand: one byte of the sealed check value changed.
        with open(self.member_path("forged"), "r+b") as f:
            f.seek(70)
            byte = f.read(1)
            f.seek(70)
            f.write(bytes([byte[0] ^ 0x01]))
        # The start of a temporary file whose header was never completed.
        with open(self.member_path("b0000000"), "wb") as f:
            f.write(b"ZUV\0")

    def test_check_reports_each_problem(self):
        result = self.zuv("check", self.lib, status=1)
        lines = text(result.stdout).splitlines()
        problems = {line.split(":")[0]: line for line in lines}
        self.assertEqual(sorted(problems), ["B0000000", "CUT", "FORGED", "K3X9Q2ZA", "MAGIC",
                                            "RENAMED", "SHORT"])
        self.assertEqual(len(lines), 7)
        self.assertIn("ST_NOT_MEMBER_FILE", problems["MAGIC"])
        self.assertIn("renamed outside zuv: its header names member MOVED", problems["RENAMED"])
        self.assertIn("temporary file left behind by an interrupted write of member LOST",
                      problems["K3X9Q2ZA"])
        self.assertIn("ST_SHORT_READ", problems["CUT"])
        self.assertIn("ST_UNEXPECTED_EOF", problems["SHORT"])
        self.assertIn("ST_HEADER_CHECK_FAILED", problems["FORGED"])
        self.assertIn("ST_NOT_MEMBER_FILE", problems["B0000000"])
        self.assertIn("shape of a temporary file", problems["B0000000"])
        self.assertIn("checked 8 members", text(result.stderr))
        self.assertIn("7 problems", text(result.stderr))

    def test_members_sealed_under_another_key_fail_the_check(self):
        self.fails(1, "describe", self.lib, "good", env={"ZUV_SEAL_KEY": "0x1234"},
                   says=["ST_HEADER_CHECK_FAILED"])

    def test_check_of_one_member(self):
        self.zuv("check", self.lib, "good")
        self.assertIn("MAGIC: ", text(self.zuv("check", self.lib, "magic", status=1).stdout))

    def test_ls_lists_every_member_and_marks_the_damaged(self):
        result = self.zuv("ls", self.lib, "--json", status=1)
        listed = {m["name"]: m for m in map(json.loads, result.stdout.splitlines())}
        self.assertEqual(sorted(listed), ["B0000000", "CUT", "FORGED", "GOOD", "K3X9Q2ZA",
                                          "MAGIC", "RENAMED", "SHORT"])
        self.assertEqual(listed["GOOD"]["observations"], 10)
        self.assertNotIn("problem", listed["GOOD"])
        self.assertIn("ST_NOT_MEMBER_FILE", listed["MAGIC"]["problem"])
        self.assertIn("ST_MEMBER_NAME_MISMATCH", listed["RENAMED"]["problem"])
        self.assertIn("could not be read", text(result.stderr))
        # A data set cut short still opens; its header information is listed.
        self.assertEqual(listed["CUT"]["observations"], 10)
        table = text(self.zuv("ls", self.lib, status=1).stdout)
        self.assertIn("(damaged: ", table)

    def test_describe_and_export_of_damaged_members(self):
        self.fails(1, "describe", self.lib, "magic", says=["ST_NOT_MEMBER_FILE", "MAGIC"])
        message = self.fails(1, "describe", self.lib, "renamed",
                             says=["ST_MEMBER_NAME_MISMATCH", "renamed outside the system",
                                   "in library %s holds member MOVED" % self.lib])
        self.assertNotIn("ZUVLIB", message, "the tool's own library reference is not shown")
        self.fails(1, "export", self.lib, "cut", says=["ST_SHORT_READ", "observation 10"])
        self.fails(1, "export", self.lib, "short", says=["ST_UNEXPECTED_EOF"])
        self.zuv("describe", self.lib, "good")


class Replace(ZuvTestCase):
    OLD = "v\nold\n"

    def big_csv(self, rows=40000):
        return "n,s\n" + "".join("%d,%s\n" % (i, "x" * 40) for i in range(rows))

    def assert_old_member_intact(self):
        self.assertEqual(self.export_rows("m"), [["v"], ["old"]])

    def test_existing_member_needs_replace(self):
        self.import_csv("m", self.OLD)
        self.fails(3, "import", self.lib, "m", self.write("new.csv", "v\nnew\n"),
                   says=["already exists", "--replace"])
        self.assert_old_member_intact()
        self.zuv("import", self.lib, "m", os.path.join(self.dir, "new.csv"), "--replace")
        self.assertEqual(self.export_rows("m"), [["v"], ["new"]])
        self.assertEqual(self.library_files(), ["m.zsd"])

    def test_bad_file_changes_nothing(self):
        self.import_csv("m", self.OLD)
        self.fails(4, "import", self.lib, "m", self.write("bad.csv", 'v\n"open\n'), "--replace",
                   says=["malformed CSV at line 2"])
        self.assert_old_member_intact()

    def test_a_file_size_limit_fails_like_a_full_disk(self):
        """Under ulimit -f, whether SIGXFSZ is ignored already or would end
        the process, zuv fails with the limit named and nothing left behind:
        the old member stays, a new one is not created, no partial export."""
        if WINDOWS:
            self.skipTest("file size limits are a POSIX facility")
        self.import_csv("m", self.OLD)
        source = self.write("big.csv", self.big_csv())
        self.zuv("import", self.lib, "big", source)
        out = self.write("out.csv", "earlier\n")
        limit = 65536  # writes beyond 64 KiB fail
        commands = [
            ("replace", ["import", self.lib, "m", source, "--replace"]),
            ("create", ["import", self.lib, "new", source]),
            ("export", ["export", self.lib, "big", "-o", out]),
        ]
        for signal_ignored in (False, True):
            def limit_file_size():
                if signal_ignored:
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            for what, args in commands:
                with self.subTest(what, signal_ignored=signal_ignored):
                    self.fails(3, *args, preexec=limit_file_size,
                               says=["size limit that ulimit -f sets"])
                    self.assert_old_member_intact()
                    self.assertEqual(self.library_files(), ["big.zsd", "m.zsd"])
                    self.assertEqual(sorted(os.listdir(self.dir)),
                                     ["big.csv", "lib", "m.csv", "out.csv"])
                    with open(out) as f:
                        self.assertEqual(f.read(), "earlier\n")


class Maintenance(ZuvTestCase):
    def test_rm(self):
        self.import_csv("a", "x\n1\n")
        self.import_csv("b", "x\n2\n")
        self.assertEqual(text(self.zuv("rm", self.lib, "a").stdout), "deleted A\n")
        self.assertEqual(self.library_files(), ["b.zsd"])
        self.fails(3, "rm", self.lib, "a", says=["there is no member A in"])
        self.fails(3, "rm", self.lib, "b", "--type", "catalog",
                   says=["there is no member B (type CATALOG)"])
        self.assertEqual(self.library_files(), ["b.zsd"])

    def test_mv(self):
        self.import_csv("a", "x\n1\n")
        self.import_csv("c", "x\n3\n")
        self.zuv("mv", self.lib, "a", "b")
        self.assertEqual(self.library_files(), ["b.zsd", "c.zsd"])
        self.assertEqual(self.export_rows("b"), [["x"], ["1"]])
        self.zuv("check", self.lib)
        self.fails(3, "mv", self.lib, "b", "c", says=["member C already exists"])
        self.assertEqual(self.export_rows("c"), [["x"], ["3"]])
        self.fails(3, "mv", self.lib, "zz", "y", says=["there is no member ZZ"])
        self.fails(2, "mv", self.lib, "b", "b", says=["the same"])

    def test_writing_commands_set_the_write_option_themselves(self):
        # run_zuv removes ZUV_V604_WRITE from the environment of every run.
        self.import_csv("a", "x\n1\n")
        self.zuv("mv", self.lib, "a", "b")
        self.zuv("rm", self.lib, "b")


class Portability(ZuvTestCase):
    def test_a_member_file_named_in_another_case_is_found_and_kept(self):
        self.import_csv("cities", "x\n1\n")
        os.rename(self.member_path("cities"), os.path.join(self.lib, "Cities.ZSD"))
        self.assertEqual(text(self.zuv("ls", self.lib).stdout).splitlines()[1].split()[0],
                         "CITIES")
        self.assertEqual(self.export_rows("cities"), [["x"], ["1"]])
        self.zuv("check", self.lib)
        self.import_csv("cities", "x\n2\n", "--replace")
        self.assertEqual(self.library_files(), ["Cities.ZSD"], "replaced under its own name")
        self.zuv("mv", self.lib, "cities", "towns")
        self.assertEqual(self.library_files(), ["towns.zsd"])
        self.assertEqual(self.export_rows("towns"), [["x"], ["2"]])

    def test_two_files_that_differ_only_in_case_are_refused_and_reported(self):
        if WINDOWS:
            self.skipTest("a case-insensitive file system holds only one of them")
        self.import_csv("cities", "x\n1\n")
        self.import_csv("towns", "x\n2\n")
        shutil.copy(self.member_path("cities"), os.path.join(self.lib, "Cities.ZSD"))
        checked = self.zuv("check", self.lib, status=1)
        self.assertEqual(text(checked.stdout),
                         "CITIES: the files Cities.ZSD and cities.zsd of %s differ only in case,"
                         " so either could be the member; rename or remove one.\n" % self.lib)
        self.assertIn("checked 2 members of", text(checked.stderr))
        self.fails(3, "export", self.lib, "cities",
                   says=["Cities.ZSD and cities.zsd", "differ only in case"])
        self.fails(3, "rm", self.lib, "cities", says=["differ only in case"])
        self.assertEqual(self.library_files(), ["Cities.ZSD", "cities.zsd", "towns.zsd"])
        self.assertEqual(self.export_rows("towns"), [["x"], ["2"]])

    def test_names_that_windows_misreads_are_refused_and_write_no_file(self):
        # On Windows the member a:b would be the stream b.zsd of the file a.
        other = os.path.join(self.lib, "a")
        with open(other, "wb") as f:
            f.write(b"another file")
        source = self.write("a.csv", "x\n1\n")
        for name in ("a:b", ":a", "a:", "a<b", "a>b", 'a"b', "a|b", "a?", "*", "a*b", "a.", "a "):
            self.fails(2, "import", self.lib, name, source,
                       says=["'%s' is not a member name" % name])
        self.assertEqual(self.library_files(), ["a"])
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"another file")

    def test_windows_device_names_are_refused_on_every_system(self):
        source = self.write("a.csv", "x\n1\n")
        for name in ("con", "NUL", "Aux", "prn", "com1", "LPT9"):
            self.fails(3, "import", self.lib, name, source,
                       says=["member name %s is a device name on Windows" % name.upper()])
        self.assertEqual(self.library_files(), [])
        self.import_csv("com10", "x\n1\n")
        self.assertEqual(self.library_files(), ["com10.zsd"])


class BadInput(ZuvTestCase):
    def test_missing_directory(self):
        missing = os.path.join(self.dir, "nowhere")
        for args in (["ls", missing], ["check", missing], ["export", missing, "m"],
                     ["import", missing, "m", self.write("a.csv", "x\n1\n")]):
            self.fails(3, *args, says=["library directory", "does not exist"])
        self.assertFalse(os.path.exists(missing))

    def test_unknown_member(self):
        for command in ("describe", "export"):
            self.fails(3, command, self.lib, "ghost", says=["there is no data set GHOST"])
        self.fails(3, "check", self.lib, "ghost", says=["there is no member GHOST"])

    def test_malformed_csv(self):
        cases = [
            ('a,b\n"x,1\n', "line 2, column 1: the quoted field that starts here is never closed"),
            ('a,b\n"x"y,1\n', "line 2, column 4: a character after the closing quote"),
            ('a,b\n1,2,3,4\n', "the CSV record at line 2 has 4 fields, but the header has 2"),
            ('a,b\n1,2,3\n4,5\n', "the CSV record at line 3 has 2 fields, but the header has 2 "
                                  "and the records before it 3 (the first column holding row "
                                  "names)"),
            ('a,b,c\n1,2,3\n4\n', "the CSV record at line 3 has 1 field, but the header has 3; "
                                  "give --pad-short-rows"),
            ('a,b\n1,2\n\n3,4\n', "the CSV record at line 3 is empty (1 field)"),
            ("", "the CSV file is empty"),
        ]
        for content, message in cases:
            self.fails(4, "import", self.lib, "m", self.write("m.csv", content), says=[message])
        self.fails(3, "import", self.lib, "m", os.path.join(self.dir, "absent.csv"),
                   says=["cannot open the CSV file"])
        self.assertEqual(self.library_files(), [])

    def test_column_names_are_all_reported_with_the_names_auto_would_give(self):
        header = "id,averyLongName,ID,,e-mail,1st,ok\n"
        message = self.fails(4, "import", self.lib, "m", self.write("m.csv", header + "\n"),
                             says=["the CSV header has 5 columns that cannot be variable names",
                                   "give --names auto"])
        for part in ["column 2 ('averyLongName') is not a variable name: it has 13 characters, "
                     "more than 8; --names auto would name it averyLon",
                     "column 3 ('ID') is not a variable name: it repeats the name of an earlier "
                     "column (names are compared without case); --names auto would name it ID2",
                     "column 4 ('') is not a variable name: it is empty; --names auto would "
                     "name it V4",
                     "column 5 ('e-mail') is not a variable name: it holds a character other "
                     "than letters, digits and _; --names auto would name it e_mail",
                     "column 6 ('1st') is not a variable name: it begins with a digit; --names "
                     "auto would name it _1st"]:
            self.assertIn(part, message)
        self.assertNotIn("'ok'", message)
        self.fails(4, "import", self.lib, "m", self.write("m.csv", "id,a b\n1,2\n"),
                   says=["has 1 column that cannot"])
        self.assertEqual(self.library_files(), [])

    def test_messages_quote_only_a_prefix_of_a_long_value(self):
        huge = 20 << 20  # a 20 MB header cell, cell, name and option
        with open(os.path.join(self.dir, "header.csv"), "w") as f:
            f.write("H" * huge + ",b\n1,2\n")
        with open(os.path.join(self.dir, "cell.csv"), "w") as f:
            f.write("a\n1\n" + "x" * huge + "\n")
        cases = [
            (4, ["import", self.lib, "m", os.path.join(self.dir, "header.csv")]),
            (4, ["import", self.lib, "m", os.path.join(self.dir, "cell.csv"), "--types", "a=num"]),
        ]
        if not WINDOWS:  # a command line of Windows holds 32767 characters
            cases += [(2, ["describe", self.lib, "n" * (100 << 10)]),
                      (2, ["ls", self.lib, "--" + "o" * (100 << 10)])]
        for status, args in cases:
            with self.subTest(args[:2]):
                message = self.fails(status, *args)
                self.assertLess(len(message), 1000, message[:2000])
                self.assertRegex(message, r"\.\.\.' \(\d+ bytes\)")
        self.assertEqual(self.library_files(), [])

    def test_too_wide_record(self):
        header = "id,small,wide,wider\n"
        row = "1,%s,%s,%s\n" % ("s" * 100, "w" * 20000, "v" * 30000)
        self.fails(4, "import", self.lib, "m", self.write("m.csv", header + row),
                   says=["50112 bytes long, more than the 32767",
                         "column 4 ('wider') 30000 bytes", "give --max-width 16327 (or less)"])
        message = self.fails(4, "import", self.lib, "m", self.write("m.csv", header + row))
        self.assertNotIn("wide')", message, "one column is enough to make it fit")
        self.assertEqual(self.library_files(), [])
        # Exactly 32767 bytes fit.
        self.import_csv("fits", "a\n" + "z" * 32763 + "\n")

    def test_usage_errors(self):
        cases = [
            ([], "no command given"),
            (["frobnicate"], "unknown command 'frobnicate'"),
            (["ls"], "too few arguments for zuv ls"),
            (["ls", self.lib, "extra"], "too many arguments for zuv ls"),
            (["ls", self.lib, "--bogus"], "unknown option '--bogus' for zuv ls"),
            (["export", self.lib, "m", "--format", "xml"], "unknown export format 'xml'"),
            (["export", self.lib, "m", "-o"], "option -o needs a value"),
            (["describe", self.lib, "much_too_long"], "'much_too_long' is not a member name"),
            (["describe", self.lib, "../x"], "'../x' is not a member name"),
            (["rm", self.lib, "m", "--type", "table"], "unknown member type 'table'"),
            (["import", self.lib, "m", "x.csv", "--label", "L" * 41], "at most 40"),
        ]
        for args, message in cases:
            self.fails(2, *args, says=[message])

    def test_engine_that_cannot_be_loaded(self):
        absent = os.path.join(self.dir, "no-engine.so")
        self.fails(3, "--engine", absent, "ls", self.lib, says=["cannot load the engine library"])
        self.fails(3, "ls", self.lib, env={"ZUV_ENGINE": absent},
                   says=["cannot load the engine library"])


class HelpAndVersion(ZuvTestCase):
    def test_help(self):
        overview = text(self.zuv("--help").stdout)
        for command in ("ls", "describe", "export", "import", "check", "rm", "mv"):
            self.assertIn("  " + command + " ", overview)
        self.assertIn("--replace", text(self.zuv("help", "import").stdout))
        self.assertIn("Usage: zuv export", text(self.zuv("export", "--help").stdout))
        self.fails(2, "help", "nothing", says=["unknown command"])

    def test_version_shows_the_engine_image_information(self):
        shown = text(self.zuv("--version").stdout)
        self.assertRegex(shown, r"^zuv \d+\.\d+\.\d+\n")
        self.assertIn("engine zuvio602 version 9.02, build 9.02.01M0P020508 of Oct 21 2008",
                      shown)


def main():
    global WINDOWS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zuv", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--windows", action="store_true")
    options, rest = parser.parse_known_args()
    ZUV.extend(shlex.split(options.runner) + [options.zuv])
    WINDOWS = options.windows
    if WINDOWS:
        # A wine server that stays up between the runs of zuv saves each run
        # the start of a new one; it ends by itself 30 s after the last run.
        # It is started as the runner starts wine (its environment words
        # included), so that it is the server that wine finds.
        runner = shlex.split(options.runner)
        subprocess.run(runner[:-1] + ["wineserver", "-p30"], env=dict(os.environ, WINEDEBUG="-all"),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
