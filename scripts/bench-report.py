#!/usr/bin/env python3
"""The report of one benchmark run.

Reads the figures scripts/bench.sh leaves in DIR (zuvpass's
performance-pass-64.csv and -32.csv, bench-counts.py's performance-counts-64.csv
and -32.csv), writes the Targets table: one row per speed target, one column
per build, each cell "yes" or "no" with the figures that decide it and every
cell that misses. With --doc, copies every generated table into the document:
the lines between
    <!-- generated from NAME.md -->
and
    <!-- end of generated -->
are replaced by the content of NAME.md (beside the document), so that the
document cannot keep a stale copy.

Usage: scripts/bench-report.py [--dir=docs] [--markdown=PATH] [--doc=docs/performance.md]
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
# Resident growth from the small to the large data set still taken for none:
# a few pages of the C library's own bookkeeping, not the data set's bytes.
RESIDENT_SLACK_KIB = 64


class Run:
    """The figures of one build: pass rates and counts."""

    def __init__(self, pass_rows, count_rows):
        self.rates = {}
        for row in pass_rows:
            key = (row["operation"], row["contender"], int(row["record_length"]))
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

    def instructions(self, operation, length):
        for (measure, part, op, at, _), value in self.counts.items():
            if (measure, part, op, at) == ("instructions", "total", operation, length):
                return value
        return None

    def resident(self):
        """{stage: {record length: {data set KiB: resident KiB}}}."""
        sizes = {}
        for (measure, stage, _, length, kib), value in self.counts.items():
            if measure == "resident_kib":
                sizes.setdefault(stage, {}).setdefault(length, {})[int(kib)] = value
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


def reads_ahead(run):
    verdicts = [ratio_target(run, READS, peer, 1.0, with_first=True, strict=True)
                for peer in ("lmdb", "leveldb")]
    if any(verdict.met is None for verdict in verdicts):
        return Verdict(None, "")
    return Verdict(all(verdict.met for verdict in verdicts),
                   "LMDB %s, LevelDB %s" % (verdicts[0].figures, verdicts[1].figures),
                   ["LMDB " + miss for miss in verdicts[0].misses] +
                   ["LevelDB " + miss for miss in verdicts[1].misses])


def instruction_target(operation, length, at_most):
    def check(run):
        value = run.instructions(operation, length)
        if value is None:
            return Verdict(None, "")
        return Verdict(value <= at_most, "%.0f" % value)
    return check


def size_change(kib):
    return "%+.1f MiB" % (kib / 1024) if abs(kib) >= 10240 else "%+.0f KiB" % kib


def memory_target(run):
    """The resident size at every stage the run measured (open, after a scan, ...)
    no more than RESIDENT_SLACK_KIB larger with the large data set than with the
    small one; the figures are the largest growth of each stage."""
    stages = run.resident()
    if not stages:
        return Verdict(None, "")
    figures, misses = [], []
    for stage, lengths in stages.items():
        growths = {}
        for length, by_size in lengths.items():
            growths[length] = by_size[max(by_size)] - by_size[min(by_size)]
        figures.append("%s %s" % (stage, size_change(max(growths.values()))))
        missed = ["%d B %s" % (length, size_change(growth))
                  for length, growth in sorted(growths.items()) if growth > RESIDENT_SLACK_KIB]
        if missed:
            misses.append(stage + " " + ", ".join(missed))
    some = next(iter(next(iter(stages.values())).values()))
    heading = "resident growth from a %d MiB to a %d MiB data set: " % (
        min(some) // 1024, max(some) // 1024)
    return Verdict(not misses, heading + ", ".join(figures), misses)


TARGETS = [
    ("ahead of LMDB in every cell, first pass and best (engine/LMDB > 1)", ahead_of("lmdb")),
    ("ahead of LevelDB in every cell, first pass and best (engine/LevelDB > 1)",
     ahead_of("leveldb")),
    ("create ≥ 0.6 of the floor",
     lambda run: ratio_target(run, ["create"], "floor", 0.6)),
    ("create ≥ 5 × SQLite", lambda run: ratio_target(run, ["create"], "sqlite", 5.0)),
    ("scan ≥ 0.6 of the floor", lambda run: ratio_target(run, ["scan"], "floor", 0.6)),
    ("read by number and by locator ≥ 0.85 of one `pread()`",
     lambda run: ratio_target(run, READS, "floor", 0.85)),
    ("read by number and by locator ahead of LMDB and LevelDB, first pass and best",
     reads_ahead),
    ("rewrite ≥ 2 × SQLite", lambda run: ratio_target(run, ["rewrite"], "sqlite", 2.0)),
    ("instructions per observation, scan at 16 B ≤ 72", instruction_target("scan", 16, 72)),
    ("instructions per observation, create at 16 B ≤ 85",
     instruction_target("create", 16, 85)),
    ("instructions per observation, read by number at 16 B ≤ 450",
     instruction_target("read-number", 16, 450)),
    ("instructions per observation, rewrite at 16 B ≤ 750",
     instruction_target("rewrite", 16, 750)),
    ("memory constant in the data set's size", memory_target),
]


def read_rows(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as source:
        return list(csv.DictReader(source))


def caption(directory, bits):
    """The heading line of the build's zuvpass table, which names build and machine."""
    path = os.path.join(directory, "performance-pass-%s.md" % bits)
    if not os.path.exists(path):
        return None
    with open(path) as source:
        first = source.readline().strip()
    return first if first.startswith("`zuvpass`") else None


def targets_table(directory):
    runs = {bits: Run(read_rows(os.path.join(directory, "performance-pass-%s.csv" % bits)),
                      read_rows(os.path.join(directory, "performance-counts-%s.csv" % bits)))
            for bits, _ in BUILDS}
    lines = []
    for bits, _ in BUILDS:
        heading = caption(directory, bits)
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
    parser.add_argument("--dir", default="docs")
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
