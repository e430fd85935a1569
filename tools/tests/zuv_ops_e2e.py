#!/usr/bin/env python3
"""End-to-end tests of zuv against other processes and the file system:
where an export goes (standard output, devices, named pipes, symbolic links,
paths that cannot be written), which observations and columns it writes,
interrupts of import and export by signals, and two processes writing the
same library at once.  Every test runs the built program as real processes.

Usage: zuv_ops_e2e.py --zuv PATH [--runner "COMMAND ..."] [--windows] [unittest args]
"""

import contextlib
import json
import os
import pwd
import select
import signal
import stat
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zuv_e2e  # noqa: E402  (the shared helpers and fixture)
from zuv_e2e import ZuvTestCase, mark_deleted, parse_csv, run_zuv, text  # noqa: E402

POSIX = os.name == "posix"
MODIFIED_AT = 82  # the offset of the member-file header's date of modification


def posix_only(test):
    """Named pipes, symbolic links, signals and locks seen from Python are
    POSIX facilities; the Windows program runs under wine without them."""
    def run(self):
        if zuv_e2e.WINDOWS or not POSIX:
            self.skipTest("a POSIX facility")
        test(self)
    run.__name__ = test.__name__
    run.__doc__ = test.__doc__
    return run


def numbered_csv(rows, word):
    return "n,s\n" + "".join("%d,%s\n" % (i, word) for i in range(rows))


def table_of(rows, word):
    return [["n", "s"]] + [[str(i), word] for i in range(rows)]


class OpsTestCase(ZuvTestCase):
    def start(self, *args):
        """zuv started in the background, its output in files of the test."""
        out = open(os.path.join(self.dir, "out-%d" % len(os.listdir(self.dir))), "w+b")
        err = open(os.path.join(self.dir, "err-%d" % len(os.listdir(self.dir))), "w+b")
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        environment = dict(os.environ)
        environment.pop("ZUV_V604_WRITE", None)
        process = subprocess.Popen(zuv_e2e.ZUV + [str(a) for a in args], stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL, env=environment)
        process.out, process.err = out, err
        return process

    def finish(self, process):
        """(exit status, standard output, standard error) of a started zuv."""
        status = process.wait(timeout=300)
        process.out.seek(0)
        process.err.seek(0)
        return status, process.out.read(), text(process.err.read())

    def wait_for(self, condition, what):
        deadline = time.monotonic() + 60
        while not condition():
            self.assertLess(time.monotonic(), deadline, "waited in vain for " + what)
            time.sleep(0.001)

    @contextlib.contextmanager
    def stopped(self, process):
        """The process stopped (SIGSTOP) in the middle of its work, however
        fast or loaded the machine, and continued afterwards."""
        process.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            process.send_signal(signal.SIGCONT)

    def wait_until_it_catches(self, process, number):
        """Until the process has its handler of signal `number` in place."""
        def catches():
            with open("/proc/%d/status" % process.pid) as status:
                for line in status:
                    if line.startswith("SigCgt:"):
                        return int(line.split()[1], 16) >> (number - 1) & 1
            return False
        self.wait_for(catches, "the handler of signal %d" % number)

    def start_into_pipe(self, *args):
        """zuv started in the background, its standard output a pipe."""
        environment = dict(os.environ)
        environment.pop("ZUV_V604_WRITE", None)
        process = subprocess.Popen(zuv_e2e.ZUV + [str(a) for a in args], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                   env=environment)
        self.addCleanup(process.stdout.close)
        return process

    def drain(self, process):
        """What a started zuv writes into its pipe until it ends.  Not read to
        the end of the pipe: under wine, helper processes may hold it open."""
        fd = process.stdout.fileno()
        chunks = []
        while True:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                chunk = os.read(fd, 1 << 16)
                if not chunk:
                    break
                chunks.append(chunk)
            elif process.poll() is not None:
                break
        return b"".join(chunks)

    def extra_library_files(self, *known):
        return [name for name in self.library_files() if name not in known]

    def library_bytes(self):
        contents = {}
        for name in self.library_files():
            with open(os.path.join(self.lib, name), "rb") as f:
                contents[name] = f.read()
        return contents


