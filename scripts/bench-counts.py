#!/usr/bin/env python3
"""Deterministic figures of the engine: instructions per observation (callgrind,
only the timed passes of zuvpass collected) split into the engine, the host
kit, the C library and the driving loop; system calls per observation
(strace -c at two data set sizes, the difference divided by the difference of
observations, so that setting up counts for nothing); and the resident size
of a host with one data set open, at two data set sizes.

Usage: scripts/bench-counts.py [--build=build/x64] [--markdown=PATH]
                               [--memory-markdown=PATH] [--csv=PATH]
--markdown gets the instruction and system call tables, --memory-markdown the
resident sizes; both are printed.

The CSV has one figure a line: measure (instructions, syscalls, resident_kib),
part (where the instructions run; for the resident size the moment it was
taken, see RESIDENT_STAGES), operation, record length, data set KiB, value.
"""
import argparse
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile

OPERATIONS = ["create", "scan", "read-number", "rewrite"]
LENGTHS = [16, 64, 4096]
CALLGRIND_KIB = 2048  # per data set
STRACE_KIB = (1024, 4096)
RESIDENT_LENGTHS = [16, 256, 4096]
RESIDENT_KIB = (2048, 65536)
INSTRUCTION_PARTS = ["engine", "host kit", "C library", "driver"]
# The moments at which the resident case takes the resident size, in the
# order of its figures line, with their column titles.
RESIDENT_STAGES = [("open", "resident KiB, data set open"),
                   ("halfway", "after its middle observation"),
                   ("scanned", "after a whole scan"),
                   ("random", "after reading every observation at random")]


def zuvpass_figures(build, directory, case, length, kib, wrapper=()):
    """The figures line of one case: items, then the resident sizes."""
    command = list(wrapper) + [
        os.path.join(build, "zuvpass"), "--case=" + case, "--length=%d" % length,
        "--dir=" + directory, "--kib=%d" % kib, "--passes=1", "--requests=%d" % (1 << 30)]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    match = re.search(r"items=(\d+) resident=(-?\d+(?:,-?\d+)*)", done.stdout)
    if match is None:
        sys.exit("zuvpass printed no figures: " + done.stdout + done.stderr)
    return [int(match.group(1))] + [int(value) for value in match.group(2).split(",")]


def zuvpass(build, directory, case, length, kib, wrapper=()):
    return zuvpass_figures(build, directory, case, length, kib, wrapper)[0]


def self_costs(path):
    """Self instruction counts per (object, function) of a callgrind file."""
    names = {"ob": {}, "fn": {}, "cfn": {}, "cob": {}}
    costs = {}
    current_ob = current_fn = ""
    skip_next = False
    with open(path) as out:
        for line in out:
            line = line.rstrip("\n")
            key, _, rest = line.partition("=")
            if key in names and _ == "=":
                match = re.match(r"\((\d+)\)(?: (.*))?", rest)
                if match:
                    table = names["ob" if key in ("ob", "cob") else "fn"]
                    if match.group(2) is not None:
                        table[match.group(1)] = match.group(2)
                    rest = table.get(match.group(1), rest)
                if key == "ob":
                    current_ob = rest
                elif key == "fn":
                    current_fn = rest
                continue
            if key == "calls" and _ == "=":
                skip_next = True  # the next cost line is the call's inclusive cost
                continue
            if line and (line[0].isdigit() or line[0] in "+-*"):
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    where = (current_ob, current_fn)
                    costs[where] = costs.get(where, 0) + int(fields[1])
    return costs


def share_of(costs):
    shares = {"engine": 0, "host kit": 0, "C library": 0, "driver": 0}
    for (ob, fn), cost in costs.items():
        if "libzuvio602" in ob:
            shares["engine"] += cost
        elif fn.startswith("zuvhost::") or fn.startswith("zuvhost_"):
            shares["host kit"] += cost
        elif "libc" in ob or "ld-linux" in ob or "vdso" in ob:
            shares["C library"] += cost
        else:
            shares["driver"] += cost
    return shares


def syscalls(build, directory, case, length, kib):
    with tempfile.NamedTemporaryFile(dir=directory, suffix=".strace") as log:
        items = zuvpass(build, directory, case, length, kib,
                        ("strace", "-c", "-f", "-o", log.name))
        with open(log.name) as summary:
            totals = [l for l in summary if l.rstrip().endswith("total")]
    calls = int(totals[-1].split()[3]) if totals else 0  # % time, seconds, usecs/call, calls
    return items, calls


def prepare(build, directory, length, kib):
    zuvpass(build, directory, "create/engine", length, kib)


def caption(build):
    done = subprocess.run([os.path.join(build, "zuvpass"), "--caption"], capture_output=True,
                          text=True, check=True)
    return done.stdout.strip()


