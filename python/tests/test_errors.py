"""Every refusal raises its exception with the status name, and leaves the
library exactly as it was."""

import errno
import fcntl
import os
import pickle
import struct
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import zuvio602
from conftest import member_path, snapshot

FRAME = pd.DataFrame({"a": [1.0, 2.0], "s": ["x", "y"]})


def test_missing_library(library_dir):
    missing = os.path.join(library_dir, "absent")
    with pytest.raises(zuvio602.LibraryNotFound) as caught:
        zuvio602.Library(missing)
    assert caught.value.status == "ST_LIBRARY_DIR_ABSENT" and missing in caught.value.message
    assert not os.path.exists(missing)


def open_chunks(library):
    chunks = library.iter_chunks("T", rows=1)
    next(chunks)
    return chunks


# (request, exception, status), each run against a library holding T and U.
REFUSALS = {
    "read a missing member": (lambda lib: lib.read("NOPE"), zuvio602.MemberNotFound,
                              "ST_MEMBER_NOT_FOUND"),
    "describe a missing member": (lambda lib: lib.describe("NOPE"), zuvio602.MemberNotFound,
                                  "ST_MEMBER_NOT_FOUND"),
    "remove a missing member": (lambda lib: lib.remove("NOPE"), zuvio602.MemberNotFound,
                                "ST_MEMBER_NOT_FOUND"),
    "rename a missing member": (lambda lib: lib.rename("NOPE", "V"), zuvio602.MemberNotFound,
                                "ST_MEMBER_NOT_FOUND"),
    "write over without replace": (lambda lib: lib.write("T", FRAME), zuvio602.MemberExists,
                                   "MEMBER_EXISTS"),
    "rename onto a member": (lambda lib: lib.rename("T", "U"), zuvio602.MemberExists,
                             "MEMBER_EXISTS"),
    "bad member name": (lambda lib: lib.write("9lives", FRAME), zuvio602.BadName, "BAD_NAME"),
    "member name too long": (lambda lib: lib.read("ABCDEFGHI"), zuvio602.BadName, "BAD_NAME"),
    "bad variable name, strict": (
        lambda lib: lib.write("V", pd.DataFrame({"a b": [1.0]}), names="strict"),
        zuvio602.BadName, "BAD_NAME"),
    "repeated variable name, strict": (
        lambda lib: lib.write("V", pd.DataFrame([[1.0, 2.0]], columns=["a", "A"]), names="strict"),
        zuvio602.BadName, "BAD_NAME"),
    "text too wide": (lambda lib: lib.write("V", pd.DataFrame({"s": ["x" * 32764]})),
                      zuvio602.TooWide, "ST_BAD_VARIABLE_LAYOUT"),
    "columns too wide together": (
        lambda lib: lib.write("T", pd.DataFrame({f"s{i}": ["x" * 5000] for i in range(7)}),
                              replace=True),
        zuvio602.TooWide, "ST_BAD_VARIABLE_LAYOUT"),
    "more rows than the data offsets reach": (
        # 65537 observations of 32767 bytes fit: (2147483647 - 94 - 106) // 32767.
        lambda lib: lib.write("V", pd.DataFrame({"s": np.full(65538, "x" * 32763, dtype=object)})),
        zuvio602.TooLong, "TOO_LONG"),
    "label too long": (lambda lib: lib.write("V", FRAME, label="é" * 21), zuvio602.BadLabel,
                       "BAD_LABEL"),
    "date-times with a time zone": (
        lambda lib: lib.write("V", pd.DataFrame(
            {"d": pd.to_datetime(["2024-01-01"]).tz_localize("UTC")})),
        zuvio602.BadColumn, "BAD_COLUMN"),
    "integers beyond 2^53": (
        lambda lib: lib.write("V", pd.DataFrame({"n": [2**53 + 1]})),
        zuvio602.BadColumn, "BAD_COLUMN"),
    "text mixed with objects": (
        lambda lib: lib.write("V", pd.DataFrame({"m": ["a", object()]})),
        zuvio602.BadColumn, "BAD_COLUMN"),
    "missing column": (lambda lib: lib.read("T", columns=["zz"]), zuvio602.ColumnNotFound,
                       "COLUMN_NOT_FOUND"),
    "replace while being read": (
        lambda lib: (open_chunks(lib), lib.write("T", FRAME, replace=True)),
        zuvio602.MemberInUse, "ST_MEMBER_IN_USE"),
    "remove while being read": (lambda lib: (open_chunks(lib), lib.remove("T")),
                                zuvio602.MemberInUse, "ST_MEMBER_IN_USE"),
    "rename while being read": (lambda lib: (open_chunks(lib), lib.rename("T", "W")),
                                zuvio602.MemberInUse, "ST_MEMBER_IN_USE"),
}


