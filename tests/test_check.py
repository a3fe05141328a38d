"""qbr --check, the sysop's look at a door's set-up: run in the door's
directory with the environment the BBS gives the door, on a table of door
directories each broken in one way, and on good ones."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import qbrtest
from qbrtest import config, crlf, door32, dorinfo, exitinfo

STRACE = shutil.which("strace")
RAISE_SCRIPT = b"#!/bin/sh\nexit 0\n"


class DoorSite:
    """A door's directory as the README sets it up (QBR.CFG, the example
    LIMITS.CTL, chmod 700) and a node directory with the BBS's drop file:
    a DORINFO1.DEF with EXITINFO.BBS, or a DOOR32.SYS with a raise program
    in QBR_RAISE. Good until a case breaks it."""

    def __init__(self, door32_sys=False):
        self.top = tempfile.mkdtemp(prefix="qbr-check-")
        self.door = os.path.join(self.top, "door")
        self.node = os.path.join(self.top, "node")
        os.mkdir(self.door, 0o700)
        os.chmod(self.door, 0o700)
        os.mkdir(self.node)
        shutil.copy(os.path.join(qbrtest.EXAMPLE_NODE, "LIMITS.CTL"), self.door)
        self.write("QBR.CFG", config(unvalidated=10, validated=20))
        self.env = {"PATH": "/usr/bin:/bin", "QBR_LINK": "stdio"}
        if door32_sys:
            self.drop = self.write_node("DOOR32.SYS", door32(comm="2", level="10"))
            self.write("raise", RAISE_SCRIPT, 0o700)
            self.env["QBR_RAISE"] = os.path.join(self.door, "raise")
        else:
            self.drop = self.write_node("DORINFO1.DEF", dorinfo(port="COM1"))
            self.write_node("EXITINFO.BBS", exitinfo(level=10))

    def write(self, name, data, mode=0o600):
        path = os.path.join(self.door, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def write_node(self, name, data):
        path = os.path.join(self.node, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def remove(self, name):
        os.unlink(os.path.join(self.door, name))

    def check(self, *args, env=None, trace=None):
        argv = [qbrtest.BINARY, "--check"] + list(args)
        if trace:
            argv = [STRACE, "-f", "-qq", "-e", "trace=open,openat", "-o", trace] + argv
        r = subprocess.run(argv, cwd=self.door, env=dict(self.env, **(env or {})),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr

    def listing(self):
        """Every entry of both directories with its size and modification time."""
        seen = {}
        for d in (self.door, self.node):
            for name in os.listdir(d):
                st = os.lstat(os.path.join(d, name))
                seen[os.path.join(d, name)] = (st.st_size, st.st_mtime_ns, st.st_mode)
        return seen

    def cleanup(self):
        shutil.rmtree(self.top, ignore_errors=True)


def problems(out):
    return [line[len("problem: "):] for line in out.splitlines() if line.startswith("problem: ")]


# Each case breaks a good site in one way: (what, DOOR32.SYS site?, how, the
# words of the one problem it must give).
def key(site, data=b"k" * 32, mode=0o600):
    site.write("QBR.KEY", data, mode)


CASES = [
    # QBR.CFG
    ("no QBR.CFG", False, lambda s: s.remove("QBR.CFG"), "no QBR.CFG here"),
    ("a remark joined to a number", False,
     lambda s: s.write("QBR.CFG", crlf(["10", "20;validated", "3", "5", "A1"])),
     "QBR.CFG line 2, the validated level, is no number"),
    ("the validated level not above", False,
     lambda s: s.write("QBR.CFG", config(unvalidated=10, validated=10)),
     "is not above line 1, the unvalidated level 10"),
    ("a flag that is none", False, lambda s: s.write("QBR.CFG", config(flag="E1")),
     'line 5 "E1" names no flag'),
    # LIMITS.CTL
    ("the validated level missing from LIMITS.CTL", False,
     lambda s: s.write("QBR.CFG", config(unvalidated=10, validated=60)),
     "LIMITS.CTL has no line for level 60"),
    ("a heading in LIMITS.CTL", False, lambda s: s.write("LIMITS.CTL", crlf(["level", "20 60"])),
     "does not begin with a number"),
    ("no LIMITS.CTL", False, lambda s: s.remove("LIMITS.CTL"), "no LIMITS.CTL here"),
    # The caller of the drop file
    ("a drop file's level not line 1", False,
     lambda s: s.write_node("EXITINFO.BBS", exitinfo(level=50)),
     "the caller's level 50 (%s) is not QBR.CFG's line 1, 10"),
    ("a DOOR32.SYS level not line 1", True,
     lambda s: s.write_node("DOOR32.SYS", door32(comm="2", level="30")),
     "the caller's level 30 (DOOR32.SYS line 8) is not QBR.CFG's line 1, 10"),
    ("a blank name", False,
     lambda s: s.write_node("DORINFO1.DEF", dorinfo(port="COM1", first="", last="")),
     "gives the caller no name"),
    ("no drop file", False, lambda s: os.unlink(s.drop), "no drop file"),
    ("a short EXITINFO.BBS", False,
     lambda s: s.write_node("EXITINFO.BBS", exitinfo(level=10, size=100)), "cannot be read"),
    # The link
    ("COM1 and no link set", False, lambda s: s.env.pop("QBR_LINK"),
     "port is COM1 and neither QBR_LINK nor QBR_COM1 is set"),
    ("a DOOR32.SYS comm type 2 and no QBR_LINK", True, lambda s: s.env.pop("QBR_LINK"),
     "DOOR32.SYS comm type 2 and no QBR_LINK"),
    ("a bad port line", False, lambda s: s.write_node("DORINFO1.DEF", dorinfo(port="COM9")),
     'the port "COM9", is not COM0 to COM4'),
    ("a QBR_LINK of no form", False, lambda s: s.env.update(QBR_LINK="pty"),
     "QBR_LINK=pty is no link"),
    ("a device that is not there", False,
     lambda s: (s.env.pop("QBR_LINK"), s.env.update(QBR_COM1="/dev/ttyNONE")),
     "QBR_COM1=/dev/ttyNONE: there is no /dev/ttyNONE"),
    ("a device that is a file", False,
     lambda s: s.env.update(QBR_LINK=os.path.join(s.door, "LIMITS.CTL")),
     "is no serial device or terminal"),
    # QBR_RAISE
    ("a raise program that is not there", True, lambda s: s.remove("raise"),
     "QBR_RAISE names %s, which is not there"),
    ("a raise program not on PATH", True, lambda s: s.env.update(QBR_RAISE="wwiv-raise --x"),
     "QBR_RAISE names wwiv-raise, which is not there on PATH"),
    ("a raise program that is not executable", True,
     lambda s: os.chmod(s.env["QBR_RAISE"], 0o600), "which the door's user cannot run"),
    ("a raise program others can write", True,
     lambda s: os.chmod(s.env["QBR_RAISE"], 0o777), "is writable by group or others (mode 0777)"),
    # The directory and the door's files
    ("a door directory others can write", False, lambda s: os.chmod(s.door, 0o777),
     "the door's directory (here) is writable by group or others (mode 0777)"),
    ("a QBR.CFG group can write", False, lambda s: os.chmod(os.path.join(s.door, "QBR.CFG"), 0o660),
     "QBR.CFG is writable by group or others (mode 0660): chmod go-w QBR.CFG"),
    ("a QBR.KEY others can read", False, lambda s: key(s, mode=0o644),
     "QBR.KEY is open to group or others (mode 0644)"),
    ("a QBR.KEY that is a link", False,
     lambda s: (key(s), os.rename(os.path.join(s.door, "QBR.KEY"), os.path.join(s.top, "k")),
                os.symlink(os.path.join(s.top, "k"), os.path.join(s.door, "QBR.KEY"))),
     "QBR.KEY is a symbolic link"),
    ("a QBR.KEY of the wrong size", False, lambda s: key(s, data=b"k" * 31),
     "QBR.KEY holds no key the door can use"),
    ("a QBR.LOG that is a link", False,
     lambda s: os.symlink(os.path.join(s.top, "elsewhere"), os.path.join(s.door, "QBR.LOG")),
     "QBR.LOG is a symbolic link"),
    ("a QBRLTRS.TXT that is a directory", False, lambda s: os.mkdir(os.path.join(s.door,
                                                                                 "QBRLTRS.TXT")),
     "QBRLTRS.TXT is no regular file"),
]


class BrokenDoorDirectories(unittest.TestCase):
    def test_each_fault_is_named_and_exits_1(self):
        for what, door32_sys, breaks, words in CASES:
            with self.subTest(what):
                site = DoorSite(door32_sys)
                self.addCleanup(site.cleanup)
                breaks(site)
                code, out, err = site.check(site.drop)
                self.assertEqual((code, err), (1, b""), out)
                found = problems(out)
                expected = words % (site.env.get("QBR_RAISE") or
                                    os.path.join(site.node, "EXITINFO.BBS")) \
                    if "%s" in words else words
                self.assertEqual(len(found), 1, out)
                self.assertIn(expected, found[0])
                self.assertTrue(out.endswith("qbr --check: 1 problem\n"), out)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give a file to another user")
    def test_a_key_of_another_user(self):
        site = DoorSite()
        self.addCleanup(site.cleanup)
        key(site)
        os.chown(os.path.join(site.door, "QBR.KEY"), 65534, 65534)
        code, out, _ = site.check(site.drop)
        self.assertEqual(code, 1, out)
        self.assertEqual(problems(out), ["QBR.KEY is not the door's user's: the door refuses it "
                                         "(error 5); chown it to the BBS's account"])

    def test_a_file_no_call_could_read_is_a_problem_not_an_end(self):
        # A 2 MiB line in QBR.CFG, and no LIMITS.CTL: both named, 0 or 1 only.
        site = DoorSite()
        self.addCleanup(site.cleanup)
        site.write("QBR.CFG", b"10\r\n" + b"x" * (2 << 20) + b"\r\n")
        site.remove("LIMITS.CTL")
        code, out, err = site.check()
        self.assertEqual((code, err), (1, b""), out)
        found = problems(out)
        self.assertTrue(found[0].startswith("QBR.CFG has a line of more than 1048576 bytes"),
                        found)
        self.assertTrue(any(p.startswith("no LIMITS.CTL here") for p in found), found)
        self.assertNotIn("Runtime error", out)

    def test_problems_add_up(self):
        site = DoorSite()
        self.addCleanup(site.cleanup)
        os.chmod(site.door, 0o777)
        site.env.pop("QBR_LINK")
        site.write("QBR.CFG", config(unvalidated=10, validated=60))
        code, out, _ = site.check(site.drop)
        self.assertEqual(code, 1)
        self.assertEqual(len(problems(out)), 3, out)
        self.assertTrue(out.endswith("qbr --check: 3 problems\n"), out)


class GoodDoorDirectories(unittest.TestCase):
    def test_a_record_bbs_and_what_the_door_would_do(self):
        site = DoorSite()
        self.addCleanup(site.cleanup)
        key(site)
        site.write("QBR.LOG", b"")
        code, out, err = site.check(site.drop)
        self.assertEqual((code, err), (0, b""), out)
        self.assertEqual(out.splitlines(), [
            "link: the caller on the door's standard input and output (QBR_LINK=stdio)",
            "caller: John Smith, level 10 from %s" % os.path.join(site.node, "EXITINFO.BBS"),
            "colour: none, plain text",
            "menus E and R: open to him (level 10, QBR.CFG line 1)",
            "raise: a correct code sets level 20 in %s, clears flag A1, for the BBS to read back "
            "when the door ends" % os.path.join(site.node, "EXITINFO.BBS"),
            "qbr --check: no problems"])

    def test_a_door32_bbs_with_a_raise_program(self):
        site = DoorSite(door32_sys=True)
        self.addCleanup(site.cleanup)
        code, out, _ = site.check(site.node)  # the node directory, as a call takes it
        self.assertEqual(code, 0, out)
        lines = out.splitlines()
        self.assertIn("caller: Jane Q Doe, level 10 from DOOR32.SYS line 8; alias TEST CALLER; "
                      "user number 2", lines)
        self.assertIn("raise: no EXITINFO.BBS; a correct code runs QBR_RAISE: %s with "
                      "QBR_NEW_LEVEL=20" % site.env["QBR_RAISE"], lines)
        # A bare name, found on PATH as the door finds it.
        code, out, _ = site.check(site.drop, env={"PATH": site.door + ":/usr/bin",
                                                  "QBR_RAISE": "raise --group users"})
        self.assertEqual(code, 0, out)
        self.assertIn("runs QBR_RAISE: %s --group users" % os.path.join(site.door, "raise"), out)

    def test_a_bbs_where_the_sysop_raises_by_hand(self):
        # No record and no QBR_RAISE, as on Mystic: said, and no problem.
        site = DoorSite(door32_sys=True)
        self.addCleanup(site.cleanup)
        site.env.pop("QBR_RAISE")
        code, out, _ = site.check(site.drop)
        self.assertEqual(code, 0, out)
        self.assertIn("raise: nowhere, no EXITINFO.BBS beside the drop file and no QBR_RAISE", out)

    def test_without_a_drop_file_only_the_set_up(self):
        site = DoorSite()
        self.addCleanup(site.cleanup)
        code, out, _ = site.check(env={"QBR_COM2": "/dev/null"})
        self.assertEqual(code, 0, out)
        self.assertIn("link: the caller on the door's standard input and output (QBR_LINK=stdio)",
                      out)
        self.assertIn("link: the serial device /dev/null (QBR_COM2=/dev/null)", out)
        self.assertIn("caller: no drop file named", out)
        # Still every fault of the set-up.
        site.write("QBR.CFG", config(unvalidated=10, validated=60))
        code, out, _ = site.check()
        self.assertEqual(code, 1)
        self.assertIn("LIMITS.CTL has no line for level 60", out)

    @unittest.skipUnless(STRACE, "strace is not installed")
    def test_it_writes_nothing_makes_no_key_and_opens_no_link(self):
        for door32_sys in (False, True):
            with self.subTest(door32=door32_sys):
                site = DoorSite(door32_sys)
                self.addCleanup(site.cleanup)
                # The link a device: the door would open it, the check never.
                site.env["QBR_LINK"] = "/dev/null"
                before = site.listing()
                trace = os.path.join(site.top, "trace")
                code, out, _ = site.check(site.drop, trace=trace)
                self.assertEqual(code, 0, out)
                self.assertEqual(site.listing(), before)
                self.assertFalse(os.path.exists(os.path.join(site.door, "QBR.KEY")))
                with open(trace) as f:
                    opens = re.findall(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]*)", ([^)]*)\)', f.read())
                self.assertTrue(opens)
                for path, flags in opens:
                    self.assertNotRegex(flags, r"O_WRONLY|O_RDWR|O_CREAT", path)
                    self.assertFalse(path.startswith("/dev/"), path)


class CheckOnTheCommandLine(unittest.TestCase):
    def test_help_and_usage_name_it(self):
        r = subprocess.run([qbrtest.BINARY, "--help"], capture_output=True, timeout=10)
        self.assertIn(b"--check [PATH]", r.stdout)
        r = subprocess.run([qbrtest.BINARY, "--check", "a", "b"], capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"usage: qbr [--help | --version | --check [PATH] | PATH]", r.stderr)


@unittest.skipUnless(os.geteuid() == 0, "needs root to give files away")
class AtARootShell(unittest.TestCase):
    """The recipes' check lines typed at a root shell, in a door's directory
    that the BBS's account (nobody) owns, with its key, log and letters."""

    def setUp(self):
        self.site = DoorSite(door32_sys=True)
        self.addCleanup(self.site.cleanup)
        # nobody must reach the directory through its parents.
        os.chmod(self.site.top, 0o755)
        for name in ("QBR.KEY", "QBR.LOG", "QBRLTRS.TXT"):
            self.site.write(name, qbrtest.TEST_KEY if name == "QBR.KEY" else b"")
        for d in (self.site.door, self.site.node):
            for name in [""] + os.listdir(d):
                os.chown(os.path.join(d, name), 65534, 65534)

    def test_it_checks_as_the_account_and_says_how_to_run_it(self):
        code, out, _ = self.site.check(self.site.drop)
        self.assertEqual(code, 0, out)
        lines = out.splitlines()
        self.assertIn("  runuser -u nobody -- %s --check %s" % (qbrtest.BINARY, self.site.drop),
                      lines)
        self.assertTrue(lines[0].startswith("run as root in a directory of nobody's"), lines)
        self.assertNotIn("QBR.KEY", out)
        # The printed line, run as printed, checks the same as the account
        # (with a copy of the door: where it is built may be closed to nobody).
        runuser = shutil.which("runuser")
        if runuser:
            binary = os.path.join(self.site.top, "qbr")
            shutil.copy(qbrtest.BINARY, binary)
            os.chmod(binary, 0o755)
            r = subprocess.run([runuser, "-u", "nobody", "--", binary, "--check",
                                self.site.drop], cwd=self.site.door, env=self.site.env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertEqual(r.stdout.decode().splitlines(), lines[2:])

    def test_a_file_copied_in_as_root_is_named(self):
        self.site.remove("QBR.CFG")
        self.site.write("QBR.CFG", config(unvalidated=10, validated=20))  # root's, 0600
        os.chmod(os.path.join(self.site.door, "LIMITS.CTL"), 0o644)
        os.chown(os.path.join(self.site.door, "LIMITS.CTL"), 0, 0)
        code, out, _ = self.site.check(self.site.drop)
        self.assertEqual(code, 1, out)
        found = problems(out)
        # Unreadable to the account: the door would stop there.
        self.assertTrue(any(p.startswith("QBR.CFG cannot be read") for p in found), found)
        self.assertIn("LIMITS.CTL is root's, not the door's user's (nobody): chown nobody "
                      "LIMITS.CTL", found)


if __name__ == "__main__":
    qbrtest.main()