def count_instructions(build, directory):
    """(measure, part, operation, length, KiB, value) rows, one per part and a total."""
    rows = []
    for length in LENGTHS:
        prepare(build, directory, length, CALLGRIND_KIB)
        for operation in OPERATIONS:
            out = os.path.join(directory, "callgrind.out")
            items = zuvpass(build, directory, operation + "/engine", length, CALLGRIND_KIB,
                            ("valgrind", "--tool=callgrind", "--instr-atstart=no",
                             "--callgrind-out-file=" + out))
            shares = share_of(self_costs(out))
            os.remove(out)
            for part in INSTRUCTION_PARTS:
                rows.append(("instructions", part, operation, length, CALLGRIND_KIB,
                             shares[part] / items))
            rows.append(("instructions", "total", operation, length, CALLGRIND_KIB,
                         sum(shares.values()) / items))
    return rows


def count_syscalls(build, directory):
    rows = []
    for length in (16, 4096):
        for operation in OPERATIONS:
            figures = []
            for kib in STRACE_KIB:
                sub = os.path.join(directory, "s%d" % kib)
                os.makedirs(sub, exist_ok=True)
                prepare(build, sub, length, kib)
                figures.append(syscalls(build, sub, operation + "/engine", length, kib))
            (items1, calls1), (items2, calls2) = figures
            rows.append(("syscalls", "all", operation, length, "%d-%d" % STRACE_KIB,
                         (calls2 - calls1) / (items2 - items1)))
    return rows


def measure_resident(build, directory):
    """Resident KiB at each stage of RESIDENT_STAGES that zuvpass reports, at each
    of RESIDENT_KIB: what grows with the data set shows here."""
    rows = []
    for length in RESIDENT_LENGTHS:
        for kib in RESIDENT_KIB:
            sub = os.path.join(directory, "r%d" % kib)
            os.makedirs(sub, exist_ok=True)
            prepare(build, sub, length, kib)
            figures = zuvpass_figures(build, sub, "resident/engine", length, kib)
            for (part, _), value in zip(RESIDENT_STAGES, figures[1:]):
                rows.append(("resident_kib", part, "resident", length, kib, value / 1024))
            shutil.rmtree(sub)
    return rows


def select(rows, measure):
    return [row for row in rows if row[0] == measure]


def counts_markdown(heading, rows):
    lines = [heading, "",
             "| operation | record bytes | engine | host kit | C library | driver | total |",
             "|---|--:|--:|--:|--:|--:|--:|"]
    instructions = {(row[2], row[3], row[1]): row[5] for row in select(rows, "instructions")}
    for length in LENGTHS:
        for operation in OPERATIONS:
            cells = [instructions[(operation, length, part)]
                     for part in INSTRUCTION_PARTS + ["total"]]
            lines.append("| %s | %d | " % (operation, length) +
                         " | ".join("%.0f" % value for value in cells) + " |")
    lines += ["", "| operation | record bytes | system calls per observation |", "|---|--:|--:|"]
    for _, _, operation, length, _, value in select(rows, "syscalls"):
        lines.append("| %s | %d | %.4f |" % (operation, length, value))
    return "\n".join(lines) + "\n"


def memory_markdown(heading, rows):
    resident = {(row[3], row[4], row[1]): row[5] for row in select(rows, "resident_kib")}
    stages = [stage for stage in RESIDENT_STAGES
              if any(part == stage[0] for (_, _, part) in resident)]
    lines = [heading, "",
             "| record bytes | data set | " + " | ".join(title for _, title in stages) + " |",
             "|--:|--:|" + "--:|" * len(stages)]
    for length in RESIDENT_LENGTHS:
        for kib in RESIDENT_KIB:
            lines.append("| %d | %d MiB | " % (length, kib // 1024) + " | ".join(
                "%.0f" % resident[(length, kib, part)] for part, _ in stages) + " |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/x64")
    parser.add_argument("--markdown")
    parser.add_argument("--memory-markdown")
    parser.add_argument("--csv")
    args = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="zuvcounts-")
    try:
        rows = (count_instructions(args.build, directory) + count_syscalls(args.build, directory)
                + measure_resident(args.build, directory))
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    heading = "`scripts/bench-counts.py`, " + caption(args.build) + "."
    for text, path in ((counts_markdown(heading, rows), args.markdown),
                       (memory_markdown(heading, rows), args.memory_markdown)):
        print(text)
        if path:
            with open(path, "w") as out:
                out.write(text)
    if args.csv:
        with open(args.csv, "w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["measure", "part", "operation", "record_length", "data_set_kib",
                             "value"])
            for row in rows:
                writer.writerow(row[:5] + ("%.4f" % row[5],))


if __name__ == "__main__":
    main()