class ExportSelection(OpsTestCase):
    CSV = "id,name,price\n1,a,0.5\n2,b,1.5\n3,c,2.5\n4,d,3.5\n5,e,4.5\n"

    def test_columns_in_the_order_given(self):
        self.import_csv("t", self.CSV)
        self.assertEqual(self.export_rows("t", "--columns", "price,ID"),
                         [["price", "id"], ["0.5", "1"], ["1.5", "2"], ["2.5", "3"], ["3.5", "4"],
                          ["4.5", "5"]])
        self.assertEqual(self.export_rows("t", "--columns", "name,name", "--rows", "2"),
                         [["name", "name"], ["b", "b"]])
        self.fails(2, "export", self.lib, "t", "--columns", "id,nope",
                   says=["no variable named or labelled 'nope'", "id, name, price"])

    def test_row_ranges(self):
        self.import_csv("t", self.CSV)
        cases = [
            ("2:4", ["2", "3", "4"]),
            ("4:", ["4", "5"]),
            (":2", ["1", "2"]),
            ("3", ["3"]),
            ("5:9", ["5"]),
            ("6:", []),
            (":", ["1", "2", "3", "4", "5"]),
        ]
        for rows, ids in cases:
            with self.subTest(rows=rows):
                exported = self.export_rows("t", "--rows", rows, "--columns", "id")
                self.assertEqual(exported, [["id"]] + [[i] for i in ids])
        for bad in ["0:2", "3:2", "a:b", "1:2:3", "-1:", ""]:
            with self.subTest(bad=bad):
                self.fails(2, "export", self.lib, "t", "--rows", bad, says=["--rows takes FROM:TO"])

    def test_row_ranges_and_deleted_observations(self):
        self.import_csv("t", self.CSV)
        mark_deleted(self.member_path("t"), 2)
        mark_deleted(self.member_path("t"), 3)
        self.assertEqual(self.export_rows("t", "--rows", "2:4", "--columns", "id"),
                         [["id"], ["4"]], "the range counts observation numbers")
        self.assertEqual(self.export_rows("t", "--rows", "2:3", "--columns", "id"), [["id"]])
        self.assertEqual(
            self.export_rows("t", "--rows", "3:4", "--columns", "id", "--include-deleted"),
            [["id", "#deleted"], ["3", "1"], ["4", "0"]])


