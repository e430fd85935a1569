#!/usr/bin/env python3
"""The report of one benchmark run.

Reads the figures scripts/bench.sh leaves in DIR (bench/results): zuvpass's
pass-<N>mib-64.csv and -32.csv for each data set size of N MiB (the targets
name 64 MiB and 1 GiB), bench-counts.py's counts-64.csv and -32.csv, and
writes the Targets table: one row per target, one column per build, each
cell "yes" or "no" with the figures that decide it and every cell that
misses. With --doc, copies every generated table into the document: the
lines between
    <!-- generated from PATH -->
and
    <!-- end of generated -->
are replaced by the content of PATH (relative to the document's folder), so
that the document cannot keep a stale copy.

Usage: scripts/bench-report.py [--dir=bench/results] [--markdown=PATH]
                               [--doc=docs/performance.md]
"""
import argparse
import csv
import os
import re
import sys

BUILDS = [("64", "64-bit"), ("32", "32-bit")]
OPERATIONS = ["create", "scan", "read-number", "read-locator", "rewrite"]
READS = ["read-number", "read-locator"]
# The operation whose floor and peers do an engine operation's work.
COMPARED_WITH = {"read-locator": "read-number"}
# The data set sizes the targets name, in MiB.
SMALL_MIB = 64
LARGE_MIB = 1024
# The most a host with one data set open may hold resident, whatever the
# data set's size (the default bound of the host kit's block cache and what
# the host needs besides).
RESIDENT_BOUND_KIB = 256 * 1024


