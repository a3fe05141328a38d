"""Whole-program tests of where validation codes come from: only the letter
the sysop mails gives a caller his code. Codes worked out from the public
source and the caller's name are refused, the door's key QBR.KEY is made
once even by doors starting together, letters mailed before the key still
count where the log shows them handed out, and the door's files are its
user's alone."""

import os
import re
import stat
import unittest

import qbrtest
import test_validation as tv
from qbrtest import Door, Node, config, crlf, dorinfo, exitinfo

LEVEL = slice(373, 375)
RAISED = (20).to_bytes(2, "little")
UNRAISED = (10).to_bytes(2, "little")
REFUSED = b"\x07Invalid validation security code!\r\n"
# The line that marks the old letter of LettersMailedBeforeTheKey used.
SPENT_OLD_LETTER = "               Spent Letter Of 11-02-26 18:12, Code : " + tv.LEGACY_STEM + "4"
LOCKED = b"Too many invalid codes. Please try again on your next call.\r\n"


def remote_call(node, codes):
    """One call over a socket: a code typed at R for each of `codes`, then a
    fourth R, then Q. Returns what the caller saw."""
    with Door(node, link="socket") as door:
        door.expect_remote(b"Do you need instructions?  ")
        door.send_remote(b"N")
        for code in codes:
            door.expect_remote(tv.MENU)
            door.send_remote(b"R")
            door.expect_remote(b"Please enter your validation security code : ")
            door.send_remote(code + b"\r")
        door.expect_remote(tv.MENU)
        door.send_remote(b"R")
        door.expect_remote(tv.MENU)
        door.send_remote(b"Q")
        assert door.wait(10) == 0, door.local_output()[-300:]
        return door.remote_output()


class TheAttack(unittest.TestCase):
    """A caller with the public source and his own name, trying the code of
    every code shift QBR.CFG could hold, three a call as the door allows."""

    def test_no_shift_gives_a_code_and_the_letter_does(self):
        with Node({"DORINFO1.DEF": dorinfo(port="COM1", ansi="0"),
                   "EXITINFO.BBS": exitinfo()}) as node:
            # The example node's QBR.CFG (shift 3) and a key of the door's
            # own, made at an earlier caller's address.
            node.write("QBR.KEY", os.urandom(32))
            before = node.read("EXITINFO.BBS")
            candidates = [qbrtest.legacy_code("John Smith", s) + b"0" for s in range(256)]
            # Only a code of printable characters can be typed at all.
            typeable = [c for c in candidates if all(32 <= b <= 126 for b in c)]
            self.assertEqual(len(typeable), 69)
            self.assertIn(tv.LEGACY_STEM.encode() + b"0", typeable)  # the example's shift 3
            calls = [typeable[i:i + 3] for i in range(0, len(typeable), 3)]
            for tries in calls:
                seen = remote_call(node, tries)
                self.assertEqual(seen.count(REFUSED), len(tries))
                self.assertEqual(seen.count(LOCKED), 1 if len(tries) == 3 else 0)
                self.assertNotIn(b"Thank you", seen)
            self.assertEqual(node.read("EXITINFO.BBS"), before)
            # Nothing but refusals in the log.
            said = {re.sub(r"^\d\d-\d\d-\d\d \d\d:\d\d", "", l) for l in node.log_lines()
                    if not l.startswith("*")}
            self.assertEqual(said, {" John Smith on.", " Entered invalid code!",
                                    " Code entry locked for John Smith after 3 invalid codes."})
            self.assertEqual(sum(" Entered invalid code!" in l for l in node.log_lines()),
                             len(typeable))

            # The letter's code, from an address entered on the console.
            node.write("DORINFO1.DEF", dorinfo(ansi="0"))
            c = tv.Call(self, node)
            c.enter_address()
            c.quit()
            code = tv.logged_codes(node)[-1]
            self.assertRegex(code, r"^[A-HJ-NP-Z]{10}[0-9]$")
            letters = node.read("QBRLTRS.TXT").decode("latin-1").split("\r\n")
            self.assertEqual(letters[45], " " * 34 + code)  # letter line 46
            node.write("DORINFO1.DEF", dorinfo(port="COM1", ansi="0"))
            with Door(node, link="socket") as door:
                door.expect_remote(b"Do you need instructions?  ")
                door.send_remote(b"N")
                door.expect_remote(tv.MENU)
                door.send_remote(b"R")
                door.expect_remote(b"Please enter your validation security code : ")
                # As read from the letter, in small letters and another last character.
                door.send_remote(code[:10].lower().encode() + b"x\r")
                door.expect_remote(b"Thank you.  Raising your access now...\r\n")
                door.expect_remote(tv.MENU)
                door.send_remote(b"Q")
                self.assertEqual(door.wait(10), 0)
            self.assertEqual(node.read("EXITINFO.BBS")[LEVEL], RAISED)