class OutputPaths(OpsTestCase):
    CSV = "v\n1\n2\n"

    def setUp(self):
        super().setUp()
        self.import_csv("t", self.CSV)
        self.expected = parse_csv(self.CSV.encode())

    def read_csv(self, path):
        with open(path, "rb") as f:
            return parse_csv(f.read())

    def test_dash_is_standard_output(self):
        self.assertEqual(self.export_rows("t", "-o", "-"), self.expected)
        self.assertEqual(self.library_files(), ["t.zsd"])

    @posix_only
    def test_a_device_is_written_in_place(self):
        # A null device of the test's own, the same device as /dev/null: a
        # zuv that replaced it would not take the machine's /dev/null away.
        device = os.path.join(self.dir, "null")
        try:
            os.mknod(device, 0o666 | stat.S_IFCHR, os.stat("/dev/null").st_rdev)
        except PermissionError:
            self.skipTest("device nodes cannot be made here")
        self.zuv("export", self.lib, "t", "-o", device)
        self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))
        self.assertFalse(os.path.exists(device + ".partial"))

    @posix_only
    def test_a_named_pipe_is_written_in_place_for_its_reader(self):
        pipe = os.path.join(self.dir, "pipe")
        os.mkfifo(pipe)
        received = os.path.join(self.dir, "received.csv")
        with open(received, "wb") as sink:
            reader = subprocess.Popen(["cat", pipe], stdout=sink)
            self.zuv("export", self.lib, "t", "-o", pipe)
            self.assertEqual(reader.wait(timeout=60), 0)
        self.assertEqual(self.read_csv(received), self.expected)
        self.assertTrue(stat.S_ISFIFO(os.stat(pipe).st_mode))
        self.assertFalse(os.path.exists(pipe + ".partial"))

    @posix_only
    def test_a_symbolic_link_keeps_pointing_at_the_new_file(self):
        os.mkdir(os.path.join(self.dir, "real"))
        target = os.path.join(self.dir, "real", "data.csv")
        with open(target, "w") as f:
            f.write("old\n")
        link = os.path.join(self.dir, "link.csv")
        os.symlink(os.path.join("real", "data.csv"), link)
        chain = os.path.join(self.dir, "chain.csv")
        os.symlink("link.csv", chain)
        self.zuv("export", self.lib, "t", "-o", chain)
        for name in (link, chain):
            self.assertTrue(os.path.islink(name))
        self.assertEqual(self.read_csv(target), self.expected)
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "real"))), ["data.csv"])
        dangling = os.path.join(self.dir, "dangling.csv")
        os.symlink(os.path.join("real", "new.csv"), dangling)
        self.zuv("export", self.lib, "t", "-o", dangling)
        self.assertTrue(os.path.islink(dangling))
        self.assertEqual(self.read_csv(os.path.join(self.dir, "real", "new.csv")), self.expected)

    def test_paths_that_cannot_be_written_are_refused_before_any_work(self):
        plain = self.write("plain.txt", "x")
        cases = [
            ("a directory", self.lib, "it is a directory"),
            ("in a missing directory", os.path.join(self.dir, "missing", "out.csv"),
             "does not exist"),
            ("under a file", os.path.join(plain, "out.csv"), "is not a directory"),
        ]
        if POSIX and not zuv_e2e.WINDOWS and os.geteuid() != 0:  # root may write anywhere
            locked = os.path.join(self.dir, "locked")
            os.mkdir(locked, 0o500)
            self.addCleanup(os.chmod, locked, 0o700)
            cases.append(("in a directory without write permission",
                          os.path.join(locked, "out.csv"), "permission denied"))
        before = sorted(os.listdir(self.dir))
        for what, path, reason in cases:
            with self.subTest(what):
                # The member does not exist either: the path is looked at first.
                self.fails(3, "export", self.lib, "nosuch", "-o", path,
                           says=["cannot write the output file", reason])
                self.assertEqual(sorted(os.listdir(self.dir)), before)


class PlacesThatCannotBeWritten(OpsTestCase):
    """A library directory the process may not write.  Permission bits stop
    only a process without privileges: run as root, the test runs zuv as the
    user nobody, in a directory of root's."""

    def setUp(self):
        super().setUp()
        if zuv_e2e.WINDOWS or not POSIX:
            self.skipTest("POSIX permission bits")
        self.import_csv("a", "x\n1\n")
        self.preexec = None
        if os.geteuid() == 0:
            try:
                nobody = pwd.getpwnam("nobody")
            except KeyError:
                self.skipTest("no user nobody to run zuv without privileges")

            def as_nobody():
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)

            self.preexec = as_nobody
            os.chmod(self.dir, 0o755)
            if run_zuv("--version", preexec=as_nobody).returncode != 0:
                self.skipTest("the user nobody cannot run the built zuv here")
        else:
            os.chmod(self.lib, 0o555)
            self.addCleanup(os.chmod, self.lib, 0o755)

    def member_writable(self, writable):
        os.chmod(self.member_path("a"), (0o666 if self.preexec else 0o644) if writable else 0o444)

    def test_mv_that_cannot_rename_the_file_leaves_the_member_as_it_was(self):
        self.member_writable(True)
        before = self.library_bytes()
        self.fails(3, "mv", self.lib, "a", "b", preexec=self.preexec,
                   says=["cannot rename member A to B", "permission denied", "ST_FILE_OP_FAILED"])
        self.assertEqual(self.library_files(), ["a.zsd"])
        self.assertEqual(self.export_rows("a"), [["x"], ["1"]])
        self.zuv("check", self.lib)
        after = self.library_bytes()["a.zsd"]
        self.assertEqual(after[:MODIFIED_AT], before["a.zsd"][:MODIFIED_AT])
        self.assertEqual(after[MODIFIED_AT + 4:], before["a.zsd"][MODIFIED_AT + 4:],
                         "only the date of modification is new")

    def test_mv_of_a_member_that_cannot_be_written_gives_the_reason(self):
        self.member_writable(False)
        before = self.library_bytes()
        message = self.fails(3, "mv", self.lib, "a", "b", preexec=self.preexec,
                             says=["cannot rename member A to B", "permission denied"])
        self.assertNotIn("does not exist", message)
        self.assertEqual(self.library_bytes(), before)