@pytest.mark.parametrize("case", REFUSALS, ids=list(REFUSALS))
def test_refusal_leaves_the_library_unchanged(library, library_dir, case):
    request, exception, status = REFUSALS[case]
    library.write("T", pd.DataFrame({"a": np.arange(3.0)}))
    library.write("U", FRAME)
    before = snapshot(library_dir)
    with pytest.raises(exception) as caught:
        request(library)
    assert caught.value.status == status
    assert isinstance(caught.value, zuvio602.Error) and status in str(caught.value)
    assert snapshot(library_dir) == before
    assert library.members() == ["T", "U"]


def test_too_wide_names_only_the_columns_whose_removal_lets_it_fit(library):
    frame = pd.DataFrame({"a": [1.0], "wide": ["w" * 20000], "wider": ["v" * 30000]})
    with pytest.raises(zuvio602.TooWide) as caught:
        library.write("W", frame)
    message = caught.value.message.lower()
    assert "50012 bytes long" in message and "in 3 columns" in message
    assert "'wider' 30000 bytes" in message
    assert "'wide' " not in message, "one column is enough to make it fit"
    assert "give max_width=16377 (or less)" in message


# (frame, what the message holds, its length at most)
TOO_WIDE = {
    "ten thousand numbers": (
        pd.DataFrame(np.zeros((1, 10_000)), columns=[f"c{i}" for i in range(10_000)]),
        ["80004 bytes long", "in 10000 columns", "'c0' 8 bytes, 'c1' 8 bytes, 'c2' 8 bytes, "
         "'c3' 8 bytes, 'c4' 8 bytes and 5900 more"], 300),
    "one cell of 40000 bytes": (
        pd.DataFrame({"n": [1.0], "big": ["x" * 40_000]}),
        ["'big' 40000 bytes", "40012 bytes long", "give max_width=32755"], 300),
}


@pytest.mark.parametrize("case", TOO_WIDE, ids=list(TOO_WIDE))
def test_too_wide_names_at_most_five_columns_with_their_real_sizes(library, case):
    frame, parts, longest = TOO_WIDE[case]
    with pytest.raises(zuvio602.TooWide) as caught:
        library.write("W", frame)
    assert all(part in caught.value.message for part in parts), caught.value.message
    assert len(caught.value.message) <= longest
    assert library.members() == []


def test_max_width_cuts_text_at_a_character_boundary(library):
    frame = pd.DataFrame({"n": [1.0, 2.0, 3.0], "e": ["é" * 20_000, "short", "ab" + "é" * 9],
                          "x": ["x" * 33_000, "", None]})
    with pytest.warns(UserWarning) as warned:
        library.write("W", frame, max_width=11)
    assert str(warned[0].message) == ("max_width=11 cut 3 text cells to 11 bytes, in 2 columns: "
                                      "e (2), x (1)")
    got = library.read("W")
    assert got["e"].tolist() == ["é" * 5, "short", "ab" + "é" * 4]
    assert got["x"].tolist() == ["x" * 11, None, None]  # blank text reads as missing
    assert [v.length for v in library.describe("W").variables] == [8, 10, 11]
    with pytest.raises(ValueError, match="max_width is 1 to 32763"):
        library.write("V", frame, max_width=0)


