#!/usr/bin/env python3
"""Deterministic figures of the engine: instructions per observation (callgrind,
only the timed passes of zuvpass collected) split into the engine, the host
kit, the C library and the driving loop, and system calls per observation
(strace -c at two data set sizes, the difference divided by the difference of
observations, so that setting up counts for nothing).

Usage: scripts/bench-counts.py [--build=build/x64] [--markdown=PATH]
"""
import argparse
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


def zuvpass(build, directory, case, length, kib, wrapper=()):
    command = list(wrapper) + [
        os.path.join(build, "zuvpass"), "--case=" + case, "--length=%d" % length,
        "--dir=" + directory, "--kib=%d" % kib, "--passes=1", "--requests=%d" % (1 << 30)]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    match = re.search(r"items=(\d+)", done.stdout)
    if match is None:
        sys.exit("zuvpass printed no figures: " + done.stdout + done.stderr)
    return int(match.group(1))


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/x64")
    parser.add_argument("--markdown")
    args = parser.parse_args()
    rows = []
    directory = tempfile.mkdtemp(prefix="zuvcounts-")
    try:
        for length in LENGTHS:
            prepare(args.build, directory, length, CALLGRIND_KIB)
            for operation in OPERATIONS:
                out = os.path.join(directory, "callgrind.out")
                items = zuvpass(args.build, directory, operation + "/engine", length,
                                CALLGRIND_KIB,
                                ("valgrind", "--tool=callgrind", "--instr-atstart=no",
                                 "--callgrind-out-file=" + out))
                shares = share_of(self_costs(out))
                os.remove(out)
                per = {k: v / items for k, v in shares.items()}
                rows.append(("instructions", operation, length, per))
        for length in (16, 4096):
            for operation in OPERATIONS:
                figures = []
                for kib in STRACE_KIB:
                    sub = os.path.join(directory, "s%d" % kib)
                    os.makedirs(sub, exist_ok=True)
                    prepare(args.build, sub, length, kib)
                    figures.append(syscalls(args.build, sub, operation + "/engine", length, kib))
                (items1, calls1), (items2, calls2) = figures
                rows.append(("syscalls", operation, length,
                             {"per observation": (calls2 - calls1) / (items2 - items1)}))
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    lines = ["| operation | record bytes | engine | host kit | C library | driver | total |",
             "|---|--:|--:|--:|--:|--:|--:|"]
    for kind, operation, length, per in rows:
        if kind == "instructions":
            lines.append("| %s | %d | %.0f | %.0f | %.0f | %.0f | %.0f |" % (
                operation, length, per["engine"], per["host kit"], per["C library"],
                per["driver"], sum(per.values())))
    lines += ["", "| operation | record bytes | system calls per observation |", "|---|--:|--:|"]
    for kind, operation, length, per in rows:
        if kind == "syscalls":
            lines.append("| %s | %d | %.4f |" % (operation, length, per["per observation"]))
    text = "\n".join(lines) + "\n"
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