class Interrupts(OpsTestCase):
    ROWS = 600000  # long enough to be caught while writing

    def setUp(self):
        super().setUp()
        self.import_csv("m", "v\nold\n")

    @posix_only
    def test_an_interrupted_import_changes_nothing(self):
        source = self.write("big.csv", numbered_csv(self.ROWS, "new"))
        before = self.library_bytes()
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                process = self.start("import", self.lib, "m", source, "--replace")
                self.wait_for(lambda: self.extra_library_files("m.zsd"), "the temporary file")
                process.send_signal(number)
                status, _, message = self.finish(process)
                self.assertEqual(status, 130, message)
                self.assertEqual(message, "zuv: interrupted: nothing changed.\n")
                self.assertEqual(self.library_bytes(), before, "byte for byte, no extra file")

    @posix_only
    def test_an_import_waiting_for_its_input_is_interrupted(self):
        before = self.library_bytes()
        environment = dict(os.environ)
        environment.pop("ZUV_V604_WRITE", None)
        err = open(os.path.join(self.dir, "err"), "w+b")
        self.addCleanup(err.close)
        process = subprocess.Popen(zuv_e2e.ZUV + ["import", self.lib, "m", "-", "--replace"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err,
                                   env=environment)
        process.stdin.write(b"v\nnew\n")
        process.stdin.flush()
        # Sent before zuv catches it, the signal would end zuv unhandled.
        self.wait_until_it_catches(process, signal.SIGINT)
        # One is enough, whether it comes while zuv waits for the pipe or
        # while it is between two reads of it.
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=60), 130)
        process.stdin.close()
        err.seek(0)
        self.assertIn(b"interrupted: nothing changed", err.read())
        self.assertEqual(self.library_bytes(), before)

    @posix_only
    def test_an_interrupted_export_leaves_no_partial_file(self):
        self.zuv("import", self.lib, "big", self.write("big.csv", numbered_csv(self.ROWS, "w")))
        out = os.path.join(self.dir, "out.csv")
        with open(out, "w") as f:
            f.write("earlier\n")
        process = self.start("export", self.lib, "big", "-o", out)
        self.wait_for(lambda: os.path.exists(out + ".partial"), "the partial file")
        process.send_signal(signal.SIGINT)
        status, _, message = self.finish(process)
        self.assertEqual(status, 130, message)
        self.assertIn("interrupted: nothing changed", message)
        self.assertFalse(os.path.exists(out + ".partial"))
        with open(out) as f:
            self.assertEqual(f.read(), "earlier\n")