HUGE = "H" * (10 << 20)  # a 10 MB value in a name, a column header, a column asked for

LONG_VALUES = {
    "data set name": lambda lib: lib.read(HUGE),
    "variable name, strict": lambda lib: lib.write("V", pd.DataFrame({HUGE: [1.0]}),
                                                   names="strict"),
    "column of objects": lambda lib: lib.write("V", pd.DataFrame({HUGE: [object()]})),
    "missing column": lambda lib: lib.read("T", columns=[HUGE]),
}


@pytest.mark.parametrize("case", LONG_VALUES, ids=list(LONG_VALUES))
def test_messages_quote_only_a_prefix_of_a_long_value(library, case):
    library.write("T", FRAME)
    with pytest.raises((zuvio602.Error, TypeError)) as caught:
        LONG_VALUES[case](library)
    message = str(caught.value)
    assert len(message) < 1000, message[:2000]
    assert "...' (10485760 bytes)" in message


def test_in_use_ends_with_the_iteration(library):
    library.write("T", FRAME)
    chunks = library.iter_chunks("T", rows=1)
    next(chunks)
    with pytest.raises(zuvio602.MemberInUse):
        library.remove("T")
    assert len(list(chunks)) == 1  # the rest; the iterator closes at the end
    library.remove("T")
    assert library.members() == []


def test_damaged_member_is_refused_to_read_but_may_be_replaced(library, library_dir):
    for name in ("junk", "gone"):
        with open(os.path.join(library_dir, name + ".zsd"), "wb") as f:
            f.write(b"not a member file" * 10)
    with pytest.raises(zuvio602.DamagedMember) as caught:
        library.read("junk")
    assert caught.value.status == "ST_NOT_MEMBER_FILE"
    assert caught.value.code == 0x80403825
    library.write("junk", FRAME, replace=True)
    pd.testing.assert_frame_equal(library.read("junk"), FRAME)
    library.remove("gone")
    assert library.members() == ["JUNK"]


def test_engine_that_cannot_be_loaded(library_dir):
    # A fresh process: the engine is loaded once per process, at first use.
    script = (
        "import sys, zuvio602\n"
        "try:\n"
        "    zuvio602.Library(sys.argv[1])\n"
        "except zuvio602.Error as e:\n"
        "    print(e.status, e.message)\n"
    )
    env = dict(os.environ, ZUV_ENGINE=os.path.join(library_dir, "no-engine.so"))
    done = subprocess.run([sys.executable, "-c", script, library_dir], env=env,
                          capture_output=True, text=True, check=True)
    assert done.stdout.startswith("TOOL_ERROR cannot load the engine library")
    assert "no-engine.so" in done.stdout


def read_only(path):
    os.chmod(path, 0o555)


def directory_as_member(path):
    os.mkdir(os.path.join(path, "b.zsd"))


LIMIT_FILE_SIZE = ("signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
                   "resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, resource.RLIM_INFINITY))")

# Failures of the system, each in a process of its own (as another user when
# root, whom permissions do not stop): (what is done to the library, what
# the process does first, the request, its status, the errno).  The library
# holds A.
SYSTEM_FAILURES = {
    "directory not writable: write": (
        read_only, "", "lib.write('B', FRAME)", "ST_CREATE_FAILED", errno.EACCES),
    "directory not writable: replace": (
        read_only, "", "lib.write('A', FRAME, replace=True)", "ST_CREATE_FAILED", errno.EACCES),
    "directory not writable: rename": (
        read_only, "", "lib.rename('A', 'C')", "ST_MEMBER_NOT_FOUND", errno.EACCES),
    "directory not writable: remove": (
        read_only, "", "lib.remove('A')", "ST_FILE_OP_FAILED", errno.EACCES),
    "a directory where the member goes": (
        directory_as_member, "", "lib.write('B', FRAME)", "ST_RENAME_FAILED", errno.EISDIR),
    "file size limit": (
        None, LIMIT_FILE_SIZE, "lib.write('B', pd.DataFrame({'x': np.arange(100_000.0)}))",
        "ST_IO_ERROR", errno.EFBIG),
}

