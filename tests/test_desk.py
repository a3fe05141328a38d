"""Whole-program tests of the sysop's two commands: qbr --letters takes the
letters, whole, while doors append more, and takes nothing when its output
fails; qbr --report shows what became of every address in a log of several
callers and nodes; an address another name gave before is told to the sysop
alone."""

import csv
import datetime
import io
import os
import re
import resource
import shutil
import subprocess
import tempfile
import threading
import unittest

import qbrtest
import test_validation as tv
from qbrtest import Door, Node, dorinfo, exitinfo

STAMP = r"\d\d-\d\d-\d\d \d\d:\d\d"
USAGE = (rb"usage: qbr \[--help \| --version \| --check \[PATH\] \| PATH\]\n"
         rb"       qbr --letters \[--keep\] \[DIR\]\n"
         rb"       qbr --report \[--csv\] \[DIR\]\n$")
LETTER_LINES = 65


def qbr(args, cwd, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("capture_output", "stdout" not in kwargs)
    return subprocess.run([qbrtest.BINARY] + list(args), cwd=cwd, timeout=60, **kwargs)


def letters_in(data):
    """The letters of a letters file or an output, each a bytes object of
    65 lines; fails unless the data is whole letters only."""
    lines = data.split(b"\r\n")
    assert lines[-1] == b"", "a letter cut short: %r" % data[-200:]
    lines = lines[:-1]
    assert len(lines) % LETTER_LINES == 0, "not whole letters: %d lines" % len(lines)
    return [b"".join(line + b"\r\n" for line in lines[i:i + LETTER_LINES])
            for i in range(0, len(lines), LETTER_LINES)]


def some_letters(count):
    return b"".join(tv.letter("Caller %d" % i, "%d Elm" % i, "Springfield, Il 62701",
                              "ABCDEFGHJK%d" % (i % 10)) for i in range(count))


def into_closed_pipe(args):
    """The command with its standard output a pipe nobody reads any more."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        return qbr(args, cwd="/", stdout=write_end, stderr=subprocess.PIPE)
    finally:
        os.close(write_end)


def as_nobody():
    """Runs the command as user nobody, where the test runs as root."""
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


class TakingLetters(unittest.TestCase):
    def setUp(self):
        # The door's directory as the sysop has it: no drop file, no QBR.CFG.
        self.dir = tempfile.mkdtemp(prefix="qbr-desk-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.letters = some_letters(3)
        self.write("QBRLTRS.TXT", self.letters)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_the_letters_go_out_and_the_file_is_emptied(self):
        os.chmod(self.path("QBRLTRS.TXT"), 0o640)
        r = qbr(["--letters"], cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, self.letters, b""))
        self.assertEqual(self.read("QBRLTRS.TXT"), b"")
        self.assertEqual(os.stat(self.path("QBRLTRS.TXT")).st_mode & 0o777, 0o640)
        self.assertEqual(os.listdir(self.dir), ["QBRLTRS.TXT"])
        # No letters: nothing written, exit 0.
        r = qbr(["--letters"], cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))

    def test_kept_in_any_order_of_the_options_from_anywhere(self):
        for args in (["--letters", "--keep", self.dir], ["--keep", "--letters", self.dir + "/"]):
            with self.subTest(args=args):
                r = qbr(args, cwd="/")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, self.letters, b""))
                self.assertEqual(self.read("QBRLTRS.TXT"), self.letters)

    def test_an_old_doors_end_of_file_mark_is_no_letter(self):
        self.write("QBRLTRS.TXT", self.letters + b"\x1a")
        r = qbr(["--letters", self.dir], cwd="/")
        self.assertEqual((r.returncode, r.stdout), (0, self.letters))
        self.assertEqual(self.read("QBRLTRS.TXT"), b"")

    def test_no_file_is_no_letters_and_none_is_made(self):
        os.unlink(self.path("QBRLTRS.TXT"))
        for args in (["--letters"], ["--letters", "--keep"]):
            r = qbr(args, cwd=self.dir)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        self.assertEqual(os.listdir(self.dir), [])

    def test_never_into_the_file_itself(self):
        for args in (["--letters"], ["--letters", "--keep"]):
            with open(self.path("QBRLTRS.TXT"), "ab") as itself:
                r = qbr(args, cwd=self.dir, stdout=itself, stderr=subprocess.PIPE)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, b"qbr: standard output is QBRLTRS.TXT itself\n")
            self.assertEqual(self.read("QBRLTRS.TXT"), self.letters)

    def test_bad_arguments_give_the_usage_line(self):
        for args in (["--letters", "a", "b"], ["--letters", self.dir, "--keep"], ["--keep"],
                     ["--letters", "--csv"], ["--report", "--keep"], ["--letters", "--report"],
                     ["--letters", "--frobnicate"], ["--letters", ""]):
            with self.subTest(args=args):
                r = qbr(args, cwd=self.dir)
                self.assertEqual((r.returncode, r.stdout), (1, b""))
                self.assertRegex(r.stderr, rb"^qbr: [^\n]+\n" + USAGE)
        self.assertEqual(self.read("QBRLTRS.TXT"), self.letters)

    def test_a_directory_that_is_none_is_named(self):
        for args, said in ((["--letters", self.path("gone")], b"No such file or directory"),
                           (["--report", self.path("QBRLTRS.TXT")], b"Not a directory")):
            r = qbr(args, cwd="/")
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, b"qbr: %s: %s\n" % (args[1].encode(), said))

    def test_a_symbolic_link_is_never_followed(self):
        self.write("elsewhere", self.letters)
        os.unlink(self.path("QBRLTRS.TXT"))
        os.symlink("elsewhere", self.path("QBRLTRS.TXT"))
        os.symlink("elsewhere", self.path("QBR.LOG"))
        for args, name in ((["--letters"], b"QBRLTRS.TXT"), (["--letters", "--keep"], b"QBRLTRS.TXT"),
                           (["--report"], b"QBR.LOG")):
            with self.subTest(args=args):
                r = qbr(args, cwd=self.dir)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, b"qbr: %s: is a symbolic link\n" % name)
        self.assertEqual(self.read("elsewhere"), self.letters)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to act as another user")
    def test_a_file_it_may_not_read_is_named_with_the_errno_text(self):
        os.chmod(self.dir, 0o755)
        self.write("QBR.LOG", b"")
        for name in ("QBRLTRS.TXT", "QBR.LOG"):
            os.chmod(self.path(name), 0)
        for args, name in ((["--letters"], b"QBRLTRS.TXT"), (["--report"], b"QBR.LOG")):
            r = subprocess.run(as_nobody() + [qbrtest.BINARY] + args, cwd=self.dir,
                               capture_output=True, timeout=60)
            self.assertEqual((r.returncode, r.stdout), (1, b""))
            self.assertEqual(r.stderr, b"qbr: %s: Permission denied\n" % name)
        # A directory it may not search is not taken for one without letters.
        os.chmod(self.dir, 0o700)
        r = subprocess.run(as_nobody() + [qbrtest.BINARY, "--letters", self.dir], cwd="/",
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"qbr: %s/QBRLTRS.TXT: Permission denied\n"
                         % self.dir.encode())
        os.chmod(self.path("QBRLTRS.TXT"), 0o600)
        self.assertEqual(self.read("QBRLTRS.TXT"), self.letters)


class OutputThatFails(unittest.TestCase):
    """Whatever keeps the letters from reaching their output takes none of
    them: the file keeps every one, and the exit code is 1."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qbr-desk-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # More than a pipe's buffer and the small file system below hold.
        self.letters = some_letters(120)
        self.assertGreater(len(self.letters), 128 << 10)
        with open(os.path.join(self.dir, "QBRLTRS.TXT"), "wb") as f:
            f.write(self.letters)

    def assert_nothing_taken(self, r, said):
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"qbr: standard output: %s; the letters stay in QBRLTRS.TXT\n"
                         % said)
        with open(os.path.join(self.dir, "QBRLTRS.TXT"), "rb") as f:
            self.assertEqual(f.read(), self.letters)

    def test_a_closed_pipe(self):
        self.assert_nothing_taken(into_closed_pipe(["--letters", self.dir]), b"Broken pipe")

    def test_a_reader_that_stops_part_way(self):
        proc = subprocess.Popen([qbrtest.BINARY, "--letters", self.dir], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.assertEqual(proc.stdout.read(4096), self.letters[:4096])
        proc.stdout.close()
        stderr = proc.stderr.read()
        proc.stderr.close()
        r = subprocess.CompletedProcess(proc.args, proc.wait(30), None, stderr)
        self.assert_nothing_taken(r, b"Broken pipe")

    def test_a_full_device(self):
        with open("/dev/full", "wb") as full:
            r = qbr(["--letters", self.dir], cwd="/", stdout=full, stderr=subprocess.PIPE)
        self.assert_nothing_taken(r, b"No space left on device")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"), "needs root to mount")
    def test_a_full_file_system(self):
        """A real file system that fills up part way: a 64 KiB tmpfs."""
        mount = tempfile.mkdtemp(prefix="qbr-tmpfs-")
        self.addCleanup(os.rmdir, mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", mount], check=True)
        with open(os.path.join(mount, "letters.txt"), "wb") as out:
            r = qbr(["--letters", self.dir], cwd="/", stdout=out, stderr=subprocess.PIPE)
        self.assert_nothing_taken(r, b"No space left on device")
        self.assertLessEqual(os.path.getsize(os.path.join(mount, "letters.txt")), 64 << 10)

    def test_the_file_size_limit(self):
        limit = 10000
        with tempfile.TemporaryFile() as out:
            r = qbr(["--letters", self.dir], cwd="/", stdout=out, stderr=subprocess.PIPE,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
            out.seek(0)
            self.assertEqual(out.read(), self.letters[:limit])
        self.assert_nothing_taken(r, b"File too large")

    def test_a_report_into_a_closed_pipe_says_so(self):
        r = into_closed_pipe(["--report", self.dir])
        self.assertEqual((r.returncode, r.stderr), (1, b"qbr: standard output: Broken pipe\n"))


class LettersWhileDoorsAppend(unittest.TestCase):
    """20 doors confirm their addresses at once while qbr --letters runs
    again and again, three times over: every letter ends in one output or
    in the file, whole, and none twice."""

    DOORS = 20
    ROUNDS = 3

    def test_every_letter_once_and_whole(self):
        node = Node({"DORINFO1.DEF": dorinfo(ansi="0"), "EXITINFO.BBS": exitinfo(),
                     "QBR.KEY": qbrtest.TEST_KEY})
        self.addCleanup(node.cleanup)
        outputs, failures = [], []
        stop = threading.Event()

        def take_again_and_again():
            while not stop.is_set():
                r = qbr(["--letters", node.path], cwd="/")
                if r.returncode != 0:
                    failures.append(r.stderr)
                outputs.append(r.stdout)

        taker = threading.Thread(target=take_again_and_again)
        taker.start()
        streets = []
        try:
            for round_ in range(1, self.ROUNDS + 1):
                calls = []
                for i in range(self.DOORS):
                    street = "%d elm" % (100 * round_ + i)
                    streets.append(street.title())
                    c = tv.Call(self, node)
                    calls.append(c)
                    self.addCleanup(c.door.close)
                    c.address_up_to_enter(street, "62701")
                for c in calls:  # all confirm at once
                    c.door.send_local(b"\r")
                for c in calls:
                    c.quit()
        finally:
            stop.set()
            taker.join(60)
        self.assertEqual(failures, [])
        codes = {}
        lines = node.log_lines()
        for at, line in enumerate(lines):
            if line.startswith(tv.CODE_LABEL):
                codes[lines[at - 2].strip()] = line[len(tv.CODE_LABEL):]
        self.assertEqual(sorted(codes), sorted(streets))
        expected = sorted(tv.letter("John Smith", s, "Springfield, IL 62701", codes[s])
                          for s in streets)
        seen = []
        for out in outputs:
            seen += letters_in(out)  # each output whole letters only
        taken_during = sum(1 for out in outputs if out)
        seen += letters_in(node.read("QBRLTRS.TXT"))
        self.assertEqual(sorted(seen), expected)
        # The test means something only if letters were taken as doors wrote.
        self.assertGreaterEqual(taken_during, 2)


def stamp_of(lines, pattern):
    """The stamp of the first log line matching `pattern`."""
    for line in lines:
        if re.match(STAMP + pattern, line):
            return line[:14]
    raise AssertionError("no line %r in %r" % (pattern, lines))


def date_of(stamp):
    month, day, year = (int(x) for x in stamp[:8].split("-"))
    return datetime.date(1900 + year if year > 50 else 2000 + year, month, day)


class Report(unittest.TestCase):
    """A door directory shared by two nodes: an old door's block, John Smith
    who enters his address and later validates, Mary Jones who gives his
    address from the other node as a remote caller, Ann Lee who is locked
    out after three wrong codes, and a block cut short. The report runs
    three days later."""

    @classmethod
    def setUpClass(cls):
        cls.door_dir = Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None,
                             "QBR.KEY": qbrtest.TEST_KEY})
        cls.node1 = Node({"DORINFO1.DEF": dorinfo(ansi="0"), "EXITINFO.BBS": exitinfo()})
        cls.node2 = Node({"DORINFO1.DEF": dorinfo(first="MARY", last="JONES", port="COM1"),
                          "EXITINFO.BBS": exitinfo()})
        old_door = qbrtest.crlf([
            "*" * 58, "01-02-91 10:00 Bob Old on.",
            " " * 15 + "Entered Following Address:", " " * 17 + "Bob Old", " " * 17 + "5 Pine",
            " " * 17 + "Oldtown 9", tv.CODE_LABEL + "WNAKP[LZG4",
            "01-05-91 10:00 User's Security Level Raised From 10 To 20"])
        cls.door_dir.write("QBR.LOG", old_door)
        test = cls("run_test")
        try:
            c = tv.Call(test, cls.door_dir, args=[cls.node1.path])
            c.enter_address(street="123 main st")
            c.quit()
            cls.mary_screens = cls.remote_address_entry(cls.node2.path, "123 Main St.")
            cls.node1.write("DORINFO1.DEF", dorinfo(first="ANN", last="LEE", ansi="0"))
            c = tv.Call(test, cls.door_dir, args=[cls.node1.path])
            c.enter_address(street="9 oak")
            for wrong in ("one", "two", "three"):
                c.register(wrong)
            c.quit()
            with open(cls.door_dir.file("QBR.LOG"), "ab") as log:
                log.write(qbrtest.crlf([" " * 15 + "Entered Following Address:",
                                        " " * 17 + "Cut Short", " " * 17 + "1 Gone Rd"]))
            cls.node1.write("DORINFO1.DEF", dorinfo(ansi="0"))
            c = tv.Call(test, cls.door_dir, args=[cls.node1.path])
            c.register(tv.logged_codes(cls.door_dir)[1])
            c.door.expect_local(b"Thank you.  Raising your access now...\r\n")
            c.quit()
        finally:
            test.doCleanups()
        cls.log = cls.door_dir.log_lines()
        with qbrtest.Clock() as clock:
            clock.jump(3 * 24 * 3600)
            env = dict(os.environ, **clock.env())
            cls.text = qbr(["--report", cls.door_dir.path], cwd="/", env=env)
            cls.csv = qbr(["--csv", "--report"], cwd=cls.door_dir.path, env=env)
        cls.today = datetime.date.today() + datetime.timedelta(days=3)

    @classmethod
    def tearDownClass(cls):
        for node in (cls.door_dir, cls.node1, cls.node2):
            node.cleanup()

    def run_test(self):
        pass

    @classmethod
    def remote_address_entry(cls, node_path, street):
        """A caller on the link enters his address: what he and the sysop saw."""
        with Door(cls.door_dir, link="socket", args=[node_path]) as door:
            door.expect_remote(b"Do you need instructions?  ")
            door.send_remote(b"N")
            door.expect_remote(tv.MENU)
            door.send_remote(b"E")
            door.expect_remote(b"STREET address : \r\n")
            door.send_remote(street.encode() + b"\r")
            door.expect_remote(b"What is your zipcode?  ")
            door.send_remote(b"62701\r")
            door.expect_remote(b"Is the above address correct?  ")
            door.send_remote(b"y\r")
            door.expect_remote(tv.MENU)
            door.send_remote(b"Q")
            assert door.wait(10) == 0
            return door.remote_output(), door.local_output()

    def expected_rows(self):
        john = stamp_of(self.log, " John Smith on.")
        mary = stamp_of(self.log, " Mary Jones on.")
        ann = stamp_of(self.log, " Ann Lee on.")
        locked = stamp_of(self.log, " Code entry locked for Ann Lee after 3 invalid codes.")
        raised = stamp_of(self.log, " User's Security Level Raised From 10 To 20 for John Smith")
        days = lambda stamp: str((self.today - date_of(stamp)).days)
        city = "Springfield, IL 62701"
        return [
            ["01-02-91 10:00", "Bob Old", "5 Pine", "Oldtown 9", "pending", "",
             str((self.today - datetime.date(1991, 1, 2)).days), "", ""],
            [john, "John Smith", "123 Main St", city, "validated", raised, "", "", ""],
            [mary, "Mary Jones", "123 Main St.", city, "pending", "", days(mary), "John Smith",
             john],
            [ann, "Ann Lee", "9 Oak", city, "locked", locked, "", "", ""],
            [locked, "Cut Short", "1 Gone Rd", "", "cut short", "", "", "", ""],
        ]

    def test_the_csv_parses_into_the_rows(self):
        self.assertEqual((self.csv.returncode, self.csv.stderr), (0, b""))
        rows = list(csv.reader(io.StringIO(self.csv.stdout.decode("latin-1"), newline="")))
        self.assertEqual(rows[0], ["Entered", "Name", "Street", "City and zip", "State",
                                   "State date", "Days pending", "Same address as",
                                   "Same address entered"])
        self.assertEqual(rows[1:], self.expected_rows())
        self.assertEqual(self.days_after(rows[3][0]), 3)
        self.assertTrue(self.csv.stdout.endswith(b"\r\n"))

    def days_after(self, stamp):
        return (self.today - date_of(stamp)).days

    def test_the_terminal_report_shows_the_same_rows_in_80_columns(self):
        self.assertEqual((self.text.returncode, self.text.stderr), (0, b""))
        lines = self.text.stdout.decode("latin-1").split("\n")
        self.assertEqual(lines[-1], "")
        lines = lines[:-1]
        self.assertEqual(lines[0].split(), ["Entered", "Name", "Street", "City", "and", "zip",
                                            "State"])
        for line in lines:
            self.assertLessEqual(len(line), 80, line)
        state = {"validated": lambda r: "validated " + r[5][:8],
                 "locked": lambda r: "locked " + r[5][:8],
                 "pending": lambda r: "pending %s days" % r[6],
                 "cut short": lambda r: "cut short"}
        expected = []
        for row in self.expected_rows():
            city = row[3] if len(row[3]) <= 18 else row[3][:11] + "~ " + row[3].split()[-1]
            expected.append([row[0][:8], row[1], row[2], city, state[row[4]](row)])
            if row[7]:
                expected.append(["same address as %s, entered %s" % (row[7], row[8][:8])])
        rows = []
        for line in lines[1:]:
            if line.startswith(" " * 9):
                rows.append([line.strip()])
            else:
                rows.append([line[0:8], line[9:24].strip(), line[25:41].strip(),
                             line[42:60].strip(), line[61:].strip()])
        self.assertEqual(rows, expected)

    def test_the_same_address_is_logged_once_and_shown_to_the_sysop_alone(self):
        john = stamp_of(self.log, " John Smith on.")
        note = "Same address as John Smith, entered %s!" % john
        notes = [line for line in self.log if "Same address" in line]
        self.assertEqual(len(notes), 1, notes)
        self.assertRegex(notes[0], "^" + STAMP + " " + re.escape(note) + "$")
        # Right after Mary's block, which it is about.
        at = self.log.index(notes[0])
        self.assertEqual(self.log[at - 4:at - 1], ["                 Mary Jones",
                                                  "                 123 Main St.",
                                                  "                 Springfield, IL 62701"])
        remote, local = self.mary_screens
        self.assertIn(b"\x07" + note.encode() + b"\r\n", local)
        self.assertNotIn(b"Same address", remote)
        self.assertNotIn(b"John Smith", remote)
        # Her letter was written all the same.
        letters = letters_in(self.door_dir.read("QBRLTRS.TXT"))
        self.assertEqual(len(letters), 3)
        self.assertIn(b"Mary Jones", letters[1])


if __name__ == "__main__":
    qbrtest.main()