class Leftovers(OpsTestCase):
    """What interrupted writes leave: files under generated names whose
    header names the member being written, or whose header is cut short."""

    def setUp(self):
        super().setUp()
        for name in ("m", "d", "lost"):
            self.import_csv(name, "v\n%s\n" % name)
        # A leftover of intact M, one of LOST (which is gone), one of D
        # (which is damaged), and one cut before its header.
        with open(self.member_path("m"), "rb") as f:
            with open(self.member_path("k3x9q2za"), "wb") as copy:
                copy.write(f.read())
        with open(self.member_path("d"), "rb") as f:
            with open(self.member_path("e2222222"), "wb") as copy:
                copy.write(f.read())
        with open(self.member_path("d"), "r+b") as f:
            f.write(b"XYZ")
        os.rename(self.member_path("lost"), self.member_path("c1111111"))
        with open(self.member_path("b0000000"), "wb") as f:
            f.write(b"ZUV\0")

    def test_ls_names_leftovers_as_check_does(self):
        result = self.zuv("ls", self.lib, status=1)
        message = text(result.stderr)
        self.assertNotIn("rename it back", message)
        self.assertIn("K3X9Q2ZA: this looks like a temporary file left behind by an interrupted "
                      "write of member M", message)
        self.assertIn("check %s --clean" % self.lib, message)
        rows = {line.split()[0]: line for line in text(result.stdout).splitlines()[1:]}
        self.assertIn("(leftover temporary file)", rows["K3X9Q2ZA"])
        self.assertIn("(damaged: ST_NOT_MEMBER_FILE)", rows["D"])
        listed = [json.loads(line) for line in
                  text(self.zuv("ls", self.lib, "--json", status=1).stdout).splitlines()]
        for entry in listed:
            self.assertNotIn("rename it back", entry.get("problem", ""))

    def test_check_clean_deletes_only_what_loses_nothing(self):
        result = self.zuv("check", self.lib, "--clean", status=1)
        deleted = [line for line in text(result.stdout).splitlines() if "deleted" in line]
        self.assertEqual(sorted(line.split(":")[0] for line in deleted), ["B0000000", "K3X9Q2ZA"])
        self.assertIn("of member M", " ".join(deleted))
        self.assertEqual(self.library_files(),
                         ["c1111111.zsd", "d.zsd", "e2222222.zsd", "m.zsd"])
        kept = text(result.stdout)
        self.assertIn("C1111111: ", kept)
        self.assertIn("member LOST is not intact", kept)
        self.assertIn("member D is not intact", kept)
        self.assertEqual(self.export_rows("m"), [["v"], ["m"]])

    @posix_only
    def test_check_clean_leaves_the_file_of_a_running_write(self):
        fd = hold_writer_lock(self.member_path("k3x9q2za"))
        try:
            result = self.zuv("check", self.lib, "--clean", status=1)
        finally:
            os.close(fd)
        self.assertIn("K3X9Q2ZA: a leftover temporary file that could not be deleted",
                      text(result.stdout))
        self.assertIn("in use by another process", text(result.stdout))
        self.assertIn("k3x9q2za.zsd", self.library_files())


