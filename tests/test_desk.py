"""Whole-program tests of the sysop's two commands: qbr --letters takes the
letters, whole, while doors append more, and takes nothing when its output
fails; qbr --report shows what became of every address in a log of several
callers and nodes; an address another name gave before is told to the sysop
alone."""

import csv
import datetime
import html
import io
import os
import pty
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
         rb"       qbr --letters \[--pdf \[--paper NAME\]\] \[--keep\] \[DIR\]\n"
         rb"       qbr --report \[--csv\] \[DIR\]\n"
         rb"       qbr --forget USER \[DIR\]\n$")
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
        # The takers' lock file beside it, the door's user's alone, and empty.
        self.assertEqual(sorted(os.listdir(self.dir)), ["QBRLTRS.LCK", "QBRLTRS.TXT"])
        self.assertEqual(os.stat(self.path("QBRLTRS.LCK")).st_mode & 0o777, 0o600)
        self.assertEqual(self.read("QBRLTRS.LCK"), b"")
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

    def test_a_closed_or_read_only_output_takes_none(self):
        for redirect, said in ((">&-", b"standard output is closed"),
                               ("1</dev/null", b"standard output is not open for writing")):
            for keep in ("", "--keep"):
                with self.subTest(redirect=redirect, keep=keep):
                    r = subprocess.run(["/bin/sh", "-c", 'exec "$0" --letters %s %s' % (keep, redirect),
                                        qbrtest.BINARY], cwd=self.dir, capture_output=True,
                                       timeout=60)
                    self.assertEqual((r.returncode, r.stderr), (1, b"qbr: %s\n" % said))
                    self.assertEqual(self.read("QBRLTRS.TXT"), self.letters)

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

    def small_tmpfs(self, size):
        """A tmpfs of `size` bytes, mounted for this test."""
        mount = tempfile.mkdtemp(prefix="qbr-tmpfs-")
        self.addCleanup(os.rmdir, mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", mount], check=True)
        return mount

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"), "needs root to mount")
    def test_a_full_file_system(self):
        """A real file system that fills up part way: a 64 KiB tmpfs. What
        went into the file before the disk was full is taken back."""
        mount = self.small_tmpfs(64 << 10)
        with open(os.path.join(mount, "letters.txt"), "wb") as out:
            r = qbr(["--letters", self.dir], cwd="/", stdout=out, stderr=subprocess.PIPE)
        self.assert_nothing_taken(r, b"No space left on device")
        self.assertEqual(os.path.getsize(os.path.join(mount, "letters.txt")), 0)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"), "needs root to mount")
    def test_letters_added_to_a_file_on_a_full_disk_are_taken_back(self):
        """qbr --letters >> letters.txt on a 16 KiB tmpfs, the file holding
        last week's letters: it is left byte for byte as it was, so the
        round never prints a letter that is still in QBRLTRS.TXT."""
        mount = self.small_tmpfs(16 << 10)
        last_week = some_letters(2)
        letters_txt = os.path.join(mount, "letters.txt")
        with open(letters_txt, "wb") as f:
            f.write(last_week)
        r = subprocess.run(["/bin/sh", "-c", 'exec "$0" --letters "$1" >> "$2"', qbrtest.BINARY,
                            self.dir, letters_txt], capture_output=True, timeout=60)
        self.assert_nothing_taken(r, b"No space left on device")
        with open(letters_txt, "rb") as f:
            self.assertEqual(f.read(), last_week)

    def test_the_file_size_limit(self):
        limit = 10000
        with tempfile.TemporaryFile() as out:
            out.write(b"before\r\n")
            out.flush()
            r = qbr(["--letters", self.dir], cwd="/", stdout=out, stderr=subprocess.PIPE,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
            out.seek(0)
            self.assertEqual(out.read(), b"before\r\n")
        self.assert_nothing_taken(r, b"File too large")

    def test_a_report_into_a_closed_pipe_says_so(self):
        r = into_closed_pipe(["--report", self.dir])
        self.assertEqual((r.returncode, r.stderr), (1, b"qbr: standard output: Broken pipe\n"))


class TwoTakersAtOnce(unittest.TestCase):
    """Two sysops run qbr --letters at the same moment, three times over
    twelve letters: the second waits for the first, so every letter is in
    exactly one output, or still in the file, and a run that fails printed
    none."""

    def test_every_letter_in_one_output(self):
        d = tempfile.mkdtemp(prefix="qbr-desk-")
        self.addCleanup(shutil.rmtree, d, True)
        letters = some_letters(12)
        for round_ in range(3):
            with open(os.path.join(d, "QBRLTRS.TXT"), "wb") as f:
                f.write(letters)
            runs = [subprocess.Popen([qbrtest.BINARY, "--letters", d], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                    for _ in range(2)]
            seen = []
            for run in runs:
                out, err = run.communicate(timeout=60)
                if run.returncode != 0:
                    self.assertEqual(out, b"", err)
                seen += letters_in(out)
            with open(os.path.join(d, "QBRLTRS.TXT"), "rb") as f:
                seen += letters_in(f.read())
            self.assertEqual(sorted(seen), sorted(letters_in(letters)), round_)


class FileMovedMeanwhile(unittest.TestCase):
    """The sysop moves QBRLTRS.TXT aside by hand (or a new one takes its
    name) while qbr --letters writes the letters out: the moved file is
    his, never emptied under its new name."""

    def test_moved_or_replaced(self):
        for replaced in (False, True):
            with self.subTest(replaced=replaced):
                d = tempfile.mkdtemp(prefix="qbr-desk-")
                self.addCleanup(shutil.rmtree, d, True)
                letters = some_letters(120)  # more than a pipe holds
                with open(os.path.join(d, "QBRLTRS.TXT"), "wb") as f:
                    f.write(letters)
                proc = subprocess.Popen([qbrtest.BINARY, "--letters", d], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                self.assertEqual(proc.stdout.read(4096), letters[:4096])
                os.rename(os.path.join(d, "QBRLTRS.TXT"), os.path.join(d, "saved.txt"))
                new = some_letters(1)
                if replaced:
                    with open(os.path.join(d, "QBRLTRS.TXT"), "wb") as f:
                        f.write(new)
                rest = proc.stdout.read()
                err = proc.stderr.read()
                self.assertEqual(proc.wait(30), 1)
                self.assertEqual(letters[:4096] + rest, letters)
                self.assertEqual(err, b"qbr: %s/QBRLTRS.TXT: moved or replaced while its letters "
                                 b"were written out; nothing was taken from it\n" % d.encode())
                with open(os.path.join(d, "saved.txt"), "rb") as f:
                    self.assertEqual(f.read(), letters)
                if replaced:
                    with open(os.path.join(d, "QBRLTRS.TXT"), "rb") as f:
                        self.assertEqual(f.read(), new)
                else:
                    self.assertFalse(os.path.exists(os.path.join(d, "QBRLTRS.TXT")))


class LettersWhileDoorsAppend(unittest.TestCase):
    """20 doors confirm their addresses at once while qbr --letters runs
    again and again, three times over: every letter ends in one output or
    in the file, whole, and none twice; as a PDF too, where the letters a
    door adds while a PDF is drawn stay in the file for the next."""

    DOORS = 20
    ROUNDS = 3

    def take_while_doors_append(self, args, letters_of_output):
        """The streets of the letters taken, output by output (each read by
        `letters_of_output`), and of those left in the file; the streets the
        doors entered and their codes."""
        node = Node({"DORINFO1.DEF": dorinfo(ansi="0"), "EXITINFO.BBS": exitinfo(),
                     "QBR.KEY": qbrtest.TEST_KEY})
        self.addCleanup(node.cleanup)
        outputs, failures = [], []
        stop = threading.Event()

        def take_again_and_again():
            while not stop.is_set():
                r = qbr(["--letters"] + args + [node.path], cwd="/")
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
        taken = [letters_of_output(out) for out in outputs if out]
        # The test means something only if letters were taken as doors wrote.
        self.assertGreaterEqual(len(taken), 2)
        return taken, letters_in(node.read("QBRLTRS.TXT")), streets, codes

    def test_every_letter_once_and_whole(self):
        taken, left, streets, codes = self.take_while_doors_append([], letters_in)
        expected = sorted(tv.letter("John Smith", s, "Springfield, IL 62701", codes[s])
                          for s in streets)
        self.assertEqual(sorted(sum(taken, []) + left), expected)

    @unittest.skipUnless(shutil.which("pdftotext"), "needs poppler-utils")
    def test_every_letter_once_as_a_pdf(self):
        def streets_of_pdf(pdf):
            found = []
            for text in page_texts(pdf):
                [street] = re.findall(r"\b\d+ Elm\b", text)
                self.assertIn("Fold Here", text)
                found.append(street)
            return found

        taken, left, streets, codes = self.take_while_doors_append(["--pdf"], streets_of_pdf)
        left_streets = []
        for letter in left:
            [street] = re.findall(rb"\b\d+ Elm\b", letter)
            left_streets.append(street.decode())
            self.assertIn(codes[street.decode()].encode(), letter)
        self.assertEqual(sorted(sum(taken, []) + left_streets), sorted(streets))


def locale_env(lang):
    """The environment with the locale LANG alone names."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env["LANG"] = lang
    return env


def address_block(name, street, city_zip, code="ABCDEFGHJK1"):
    """The log's five lines of an address, as bytes."""
    return qbrtest.crlf([b" " * 15 + b"Entered Following Address:", b" " * 17 + name,
                         b" " * 17 + street, b" " * 17 + city_zip,
                         tv.CODE_LABEL.encode() + code.encode()])


def controls_in(data, utf8):
    """The bytes of `data` a terminal would obey: C0 but the line ends, DEL,
    and C1, as bytes or, in UTF-8, as characters."""
    text = data.decode("utf-8") if utf8 else data.decode("latin-1")
    return [c for c in text if (ord(c) < 32 and c not in "\r\n") or 127 <= ord(c) < 160]


class ReportOfAForgedLog(unittest.TestCase):
    """A log whose names hold ESC, BEL, NUL, the 8-bit CSI and its UTF-8
    form, and whose streets a spreadsheet would take for formulas, as a
    hostile caller or a forged line leaves them: the report and the CSV show
    them in both locales, never send them."""

    STREETS = [b" =1+1", b"  +1 main st", b" @sum(a1)", b"\t=2+2", b"-1 Elm"]

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qbr-desk-")
        names = [b"Ev\x1b[2Jil", b"Bel\x07l", b"Nu\x00ll", b"Cs\x9bi", b"Cs\xc2\x9bi"]
        log = b"".join(address_block(name, street, b"Town 1")
                       for name, street in zip(names, cls.STREETS))
        with open(os.path.join(cls.dir, "QBR.LOG"), "wb") as f:
            f.write(log)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def run_report(self, lang, *args):
        r = qbr(["--report"] + list(args) + [self.dir], cwd="/", env=locale_env(lang))
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        return r.stdout

    def test_no_control_reaches_the_terminal(self):
        for lang, utf8 in (("C", False), ("C.UTF-8", True)):
            for args in ([], ["--csv"]):
                with self.subTest(lang=lang, args=args):
                    out = self.run_report(lang, *args)
                    self.assertEqual(controls_in(out, utf8), [])
                    # Six lines or records: the heading and the five rows.
                    self.assertEqual(out.count(b"\n"), 6)
        out = self.run_report("C")
        for shown in (b"Ev^[[2Jil", b"Bel^Gl", b"Nu^@ll", b"Cs<9B>i", b"Cs\xc2<9B>i"):
            self.assertIn(shown, out)
        # In UTF-8 the bytes are CP437's: 0x9B is a cent sign, 0xC2 a box piece.
        self.assertIn("Cs\u00a2i".encode(), self.run_report("C.UTF-8"))

    def test_every_formula_a_caller_typed_stays_text(self):
        rows = list(csv.reader(io.StringIO(self.run_report("C", "--csv").decode("latin-1"),
                                           newline="")))
        self.assertEqual([row[4] for row in rows[1:]],
                         ["' =1+1", "'  +1 main st", "' @sum(a1)", "'^I=2+2", "'-1 Elm"])


class InTheSysopsLocale(unittest.TestCase):
    """The files hold CP437 (0x81 is \u00fc, 0xE1 \u00df, 0xA4 \u00f1, 0x82 \u00e9, 0xC9 a
    box corner); the sysop's commands write UTF-8 where the locale says so,
    and elsewhere the letters' own bytes."""

    CP437 = {"\x81": "\u00fc", "\xe1": "\u00df", "\xa4": "\u00f1", "\x82": "\u00e9", "\xc9": "\u2554"}

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qbr-desk-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.letters = (tv.letter("Ren\x82 M\x81ller", "M\x81hlenweg 5 Stra\xe1e \xc9",
                                  "Pe\xa4a Nueva 28001", "ABCDEFGHJK1")
                        + tv.letter("Ann Lee", "9 Oak", "Town 1", "ABCDEFGHJK2"))
        with open(os.path.join(self.dir, "QBRLTRS.TXT"), "wb") as f:
            f.write(self.letters)
        with open(os.path.join(self.dir, "QBR.LOG"), "wb") as f:
            f.write(address_block(b"Ren\x82 M\x81ller Sch\x94nberger",
                                  b"M\x81hlenweg 5 Stra\xe1e Hinterhaus", b"M\x81nchen 80331"))

    def as_utf8(self, data):
        text = data.decode("latin-1")
        for byte, char in self.CP437.items():
            text = text.replace(byte, char)
        return text.replace("\x94", "\u00f6").encode("utf-8")

    def test_the_letters_in_utf8_or_as_their_bytes(self):
        r = qbr(["--letters", "--keep", self.dir], cwd="/", env=locale_env("C.UTF-8"))
        self.assertEqual((r.returncode, r.stdout), (0, self.as_utf8(self.letters)))
        self.assertIn("M\u00fchlenweg 5 Stra\u00dfe \u2554".encode(), r.stdout)
        r = qbr(["--letters", "--keep", self.dir], cwd="/", env=locale_env("C"))
        self.assertEqual((r.returncode, r.stdout), (0, self.letters))
        # Taken in UTF-8: the file's own bytes are what is taken.
        r = qbr(["--letters", self.dir], cwd="/", env=locale_env("de_DE.UTF-8"))
        self.assertEqual((r.returncode, r.stdout), (0, self.as_utf8(self.letters)))
        with open(os.path.join(self.dir, "QBRLTRS.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"")

    def test_the_report_in_utf8_still_fits_79_columns(self):
        r = qbr(["--report", self.dir], cwd="/", env=locale_env("C.UTF-8"))
        self.assertEqual(r.returncode, 0)
        lines = r.stdout.decode("utf-8").split("\n")[:-1]
        self.assertEqual(len(lines), 2)
        self.assertEqual(lines[1], "         Ren\u00e9 M\u00fcller Sc~ M\u00fchlenweg 5 Str~ "
                                   "M\u00fcnchen 80331      pending")
        for line in lines:
            self.assertLessEqual(len(line), 79, line)
        r = qbr(["--report", "--csv", self.dir], cwd="/", env=locale_env("C.UTF-8"))
        self.assertIn("Ren\u00e9 M\u00fcller Sch\u00f6nberger,,,M\u00fchlenweg 5 Stra\u00dfe "
                      "Hinterhaus,M\u00fcnchen 80331".encode(), r.stdout)


def pdf_pages(data):
    """The pages of a PDF as pdftotext -bbox reads them back: each a dict
    of its width, height and words, a word (text, xMin, yMin, xMax, yMax)."""
    r = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=data, capture_output=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    text = r.stdout.decode("utf-8")
    pages = []
    for m in re.finditer(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', text, re.S):
        words = [(html.unescape(w[4]), float(w[0]), float(w[1]), float(w[2]), float(w[3]))
                 for w in re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" '
                                     r'yMax="([\d.]+)">(.*?)</word>', m.group(3))]
        pages.append({"width": float(m.group(1)), "height": float(m.group(2)), "words": words})
    return pages


def pdf_info(data):
    r = subprocess.run(["pdfinfo", "-"], input=data, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return dict(line.split(":", 1) for line in r.stdout.decode().splitlines() if ":" in line)


def words_of(letter):
    """The words of a letter as the file holds it, its CP437 as Unicode."""
    return letter.decode("cp437").split()


def page_texts(data):
    """The text of each page of a PDF."""
    r = subprocess.run(["pdftotext", "-layout", "-", "-"], input=data, capture_output=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode("utf-8").split("\f")[:-1]


NO_PAPER_SET = {k: v for k, v in os.environ.items() if k not in ("PAPERSIZE", "PAPERCONF")}


@unittest.skipUnless(shutil.which("pdftotext") and shutil.which("pdfinfo"),
                     "needs poppler-utils")
class LettersAsPdf(unittest.TestCase):
    """Three callers enter their addresses in real calls; qbr --letters
    --pdf takes their letters as a PDF, read back with pdfinfo and
    pdftotext: a letter a page on the paper asked for, the fold across the
    page's middle, the name above it and the code below."""

    CALLERS = [("JOHN", "SMITH", "123 main st"), ("MARY", "JONES", "9 oak ave"),
               ("ANN", "LEE", "77 elm rd")]

    @classmethod
    def setUpClass(cls):
        cls.node = Node({"DORINFO1.DEF": dorinfo(ansi="0"), "EXITINFO.BBS": exitinfo(),
                         "QBR.KEY": qbrtest.TEST_KEY})
        test = cls("run_test")
        try:
            for first, last, street in cls.CALLERS:
                cls.node.write("DORINFO1.DEF", dorinfo(first=first, last=last, ansi="0"))
                c = tv.Call(test, cls.node)
                c.enter_address(street=street)
                c.quit()
        finally:
            test.doCleanups()
        cls.letters = cls.node.read("QBRLTRS.TXT")
        cls.codes = tv.logged_codes(cls.node)

    @classmethod
    def tearDownClass(cls):
        cls.node.cleanup()

    def run_test(self):
        pass

    def setUp(self):
        # Each test from the letters the calls made.
        self.node.write("QBRLTRS.TXT", self.letters)

    def take(self, *args, env=None, **kwargs):
        return qbr(["--letters", "--pdf"] + list(args) + [self.node.path], cwd="/",
                   env=env or NO_PAPER_SET, **kwargs)

    def assert_pages(self, pdf, size):
        """Three pages of `size` points, each its letter, laid out as it must be."""
        info = pdf_info(pdf)
        self.assertEqual(int(info["Pages"]), 3)
        pages = pdf_pages(pdf)
        self.assertEqual(len(pages), 3)
        for page, letter, (first, last, _), code in zip(pages, letters_in(self.letters),
                                                        self.CALLERS, self.codes):
            w, h = page["width"], page["height"]
            self.assertEqual((round(w), round(h)), size)
            words = page["words"]
            self.assertEqual(sorted(t for t, *_ in words), sorted(words_of(letter)))
            middle = lambda text: next((y0 + y1) / 2 for t, x0, y0, x1, y1 in words if t == text)
            fold = middle("Fold")
            # "- Fold Here -" on one line ("Here" is in the stamp box too).
            self.assertIn(fold, [(y0 + y1) / 2 for t, x0, y0, x1, y1 in words if t == "Here"])
            self.assertTrue(0.4 * h < fold < 0.6 * h, (fold, h))
            self.assertLess(middle(last.title()), fold)
            self.assertGreater(middle(code), fold)
            for t, x0, y0, x1, y1 in words:
                self.assertTrue(0.02 * w <= x0 and x1 <= 0.98 * w, (t, x0, x1, w))
                self.assertTrue(0.02 * h <= y0 and y1 <= 0.98 * h, (t, y0, y1, h))

    def test_a_letter_a_page_on_a4_and_letter(self):
        for paper, size in (("A4", (595, 842)), ("letter", (612, 792)), ("LeTtEr", (612, 792))):
            with self.subTest(paper=paper):
                r = self.take("--paper", paper, "--keep")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertTrue(r.stdout.startswith(b"%PDF-"))
                self.assert_pages(r.stdout, size)
        self.assertEqual(self.node.read("QBRLTRS.TXT"), self.letters)
        # Taken: the PDF out, the file emptied.
        r = self.take()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(int(pdf_info(r.stdout)["Pages"]), 3)
        self.assertEqual(self.node.read("QBRLTRS.TXT"), b"")
        # No letters, no PDF.
        r = self.take()
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))

    def test_the_systems_paper_as_libpaper_gives_it(self):
        conf = os.path.join(self.node.path, "papersize")
        with open(conf, "w") as f:
            f.write("a5\n")
        for extra, args, size in (({"PAPERCONF": conf}, [], (420, 595)),
                                  ({"PAPERSIZE": "letter", "PAPERCONF": conf}, [], (612, 792)),
                                  ({"PAPERSIZE": "letter"}, ["--paper", "A4"], (595, 842))):
            with self.subTest(env=extra, args=args):
                r = self.take(*args, "--keep", env=dict(NO_PAPER_SET, **extra))
                self.assertEqual(r.returncode, 0, r.stderr)
                pages = pdf_pages(r.stdout)
                self.assertEqual(len(pages), 3)
                self.assertEqual((round(pages[0]["width"]), round(pages[0]["height"])), size)

    def test_nothing_taken_when_it_cannot_be_written_or_drawn(self):
        with open("/dev/full", "wb") as full:
            r = self.take(stdout=full, stderr=subprocess.PIPE)
        self.assertEqual((r.returncode, r.stderr),
                         (1, b"qbr: standard output: No space left on device; the letters stay "
                             b"in QBRLTRS.TXT\n"))
        self.assertEqual(self.node.read("QBRLTRS.TXT"), self.letters)
        r = self.take("--paper", "napkin")
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertRegex(r.stderr, rb"^qbr: paper napkin: [^\n]*\n$")
        self.assertEqual(self.node.read("QBRLTRS.TXT"), self.letters)
        # Said with no letters too, so a wrong name shows on the first week.
        self.node.write("QBRLTRS.TXT", b"")
        r = self.take("--paper", "napkin")
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertIn(b"napkin", r.stderr)

    def test_never_into_a_terminal(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        try:
            r = self.take(stdout=slave, stderr=subprocess.PIPE)
        finally:
            os.close(slave)
        self.assertEqual((r.returncode, r.stderr),
                         (1, b"qbr: standard output is a terminal: send the PDF to a file "
                             b"(> letters.pdf) or to lp (| lp)\n"))
        self.assertEqual(self.node.read("QBRLTRS.TXT"), self.letters)

    def test_two_at_once_take_every_letter_once(self):
        runs = [subprocess.Popen([qbrtest.BINARY, "--letters", "--pdf", self.node.path],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, env=NO_PAPER_SET) for _ in range(2)]
        pages = 0
        for run in runs:
            out, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0, err)
            pages += len(pdf_pages(out)) if out else 0
        self.assertEqual(pages, 3)
        self.assertEqual(self.node.read("QBRLTRS.TXT"), b"")

    def test_the_door_does_not_load_the_pdf_library(self):
        r = subprocess.run(["ldd", qbrtest.BINARY], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0)
        for library in (b"libcairo", b"libfreetype", b"libfontconfig", b"libpaper"):
            self.assertNotIn(library, r.stdout)


@unittest.skipUnless(shutil.which("pdftotext"), "needs poppler-utils")
class Cp437OnPaper(unittest.TestCase):
    """Letters whose file holds CP437 (as the doors write it): the PDF shows
    each character as its glyph, and pdftotext gives it back as UTF-8."""

    def test_the_glyphs_and_their_text(self):
        d = tempfile.mkdtemp(prefix="qbr-desk-")
        self.addCleanup(shutil.rmtree, d, True)
        letter = tv.letter("Ren\x82 M\x81ller", "M\x81hlenweg 5 Stra\xe1e",
                           "Pe\xa4a \xc9\xcd\xbb \xb3\xb0\xdb 28001", "ABCDEFGHJK1")
        with open(os.path.join(d, "QBRLTRS.TXT"), "wb") as f:
            f.write(letter)
        r = qbr(["--letters", "--pdf", "--keep", "--paper", "a4", d], cwd="/",
                env=locale_env("C"))
        self.assertEqual(r.returncode, 0, r.stderr)
        [text] = page_texts(r.stdout)
        for line in ("Ren\u00e9 M\u00fcller", "M\u00fchlenweg 5 Stra\u00dfe",
                     "Pe\u00f1a \u2554\u2550\u2557 \u2502\u2591\u2588 28001"):
            self.assertIn(line, text)
        self.assertEqual(sorted(t for t, *_ in pdf_pages(r.stdout)[0]["words"]),
                         sorted(words_of(letter)))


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
        self.assertEqual(rows[0], ["Entered", "Name", "User number", "Alias", "Street",
                                   "City and zip", "State", "State date", "Days pending",
                                   "Same address as", "Same address entered"])
        # Callers without accounts: those columns empty.
        self.assertEqual([r[:2] + r[4:] for r in rows[1:]], self.expected_rows())
        self.assertEqual({tuple(r[2:4]) for r in rows[1:]}, {("", "")})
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