class KeyMadeOnce(unittest.TestCase):
    def test_two_doors_entering_addresses_at_once_on_an_empty_door_directory(self):
        door_dir = Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None})
        self.addCleanup(door_dir.cleanup)
        nodes = []
        for first, last in (("JOHN", "SMITH"), ("MARY", "JONES")):
            n = Node({"QBR.CFG": None, "LIMITS.CTL": None,
                      "DORINFO1.DEF": dorinfo(first=first, last=last, ansi="0"),
                      "EXITINFO.BBS": exitinfo()})
            self.addCleanup(n.cleanup)
            nodes.append(n)
        self.assertFalse(door_dir.exists("QBR.KEY"))
        calls = [tv.Call(self, door_dir, args=[n.path]) for n in nodes]
        for c in calls:
            c.choose(b"E")
            c.answer(b"please enter your STREET address : \r\n", "1 elm")
            c.answer(b"What is your zipcode?  ", "1")
            c.door.expect_local(b"Is the above address correct?  ")
            c.door.send_local(b"y")
            c.door.expect_local(b"y")
        for c in calls:  # both confirm at the same moment
            c.door.send_local(b"\r")
        for c in calls:
            c.quit()
        # One key, whole, the door's user's alone; no temporary file left.
        self.assertEqual(sorted(os.listdir(door_dir.path)),
                         ["LIMITS.CTL", "QBR.CFG", "QBR.KEY", "QBR.LOG", "QBRLTRS.TXT"])
        key = door_dir.read("QBR.KEY")
        self.assertEqual(len(key), 32)
        self.assertEqual(stat.S_IMODE(os.stat(door_dir.file("QBR.KEY")).st_mode), 0o600)
        # Both blocks' codes were made with that key ...
        codes = {}
        lines = door_dir.log_lines()
        for i, line in enumerate(lines):
            if line.startswith(tv.CODE_LABEL):
                codes[lines[i - 3].strip()] = line[len(tv.CODE_LABEL):]
        self.assertEqual(sorted(codes), ["John Smith", "Mary Jones"])
        for name, code in codes.items():
            self.assertEqual(code[:10], qbrtest.account_code(name, key), name)
        # ... and both raise on a later call.
        for n, name in zip(nodes, ("John Smith", "Mary Jones")):
            c = tv.Call(self, door_dir, args=[n.path])
            c.register(codes[name])
            c.door.expect_local(b"Thank you.  Raising your access now...\r\n")
            c.quit()
            self.assertEqual(n.read("EXITINFO.BBS")[LEVEL], RAISED, name)
        self.assertEqual(door_dir.read("QBR.KEY"), key)


