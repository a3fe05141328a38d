"""Whole-program tests of where the door's files are: the command line's
PATH (a drop file of any name, or a node directory), the files that stay in
the door's own directory, and the --help and --version options."""

import os
import re
import subprocess
import unittest

import qbrtest
import test_validation as tv
from qbrtest import Door, Node, dorinfo, exitinfo

EXAMPLE_FILES = ("DORINFO1.DEF", "EXITINFO.BBS", "QBR.CFG", "LIMITS.CTL")


def door_dir():
    """The door's own directory: QBR.CFG and LIMITS.CTL, no node files."""
    return Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None})


def node_dir(files):
    """A node directory holding only `files`."""
    node = Node({name: None for name in EXAMPLE_FILES})
    for name, data in files.items():
        node.write(name, data)
    return node


class PathOnTheCommandLine(tv.ValidationCase):
    def setUp(self):
        self.node = door_dir()
        self.addCleanup(self.node.cleanup)
        self.node2 = node_dir({"DORINFO2.DEF": dorinfo(ansi="0"),
                               "EXITINFO.BBS": exitinfo(used=15, left=7)})
        self.addCleanup(self.node2.cleanup)

    def test_drop_file_of_another_name_in_a_node_directory(self):
        before = self.node2.read("EXITINFO.BBS")
        c = self.call(args=[self.node2.file("DORINFO2.DEF")])
        c.enter_address()
        # The door made its key at the address: the letter's code, from the log.
        code = tv.awaited_code(self.node)
        c.register(code)
        c.door.expect_local(b"Thank you.  Raising your access now...\r\n")
        c.quit()
        # The letter, the log and the key in the door's directory ...
        lines = self.node.log_lines()
        self.assertEqual(code[:10], qbrtest.account_code("John Smith", self.node.read("QBR.KEY")))
        self.assert_log(tv.OPENING + [
            "               Entered Following Address:",
            "                 John Smith",
            "                 123 Main St",
            "                 Springfield, IL 62701",
            tv.CODE_LABEL + code,
            tv.stamped(" User entered correct code."),
            tv.stamped(" User's Security Level Raised From 10 To 20 for John Smith"),
        ])
        self.assertEqual(self.node.read("QBRLTRS.TXT"),
                         tv.letter("John Smith", "123 Main St", "Springfield, IL 62701", code))
        self.assertEqual(sorted(os.listdir(self.node.path)),
                         ["LIMITS.CTL", "QBR.CFG", "QBR.KEY", "QBR.LOG", "QBRLTRS.TXT"])
        # ... the raise in the EXITINFO.BBS beside the drop file, and nothing new there.
        expected = bytearray(before)
        expected[361] = 0x00
        expected[373:375] = (20).to_bytes(2, "little")
        expected[435:437] = (45).to_bytes(2, "little")
        self.assertEqual(self.node2.read("EXITINFO.BBS"), bytes(expected))
        self.assertEqual(sorted(os.listdir(self.node2.path)), ["DORINFO2.DEF", "EXITINFO.BBS"])

    def test_node_directory_with_lower_case_names(self):
        self.node2.remove("DORINFO2.DEF")
        self.node2.remove("EXITINFO.BBS")
        self.node2.write("dorinfo1.def", dorinfo(first="MARY", last="JONES", ansi="0"))
        self.node2.write("exitinfo.bbs", exitinfo(level=20))
        for path in (self.node2.path, self.node2.path + "/"):
            with self.subTest(path=path):
                c = self.call(args=[path])
                # The node's record says level 20: it was found, in small letters.
                c.choose(b"R")
                c.door.expect_local(b"R\r\n\x07You are already validated!\r\n")
                c.quit()
                self.assertRegex(self.node.log_lines()[-1],
                                 r"^\d\d-\d\d-\d\d \d\d:\d\d Mary Jones on\.$")
        self.assertEqual(sorted(os.listdir(self.node2.path)), ["dorinfo1.def", "exitinfo.bbs"])

    def test_path_naming_no_drop_file_is_3(self):
        # The current directory's drop file is not the one named.
        self.node.write("DORINFO1.DEF", dorinfo())
        os.mkdir(self.node2.file("empty"))
        for path in (self.node2.file("DORINFO9.DEF"), self.node2.file("gone/DORINFO1.DEF"),
                     self.node2.file("empty"), ""):
            with self.subTest(path=path):
                with Door(self.node, args=[path]) as door:
                    self.assertEqual(door.wait(10), 3)
                    self.assertTrue(door.console_restored())
                    self.assertTrue(door.local_output().endswith(b"\x07DORINFO1.DEF not found!\r\n"),
                                    door.local_output())
                # As ever: the log is opened first, and stays empty.
                self.assertEqual(self.node.read("QBR.LOG"), b"")

    @unittest.skipIf(os.geteuid() == 0, "root reads unreadable files")
    def test_unreadable_drop_file_named_is_3(self):
        self.node.write("DORINFO1.DEF", dorinfo())
        os.chmod(self.node2.file("DORINFO2.DEF"), 0)
        with Door(self.node, args=[self.node2.file("DORINFO2.DEF")]) as door:
            self.assertEqual(door.wait(10), 3)
            self.assertIn(b"\x07DORINFO1.DEF not found!\r\n", door.local_output())


class Options(unittest.TestCase):
    def run_door(self, *args):
        with Node() as node:
            before = sorted(os.listdir(node.path))
            proc = subprocess.run([qbrtest.BINARY] + list(args), cwd=node.path,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
            # An option touches no file.
            self.assertEqual(sorted(os.listdir(node.path)), before)
        return proc

    def test_help(self):
        proc = self.run_door("--help")
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b"")
        text = proc.stdout.decode()
        self.assertTrue(text.startswith("usage: qbr [--help | --version | --check [PATH] | PATH]\n"),
                        text)
        self.assertIn("Never run a remote caller in local mode", text)
        self.assertIn("QBR_LINK=stdio", text)

    def test_version(self):
        # The one version of the project, which CHANGELOG's first entry is for.
        with open(os.path.join(qbrtest.ROOT, "CMakeLists.txt")) as f:
            version = re.search(r"^project\(qbr VERSION (\S+) ", f.read(), re.M).group(1)
        with open(os.path.join(qbrtest.ROOT, "CHANGELOG")) as f:
            self.assertEqual(f.readline().split()[:2], ["qbr", "(%s)" % version])
        self.assertEqual(version, "1.1.0")
        proc = self.run_door("--version")
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (0, ("qbr %s\n" % version).encode(), b""))

    def test_anything_else_is_a_usage_error(self):
        for args in (["-x"], ["--verbose"], ["-"], ["DORINFO1.DEF", "DORINFO2.DEF"],
                     ["--help", "--version"]):
            with self.subTest(args=args):
                proc = self.run_door(*args)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, b"")
                self.assertTrue(re.match(rb"qbr: .+\nusage: qbr \[--help \| --version \| "
                                         rb"--check \[PATH\] \| PATH\]\n(       qbr .+\n)+$",
                                         proc.stderr), proc.stderr)


if __name__ == "__main__":
    qbrtest.main()