def hold_writer_lock(path):
    """Holds the writer's lock of a member file as a host writing it does: an
    open-file-description lock on one byte at 2**62.  Returns the descriptor;
    closing it releases the lock."""
    import fcntl
    fd = os.open(path, os.O_RDWR)
    lock = struct.pack("hh4xqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 1 << 62, 1, 0)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock)
    return fd


class ConcurrentWriters(OpsTestCase):
    ROWS = 300000

    @posix_only
    def test_two_imports_of_a_new_member_started_together(self):
        sources = [self.write("%s.csv" % word, numbered_csv(self.ROWS, word))
                   for word in ("first", "second")]
        processes = [self.start("import", self.lib, "m", source) for source in sources]
        results = [self.finish(process) for process in processes]
        statuses = sorted(status for status, _, _ in results)
        self.assertEqual(statuses, [0, 3], results)
        winner = [status for status, _, _ in results].index(0)
        self.assertIn("already exists", results[1 - winner][2])
        self.assertEqual(self.export_rows("m"), table_of(self.ROWS, ("first", "second")[winner]))
        self.assertEqual(self.library_files(), ["m.zsd"])

    @posix_only
    def test_a_member_created_meanwhile_is_not_replaced(self):
        big = self.write("big.csv", numbered_csv(self.ROWS * 4, "slow"))
        slow = self.start("import", self.lib, "m", big)
        self.wait_for(lambda: self.library_files(), "the slow import's temporary file")
        with self.stopped(slow):
            self.import_csv("m", "v\nquick\n")
        status, _, message = self.finish(slow)
        self.assertEqual(status, 3, message)
        self.assertIn("already exists; another process created it", message)
        self.assertEqual(self.export_rows("m"), [["v"], ["quick"]])
        self.assertEqual(self.library_files(), ["m.zsd"], "the refused version is deleted")

    @posix_only
    def test_a_member_being_replaced_is_left_alone_until_the_replacement_is_in_place(self):
        self.import_csv("m", "v\nold\n")
        slow = self.start("import", self.lib, "m",
                          self.write("slow.csv", numbered_csv(self.ROWS * 4, "slow")), "--replace")
        self.wait_for(lambda: self.extra_library_files("m.zsd"), "the slow import's temporary file")
        cases = [
            ("import --replace", ["import", self.lib, "m", self.write("new.csv", "v\nnew\n"),
                                  "--replace"]),
            ("rm", ["rm", self.lib, "m"]),
            ("mv", ["mv", self.lib, "m", "n"]),
        ]
        with self.stopped(slow):
            for what, args in cases:
                with self.subTest(what):
                    self.fails(3, *args, says=["in use by another process", "ST_MEMBER_IN_USE"])
                    self.assertEqual(self.export_rows("m"), [["v"], ["old"]],
                                     "readers go on reading")
            self.assertIsNone(slow.poll(), "the slow import was still running throughout")
        status, _, message = self.finish(slow)
        self.assertEqual(status, 0, message)
        self.assertEqual(self.export_rows("m"), table_of(self.ROWS * 4, "slow"))
        self.assertEqual(self.library_files(), ["m.zsd"])
        self.zuv("rm", self.lib, "m")

    @posix_only
    def test_two_replacing_imports_of_a_new_member_started_together(self):
        sources = [self.write("%s.csv" % word, numbered_csv(self.ROWS, word))
                   for word in ("first", "second")]
        processes = [self.start("import", self.lib, "m", source, "--replace")
                     for source in sources]
        results = [self.finish(process) for process in processes]
        self.assertEqual(sorted(status for status, _, _ in results), [0, 3], results)
        winner = [status for status, _, _ in results].index(0)
        self.assertIn("another process created it", results[1 - winner][2])
        self.assertEqual(self.export_rows("m"), table_of(self.ROWS, ("first", "second")[winner]))
        self.assertEqual(self.library_files(), ["m.zsd"])

    def test_an_export_gets_the_whole_old_version_while_an_import_replaces_it(self):
        self.zuv("import", self.lib, "m", self.write("old.csv", numbered_csv(self.ROWS, "old")))
        # The export writes into a pipe that is not read until the import is
        # done: it stands in the middle of the member all that time.
        export = self.start_into_pipe("export", self.lib, "m")
        first = os.read(export.stdout.fileno(), 1)
        self.zuv("import", self.lib, "m", self.write("new.csv", numbered_csv(7, "new")),
                 "--replace")
        exported = first + self.drain(export)
        self.assertEqual(export.wait(timeout=300), 0)
        self.assertEqual(parse_csv(exported), table_of(self.ROWS, "old"))
        self.assertEqual(self.export_rows("m"), table_of(7, "new"))
        self.assertEqual(self.library_files(), ["m.zsd"])

    def test_replace_racing_export_gives_one_whole_version(self):
        self.zuv("import", self.lib, "m", self.write("old.csv", numbered_csv(self.ROWS, "old")))
        new = self.write("new.csv", numbered_csv(self.ROWS // 2, "new"))
        out = os.path.join(self.dir, "out.csv")
        processes = [self.start("import", self.lib, "m", new, "--replace"),
                     self.start("export", self.lib, "m", "-o", out)]
        for process in processes:
            status, _, message = self.finish(process)
            self.assertEqual(status, 0, message)
        with open(out, "rb") as f:
            self.assertIn(parse_csv(f.read()),
                          [table_of(self.ROWS, "old"), table_of(self.ROWS // 2, "new")])

    @posix_only
    def test_a_member_written_by_another_process_is_left_alone(self):
        self.import_csv("m", "v\nold\n")
        fd = hold_writer_lock(self.member_path("m"))
        try:
            cases = [
                ("import --replace", ["import", self.lib, "m",
                                      self.write("new.csv", "v\nnew\n"), "--replace"]),
                ("rm", ["rm", self.lib, "m"]),
                ("mv", ["mv", self.lib, "m", "n"]),
            ]
            for what, args in cases:
                with self.subTest(what):
                    self.fails(3, *args, says=["in use by another process", "ST_MEMBER_IN_USE"])
                    self.assertEqual(self.library_files(), ["m.zsd"])
            self.assertEqual(self.export_rows("m"), [["v"], ["old"]], "readers go on reading")
        finally:
            os.close(fd)
        self.zuv("rm", self.lib, "m")


if __name__ == "__main__":
    zuv_e2e.main()