class LettersMailedBeforeTheKey(tv.ValidationCase):
    """A log written by the old door, or by a door without keys: its blocks'
    codes, of the old derivation, still count for their callers."""

    OLD_LOG = tv.OLD_LOG

    def register(self, code, raised):
        c = self.call()
        c.register(code)
        c.door.expect_local(b"Thank you.  Raising your access now..." if raised else REFUSED)
        c.quit()
        return self.node.read("EXITINFO.BBS")[LEVEL]

    def test_old_code_whose_block_is_in_the_log_raises(self):
        for key in (True, False):
            with self.subTest(key=key):
                self.node.write("QBR.LOG", self.OLD_LOG)
                self.node.write("EXITINFO.BBS", exitinfo())
                if not key:
                    self.node.remove("QBR.KEY")
                self.assertEqual(self.register(tv.LEGACY_STEM + "x", True), RAISED)
                # The raise names the block whose letter it used up.
                self.assertTrue(self.node.log_lines()[-2].endswith(
                    " User's Security Level Raised From 10 To 20 for John Smith"))
                self.assertEqual(self.node.log_lines()[-1], SPENT_OLD_LETTER)
                self.assertEqual(self.node.exists("QBR.KEY"), key)  # R never makes one

    def test_the_same_code_without_its_block_does_not(self):
        for log in (None, crlf(["*" * 58, "11-02-26 18:12 John Smith on."])):
            with self.subTest(log=log):
                self.node.remove("QBR.LOG")
                if log is not None:
                    self.node.write("QBR.LOG", log)
                self.assertEqual(self.register(tv.LEGACY_STEM + "x", False), UNRAISED)
                self.assertTrue(self.node.log_lines()[-1].endswith(" Entered invalid code!"))

    def test_a_street_typed_as_a_code_line_gives_no_code(self):
        # At shift 31 John Smith's old code comes through the street's proper
        # casing unchanged, so the log line looks like the code line but for
        # its indent.
        self.node.write("QBR.CFG", config(shift=31))
        old = qbrtest.legacy_code("John Smith", 31).decode() + "4"
        self.assertEqual(old, ";2%/4?0>+4")
        c = self.call()
        c.enter_address(street="User Given Following Code : " + old)
        c.quit()
        self.assertIn("                 User Given Following Code : " + old, self.node.log_lines())
        self.assertEqual(self.register(old, False), UNRAISED)
        # The same code in a block of its own does raise: the line's place,
        # not its text, made the difference.
        self.node.write("QBR.LOG", self.OLD_LOG.replace(tv.LEGACY_STEM.encode(), old[:-1].encode()))
        self.assertEqual(self.register(old, True), RAISED)


class FileModes(tv.ValidationCase):
    files = {"QBR.KEY": None}

    def mode(self, name):
        return stat.S_IMODE(os.stat(self.node.file(name)).st_mode)

    def test_files_the_door_creates_are_its_users_alone(self):
        os.umask(0o022)
        c = self.call()
        c.enter_address()
        c.quit()
        for name in ("QBR.LOG", "QBRLTRS.TXT", "QBR.KEY"):
            self.assertEqual(self.mode(name), 0o600, name)

    def test_files_that_are_there_keep_their_mode(self):
        self.node.write("QBR.LOG", b"")
        self.node.write("QBRLTRS.TXT", b"")
        os.chmod(self.node.file("QBR.LOG"), 0o640)
        os.chmod(self.node.file("QBRLTRS.TXT"), 0o644)
        c = self.call()
        c.enter_address()
        c.quit()
        self.assertEqual(self.mode("QBR.LOG"), 0o640)
        self.assertEqual(self.mode("QBRLTRS.TXT"), 0o644)


class BlankName(tv.ValidationCase):
    files = {"DORINFO1.DEF": dorinfo(first="", last="", ansi="0")}

    def test_a_caller_without_a_name_is_not_raised(self):
        before = self.node.read("EXITINFO.BBS")
        for names in (("", ""), ("   ", " ")):
            with self.subTest(names=names):
                self.node.remove("QBR.LOG")
                self.node.write("DORINFO1.DEF", dorinfo(first=names[0], last=names[1], ansi="0"))
                c = self.call()
                c.choose(b"R")
                c.door.expect_local(b"R\r\nSorry, unable to use this option right now.\r\n"
                                    b"Please notify your SysOp...\r\n")
                c.choose(b"E")
                c.door.expect_local(b"E\r\nSorry, unable to use this option right now.\r\n"
                                    b"Please notify your SysOp...\r\n")
                c.quit()
                self.assertEqual(self.node.read("EXITINFO.BBS"), before)
                self.assertFalse(self.node.exists("QBRLTRS.TXT"))
                lines = self.node.log_lines()
                self.assertEqual(len(lines), 4, lines)
                for line in lines[2:]:
                    self.assertRegex(line, tv.stamped(" No caller name in the drop file!"))


if __name__ == "__main__":
    qbrtest.main()