SYSTEM_FAILURE = """
import os, resource, signal, sys
import numpy as np, pandas as pd, zuvio602
FRAME = pd.DataFrame({"x": [1.0]})
lib = zuvio602.Library(sys.argv[1])
%s
try:
    %s
except zuvio602.Error as e:
    print(type(e).__name__, e.status, e.errno, e.strerror, "|", e.message)
"""


# Whether another user can import the package and list the library (a
# checkout under a home directory of mode 700 hides both).
REACH = "import os, sys, zuvio602; os.listdir(sys.argv[1])"


@pytest.mark.parametrize("case", SYSTEM_FAILURES, ids=list(SYSTEM_FAILURES))
def test_failures_of_the_system_say_why(library, library_dir, case):
    change, setup, request, status, number = SYSTEM_FAILURES[case]
    library.write("A", FRAME)
    os.chmod(library_dir, 0o755)  # the other user may enter it
    if change is not None:
        change(library_dir)
    as_user = {}
    if change is read_only and os.geteuid() == 0:
        as_user = {"user": 65534, "group": 65534, "extra_groups": []}
        reach = subprocess.run([sys.executable, "-c", REACH, library_dir], capture_output=True,
                               **as_user)
        if reach.returncode != 0:
            os.chmod(library_dir, 0o755)
            pytest.skip("the other user cannot reach the package or the library: "
                        + reach.stderr.decode(errors="replace")[-200:])
    try:
        done = subprocess.run([sys.executable, "-c", SYSTEM_FAILURE % (setup, request), library_dir],
                              capture_output=True, text=True, check=True, **as_user)
    finally:
        os.chmod(library_dir, 0o755)
    kind, got_status, got_errno, strerror = done.stdout.split(" | ")[0].split(" ", 3)
    message = done.stdout.split(" | ", 1)[1]
    assert (got_status, int(got_errno)) == (status, number), done.stdout
    reason = f"{os.strerror(number)} (errno {number})"
    assert strerror.endswith(reason) and f"The system said: {strerror}." in message
    assert kind != "MemberNotFound", "the member is there; the system refused it"
    pd.testing.assert_frame_equal(library.read("A"), FRAME)


def test_an_error_with_its_reason_survives_pickling():
    error = zuvio602.errors.error_for("ST_MEMBER_NOT_FOUND", 1, "cannot open", None, errno.EACCES,
                                      "open /x: Permission denied (errno 13)")
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is zuvio602.Error  # refused, not missing
    assert (copy.status, copy.code, copy.message, copy.errno, copy.strerror) == (
        error.status, error.code, error.message, error.errno, error.strerror)


def hold_writer_lock(path):
    """Holds the writer's lock of a member file as a host writing it does (an
    open-file-description lock on one byte at 2**62), as another process
    would; closing the descriptor lets it go.  Raises OSError when a writer
    holds it already."""
    fd = os.open(path, os.O_RDWR)
    lock = struct.pack("hh4xqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 1 << 62, 1, 0)
    try:
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock)
    except OSError:
        os.close(fd)
        raise
    return fd


@pytest.mark.skipif(not hasattr(fcntl, "F_OFD_SETLK"), reason="no open-file-description locks")
def test_replace_is_refused_while_another_writer_holds_the_member_and_lets_go_after(
        library, library_dir):
    library.write("T", FRAME)
    path = member_path(library_dir, "T")
    before = snapshot(library_dir)
    fd = hold_writer_lock(path)
    try:
        with pytest.raises(zuvio602.MemberInUse):
            library.write("T", pd.DataFrame({"a": [9.0]}), replace=True)
        assert snapshot(library_dir) == before
    finally:
        os.close(fd)
    replacement = pd.DataFrame({"a": [9.0]})
    library.write("T", replacement, replace=True)
    pd.testing.assert_frame_equal(library.read("T"), replacement)
    # The write held the member only while it wrote: another writer may
    # take it now, while the package's session lives on.
    os.close(hold_writer_lock(member_path(library_dir, "T")))