class Run:
    """The figures of one build: pass rates and counts."""

    def __init__(self, pass_rows, count_rows, mib):
        self.mib = mib
        self.rates = {}
        self.pass_resident = {}  # {record length: largest resident KiB of the resident case}
        for row in pass_rows:
            key = (row["operation"], row["contender"], int(row["record_length"]))
            if row["operation"] == "resident":
                self.pass_resident[key[2]] = max(
                    float(row[column]) for column in row if column.startswith("resident_"))
                continue
            self.rates[key] = (float(row["first_obs_per_s"]), float(row["best_obs_per_s"]))
        self.counts = {}
        for row in count_rows:
            key = (row["measure"], row["part"], row["operation"], int(row["record_length"]),
                   row["data_set_kib"])
            self.counts[key] = float(row["value"])

    def lengths(self):
        return sorted({length for (_, contender, length) in self.rates if contender == "engine"})

    def ratio(self, operation, peer, length, first):
        """engine/peer for the operation, the first passes' or the best; None if unmeasured."""
        engine = self.rates.get((operation, "engine", length))
        other = self.rates.get((COMPARED_WITH.get(operation, operation), peer, length))
        if engine is None or other is None or other[0] <= 0 or other[1] <= 0:
            return None
        index = 0 if first else 1
        return engine[index] / other[index]

    def instructions(self, operation, length, part="total"):
        for (measure, where, op, at, _), value in self.counts.items():
            if (measure, where, op, at) == ("instructions", part, operation, length):
                return value
        return None

    def resident(self):
        """{(data set MiB, record length): the largest resident KiB measured}."""
        sizes = {}
        for (measure, _, _, length, kib), value in self.counts.items():
            if measure == "resident_kib":
                key = (int(kib) // 1024, length)
                sizes[key] = max(sizes.get(key, 0), value)
        for length, value in self.pass_resident.items():
            sizes[(self.mib, length)] = max(sizes.get((self.mib, length), 0), value)
        return sizes


class Verdict:
    """Whether a target is met in one build, the figures that decide it and, per
    operation, the cells that miss."""

    def __init__(self, met, figures, misses=()):
        self.met = met
        self.figures = figures
        self.misses = list(misses)

    def cell(self):
        if self.met is None:
            return "not measured"
        text = ("yes" if self.met else "no") + (": " + self.figures if self.figures else "")
        if self.misses:
            text += "; misses " + "; ".join(self.misses)
        return text


def span(values):
    low, high = "%.2f" % min(values), "%.2f" % max(values)
    return low if low == high else "%s–%s" % (low, high)


def ratio_target(run, operations, peer, at_least, with_first=False, strict=False):
    """engine/peer ≥ at_least (> when strict) at every record length of the
    operations, in the best passes and, with_first, in the first passes too."""
    values, misses, broken = [], [], []

    def short(value):
        return value is not None and (value <= at_least if strict else value < at_least)

    for operation in operations:
        missed = []
        for length in run.lengths():
            best = run.ratio(operation, peer, length, first=False)
            first = run.ratio(operation, peer, length, first=True) if with_first else None
            values.extend(value for value in (best, first) if value is not None)
            if short(best) and short(first):
                missed.append("%d B %.2f (first %.2f)" % (length, best, first))
            elif short(best):
                missed.append("%d B %.2f" % (length, best))
            elif short(first):
                missed.append("%d B first %.2f" % (length, first))
            if peer == "floor" and best is not None and best > 1:
                broken.append("%s %d B %.2f" % (operation, length, best))
        if missed:
            misses.append(operation + " " + ", ".join(missed))
    if not values:
        return Verdict(None, "")
    figures = span(values)
    if broken:
        figures += " (BROKEN FLOOR, the engine beats it: %s)" % ", ".join(broken)
    return Verdict(not misses, figures, misses)


def ahead_of(peer):
    return lambda run: ratio_target(run, OPERATIONS, peer, 1.0, with_first=True, strict=True)


def instruction_target(operation, length, at_most, part="total"):
    def check(run):
        value = run.instructions(operation, length, part)
        if value is None:
            return Verdict(None, "")
        return Verdict(value <= at_most, "%.0f" % value)
    return check


def size_text(kib):
    return "%.1f MiB" % (kib / 1024) if kib >= 10240 else "%.0f KiB" % kib


def data_set_text(mib):
    return "%d GiB" % (mib // 1024) if mib % 1024 == 0 else "%d MiB" % mib


def memory_target(runs):
    """The resident size of a host with one data set open, at every moment and
    data set size measured, at most RESIDENT_BOUND_KIB."""
    sizes = {}
    for run in runs:
        sizes.update(run.resident())
    if not sizes:
        return Verdict(None, "")
    largest = {}
    for (mib, length), kib in sizes.items():
        largest[mib] = max(largest.get(mib, 0), kib)
    figures = ", ".join("%s with %s" % (size_text(kib), data_set_text(mib))
                        for mib, kib in sorted(largest.items()))
    misses = ["%d B with %s %s" % (length, data_set_text(mib), size_text(kib))
              for (mib, length), kib in sorted(sizes.items()) if kib > RESIDENT_BOUND_KIB]
    return Verdict(not misses, "largest " + figures, misses)


def at(mib, check):
    """A check of the run at one data set size."""
    return lambda runs: check(runs[mib])


def counted(check):
    """A check of the counts, which come with every size's run."""
    return lambda runs: check(runs[SMALL_MIB])


TARGETS = [
    ("64 MiB: ahead of LMDB in every cell, first pass and best (engine/LMDB > 1)",
     at(SMALL_MIB, ahead_of("lmdb"))),
    ("64 MiB: ahead of LevelDB in every cell, first pass and best (engine/LevelDB > 1)",
     at(SMALL_MIB, ahead_of("leveldb"))),
    ("1 GiB: ahead of LMDB in every cell, first pass and best (engine/LMDB > 1)",
     at(LARGE_MIB, ahead_of("lmdb"))),
    ("1 GiB: ahead of LevelDB in every cell, first pass and best (engine/LevelDB > 1)",
     at(LARGE_MIB, ahead_of("leveldb"))),
    ("64 MiB: create ≥ 0.6 of the floor",
     at(SMALL_MIB, lambda run: ratio_target(run, ["create"], "floor", 0.6))),
    ("64 MiB: create ≥ 5 × SQLite",
     at(SMALL_MIB, lambda run: ratio_target(run, ["create"], "sqlite", 5.0))),
    ("64 MiB: scan ≥ 0.6 of the floor",
     at(SMALL_MIB, lambda run: ratio_target(run, ["scan"], "floor", 0.6))),
    ("64 MiB: read by number and by locator ≥ 0.85 of one `pread()`",
     at(SMALL_MIB, lambda run: ratio_target(run, READS, "floor", 0.85))),
    ("64 MiB: rewrite ≥ 2 × SQLite",
     at(SMALL_MIB, lambda run: ratio_target(run, ["rewrite"], "sqlite", 2.0))),
    ("instructions per observation, scan at 16 B ≤ 72",
     counted(instruction_target("scan", 16, 72))),
    ("instructions per observation, create at 16 B ≤ 85",
     counted(instruction_target("create", 16, 85))),
    ("instructions per observation, read by number at 16 B ≤ 450",
     counted(instruction_target("read-number", 16, 450))),
    ("instructions per observation, rewrite at 16 B ≤ 750",
     counted(instruction_target("rewrite", 16, 750))),
    ("the host kit's instructions per cached random read at 16 B ≤ 120",
     counted(instruction_target("read-number", 16, 120, part="host kit"))),
    ("resident size of a host with one data set open ≤ 256 MiB, at every size measured",
     lambda runs: memory_target(runs.values())),
]


def read_rows(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as source:
        return list(csv.DictReader(source))


def caption(directory, bits, mib):
    """The heading line of a zuvpass table, which names build and machine."""
    path = os.path.join(directory, "pass-%dmib-%s.md" % (mib, bits))
    if not os.path.exists(path):
        return None
    with open(path) as source:
        first = source.readline().strip()
    return first if first.startswith("`zuvpass`") else None


def targets_table(directory):
    runs = {}
    for bits, _ in BUILDS:
        counts = read_rows(os.path.join(directory, "counts-%s.csv" % bits))
        runs[bits] = {mib: Run(read_rows(os.path.join(directory, "pass-%dmib-%s.csv" % (mib, bits))),
                               counts, mib)
                      for mib in (SMALL_MIB, LARGE_MIB)}
    lines = []
    for mib in (SMALL_MIB, LARGE_MIB):
        for bits, _ in BUILDS:
            heading = caption(directory, bits, mib)
            if heading:
                lines.append("- " + heading)
    lines += ["", "Ratios are the best passes' unless a target names the first pass; "
              "a cell lists every operation and record length that misses.", "",
              "| target | " + " | ".join(title for _, title in BUILDS) + " |",
              "|---|" + "---|" * len(BUILDS)]
    for title, check in TARGETS:
        lines.append("| %s | %s |" % (title, " | ".join(check(runs[bits]).cell()
                                                           for bits, _ in BUILDS)))
    return "\n".join(lines) + "\n"


GENERATED = re.compile(r"^<!-- generated from (\S+) -->$")
END = "<!-- end of generated -->"


def splice(document, folder):
    """The document with every generated block replaced by its file's content."""
    out, lines, i = [], document.split("\n"), 0
    while i < len(lines):
        out.append(lines[i])
        match = GENERATED.match(lines[i])
        i += 1
        if not match:
            continue
        end = lines.index(END, i)
        with open(os.path.join(folder, match.group(1))) as source:
            out.extend(source.read().rstrip("\n").split("\n"))
        out.append(END)
        i = end + 1
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", default="bench/results")
    parser.add_argument("--markdown")
    parser.add_argument("--doc")
    args = parser.parse_args()
    table = targets_table(args.dir)
    print(table)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(table)
    if args.doc:
        with open(args.doc) as source:
            document = source.read()
        try:
            spliced = splice(document, os.path.dirname(os.path.abspath(args.doc)))
        except ValueError:
            sys.exit("%s: a generated block has no end line %s" % (args.doc, END))
        with open(args.doc, "w") as out:
            out.write(spliced)


if __name__ == "__main__":
    main()
