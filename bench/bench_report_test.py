#!/usr/bin/env python3
"""scripts/bench-report.py on the small run of bench/report-fixture: each
target's verdict, the cells it lists as misses, and the copying of generated
tables into a document.

The fixture's figures are chosen to sit on the edges: an engine/LMDB ratio
of exactly 1 (not ahead), create exactly 5 × SQLite (met), a miss in the
first pass only, reads by locator measured against the peers' reads by
number, a floor the engine beats, a 1 GiB run with a rewrite behind in its
first pass and a resident size over the bound, and a 32-bit run without
peers, counts or a 1 GiB run.

Usage: bench_report_test.py SCRIPT FIXTURE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = FIXTURE = None


def report(*arguments):
    return subprocess.run([sys.executable, SCRIPT] + list(arguments), capture_output=True,
                          text=True)


def verdicts(text):
    """{target: [64-bit cell, 32-bit cell]} from the printed table."""
    rows = {}
    for line in text.splitlines():
        if not line.startswith("| ") or line.startswith("| target "):
            continue
        cells = [cell.strip() for cell in line.strip("|").split(" | ")]
        rows[cells[0]] = cells[1:]
    return rows


def find(rows, start):
    matches = [cells for title, cells in rows.items() if title.startswith(start)]
    assert len(matches) == 1, (start, list(rows))
    return matches[0]


class TargetsTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        done = report("--dir=" + FIXTURE)
        assert done.returncode == 0, done.stderr
        cls.text = done.stdout
        cls.rows = verdicts(done.stdout)

    def test_names_the_build_and_machine_of_each_run(self):
        self.assertIn("64-bit build fixture on a test machine", self.text)

    def test_ratio_targets(self):
        # (row, cell of the 64-bit run that must be there, text it must not hold)
        cases = [
            ("64 MiB: ahead of LMDB", "no: ", "scan"),
            ("64 MiB: ahead of LMDB", "create 4096 B 1.00", None),
            ("64 MiB: ahead of LMDB", "read-locator 16 B first 0.94", None),
            ("64 MiB: ahead of LMDB", "read-number 16 B first 0.89", None),
            ("64 MiB: ahead of LevelDB", "yes: ", "misses"),
            ("1 GiB: ahead of LMDB", "misses rewrite 16 B first 0.91", "read-number"),
            ("1 GiB: ahead of LevelDB", "yes: 1.20–2.00", "misses"),
            ("64 MiB: create ≥ 0.6 of the floor", "misses create 4096 B 0.50", "16 B"),
            ("64 MiB: create ≥ 5 × SQLite", "yes: 5.00–10.00", "misses"),
            ("64 MiB: scan ≥ 0.6 of the floor", "misses scan 16 B 0.50", "4096 B"),
            ("64 MiB: read by number and by locator ≥ 0.85", "BROKEN FLOOR", None),
            ("64 MiB: read by number and by locator ≥ 0.85", "read-number 4096 B 1.10", None),
            ("64 MiB: read by number and by locator ≥ 0.85", "yes: ", None),
            ("64 MiB: rewrite ≥ 2 × SQLite", "misses rewrite 4096 B 1.67", "16 B"),
        ]
        for row, present, absent in cases:
            with self.subTest(row=row, present=present):
                cell = find(self.rows, row)[0]
                self.assertIn(present, cell)
                if absent is not None:
                    self.assertNotIn(absent, cell)

    def test_count_targets(self):
        cases = [
            ("instructions per observation, scan", "yes: 72"),
            ("instructions per observation, create", "no: 86"),
            ("instructions per observation, read by number", "yes: 400"),
            ("instructions per observation, rewrite", "no: 800"),
            ("the host kit's instructions", "no: 130"),
        ]
        for row, cell in cases:
            with self.subTest(row=row):
                self.assertEqual(find(self.rows, row)[0], cell)

    def test_memory_bound_takes_every_size_measured(self):
        memory = find(self.rows, "resident size")[0]
        self.assertTrue(memory.startswith("no: largest 3200 KiB with 2 MiB, 3400 KiB with 64 MiB"), memory)
        self.assertIn("293.0 MiB with 1 GiB", memory)
        self.assertIn("misses 16 B with 1 GiB 293.0 MiB", memory)
        self.assertNotIn("4096 B", memory.split("misses")[1])

    def test_a_run_without_peers_or_counts_is_not_measured_there(self):
        cases = [("64 MiB: ahead of LMDB", "not measured"),
                 ("1 GiB: ahead of LMDB", "not measured"),
                 ("64 MiB: create ≥ 5 × SQLite", "not measured"),
                 ("instructions per observation, scan", "not measured"),
                 ("resident size", "not measured"),
                 ("64 MiB: create ≥ 0.6 of the floor", "yes: 0.83"),
                 ("64 MiB: read by number and by locator ≥ 0.85", "yes: 0.90")]
        for row, cell in cases:
            with self.subTest(row=row):
                self.assertEqual(find(self.rows, row)[1], cell)


class GeneratedBlocks(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="bench-report-test-")
        shutil.copy(os.path.join(FIXTURE, "pass-64mib-64.md"), self.folder)
        self.doc = os.path.join(self.folder, "performance.md")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_on(self, document):
        with open(self.doc, "w") as out:
            out.write(document)
        done = report("--dir=" + FIXTURE, "--markdown=" + os.path.join(self.folder, "t.md"),
                      "--doc=" + self.doc)
        with open(self.doc) as source:
            return done, source.read()

    def test_replaces_only_what_lies_between_the_markers(self):
        done, text = self.run_on("# Title\n\n<!-- generated from pass-64mib-64.md -->\n"
                                 "stale table\n<!-- end of generated -->\nkept\n\n"
                                 "<!-- generated from t.md -->\n<!-- end of generated -->\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("stale table", text)
        self.assertIn("<!-- generated from pass-64mib-64.md -->\n`zuvpass`, 64-bit", text)
        self.assertIn("| operation | record bytes |\n|---|--:|\n<!-- end of generated -->\nkept",
                      text)
        self.assertTrue(text.startswith("# Title\n\n"))
        self.assertIn("| target | 64-bit | 32-bit |", text)

    def test_a_block_without_its_end_leaves_the_document_as_it_was(self):
        document = "<!-- generated from pass-64mib-64.md -->\nold\n"
        done, text = self.run_on(document)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("no end line", done.stderr)
        self.assertEqual(text, document)


if __name__ == "__main__":
    SCRIPT, FIXTURE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
