"""Whole-program tests of the account as the unit of every BBS: DORINFO
callers given their user number by the run script, accounts of one name
told apart in the log, the same-address note and the report, the door's
memory of whom it raised, one old letter spent once by two nodes at once,
and a log written before accounts read as it always was."""

import csv
import datetime
import io
import os
import threading
import time
import unittest

import qbrtest
import test_validation as tv
from qbrtest import Door, Node, config, door32, dorinfo, exitinfo

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
LEVEL = slice(373, 375)
RAISED = (20).to_bytes(2, "little")
UNRAISED = (10).to_bytes(2, "little")
THANKS = b"Thank you.  Raising your access now...\r\n"
REFUSED = b"\x07Invalid validation security code!\r\n"
ALREADY = b"\x07You are already validated!\r\n"


def raised_lines(node):
    return [line for line in node.log_lines() if "Security Level Raise" in line]


class DorinfoAccounts(unittest.TestCase):
    """Synchronet's DORINFO1.DEF holds no user number; its command line gives
    it (%1) to the run script as QBR_USER_NUMBER."""

    def setUp(self):
        self.node = Node({"QBR.KEY": qbrtest.TEST_KEY, "DORINFO1.DEF": dorinfo(ansi="0")})
        self.addCleanup(self.node.cleanup)

    def call(self, number=None):
        self.node.write("EXITINFO.BBS", exitinfo())
        env = {"QBR_USER_NUMBER": number, "QBR_ALIAS": "JSMITH"} if number else {}
        c = tv.Call(self, self.node, env=env)
        self.addCleanup(c.door.close)
        return c

    def test_a_letter_raises_the_user_number_it_went_to(self):
        c = self.call("3")
        c.enter_address()
        c.quit()
        code = tv.logged_codes(self.node)[-1]
        self.assertEqual(code[:10], qbrtest.account_code("John Smith", number="3", alias="JSMITH"))
        lines = self.node.log_lines()
        self.assertRegex(lines[1], tv.stamped(" John Smith (#3 JSMITH) on."))
        self.assertRegex(lines[2], tv.stamped(" Address entered by John Smith (#3 JSMITH):"))
        self.assertEqual(lines[4], " " * 17 + "John Smith")  # his postal name alone
        for number, raised in (("4", False), (None, False), ("3", True)):
            with self.subTest(number=number):
                c = self.call(number)
                c.register(code)
                c.door.expect_local(THANKS if raised else REFUSED)
                c.quit()
                self.assertEqual(self.node.read("EXITINFO.BBS")[LEVEL],
                                 RAISED if raised else UNRAISED)
        self.assertRegex(raised_lines(self.node)[-1], tv.stamped(
            " User's Security Level Raised From 10 To 20 for John Smith (#3 JSMITH)"))

    def test_a_letter_mailed_under_the_name_alone_raises_once(self):
        # Before the run script gave the number: the name's code, as ever.
        c = self.call()
        c.enter_address()
        c.quit()
        code = tv.logged_codes(self.node)[-1]
        self.assertEqual(code[:10], tv.STEM)
        self.assertRegex(self.node.log_lines()[1], tv.stamped(" John Smith on."))
        # Now user 3 of that name: the letter raises him, and is spent.
        c = self.call("3")
        c.register(code)
        c.door.expect_local(THANKS)
        c.quit()
        # The block is dated by the line before it, the call's first.
        dated = [line[:14] for line in self.node.log_lines() if line.endswith(" John Smith on.")]
        self.assertEqual(self.node.log_lines()[-1],
                         " " * 15 + "Spent Letter Of %s, Code : %s" % (dated[0], code))
        # User 4 of the name gets nothing from it.
        c = self.call("4")
        c.register(code)
        c.door.expect_local(REFUSED)
        c.quit()
        self.assertEqual(self.node.read("EXITINFO.BBS")[LEVEL], UNRAISED)
        self.assertEqual(len(raised_lines(self.node)), 1)


class SameNameAccounts(unittest.TestCase):
    """Two DOOR32.SYS accounts of one real name at one address."""

    def setUp(self):
        self.node = Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None, "QBR.KEY": qbrtest.TEST_KEY})
        self.addCleanup(self.node.cleanup)

    def call(self, number, alias):
        self.node.write("DOOR32.SYS", door32(number=number, alias=alias, real_name="John Smith"))
        self.node.write("EXITINFO.BBS", exitinfo())
        c = tv.Call(self, self.node, args=["DOOR32.SYS"])
        self.addCleanup(c.door.close)
        return c

    def test_the_log_the_note_and_the_report_tell_them_apart(self):
        c = self.call("3", "jsmith")
        c.enter_address(city="springfield, il")
        c.quit()
        c = self.call("3", "jsmith")
        c.register(tv.logged_codes(self.node)[-1])
        c.door.expect_local(THANKS)
        c.quit()
        c = self.call("4", "jsmith2")
        c.enter_address(city="springfield, il")
        c.quit()
        # The caller, on the door's standard input and output, is told nothing.
        self.assertNotIn(b"Same address", c.door.local_output())
        log = self.node.log_lines()
        notes = [line for line in log if "Same address" in line]
        self.assertEqual(len(notes), 1)
        three_on = [line[:14] for line in log if "Address entered by John Smith (#3 jsmith)" in line]
        self.assertRegex(notes[0], tv.stamped(" Same address as John Smith (#3 jsmith), entered %s!"
                                              % three_on[0]))
        report = qbrtest.run_qbr(["--report", self.node.path])
        self.assertEqual((report.returncode, report.stderr), (0, b""))
        rows = report.stdout.decode("latin-1").splitlines()
        self.assertEqual(rows[0].split(), ["Entered", "Name", "Account", "Street", "City", "and",
                                           "zip", "State"])
        self.assertIn(" #3 jsmith ", rows[1])
        self.assertIn(" validated ", rows[1])
        self.assertIn(" #4 jsmit~ ", rows[2])
        self.assertIn(" pending 0 days", rows[2])
        self.assertEqual(rows[3].strip()[:41], "same address as John Smith (#3 jsmith), e")
        self.assertTrue(all(len(row) <= 79 for row in rows), rows)
        table = qbrtest.run_qbr(["--report", "--csv", self.node.path]).stdout
        records = list(csv.DictReader(io.StringIO(table.decode("latin-1"), newline="")))
        self.assertEqual([(r["Name"], r["User number"], r["Alias"], r["State"]) for r in records],
                         [("John Smith", "3", "jsmith", "validated"),
                          ("John Smith", "4", "jsmith2", "pending")])
        self.assertEqual(records[1]["Same address as"], "John Smith (#3 jsmith)")


# A raise program for BBSes that apply a raise from the caller's next call:
# it counts its runs and says pending.
PENDING_RAISER = """#!/bin/sh
echo run >> "$QBR_TEST_OUT/runs"
exit 99
"""


class RememberedRaise(unittest.TestCase):
    """ENiGMA½ and MagickaBBS: the drop file's level is still the new
    caller's at the call after the raise."""

    def setUp(self):
        self.node = Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None, "QBR.KEY": qbrtest.TEST_KEY,
                          "door32.sys": door32(number="7", alias="carl", real_name="Carl Day")})
        self.addCleanup(self.node.cleanup)
        self.out, self.program = tv.install_raise_program(self.node, PENDING_RAISER)
        self.code = qbrtest.account_code("Carl Day", number="7", alias="carl") + "1"

    def call(self):
        c = tv.Call(self, self.node, args=["door32.sys"],
                    env={"QBR_RAISE": self.program, "QBR_TEST_OUT": self.out})
        self.addCleanup(c.door.close)
        return c

    def runs(self):
        path = os.path.join(self.out, "runs")
        return len(open(path).read().split()) if os.path.exists(path) else 0

    def test_a_pending_raise_is_not_asked_for_again_until_the_sysop_says(self):
        c = self.call()
        c.register(self.code)
        c.door.expect_local(b"Thank you.  Your access will be raised from your next call.\r\n")
        c.quit()
        self.assertEqual(self.runs(), 1)
        # The next call, the drop file at the new caller's level still.
        c = self.call()
        for key in (b"R", b"E"):
            c.choose(key)
            c.door.expect_local(key + b"\r\n" + ALREADY)
        c.quit()
        self.assertEqual(self.runs(), 1)
        self.assertFalse(self.node.exists("QBRLTRS.TXT"))
        # The sysop lets him validate again: one command, and he may.
        forgot = qbrtest.run_qbr(["--forget", "7"], cwd=self.node.path)
        self.assertEqual(forgot.returncode, 0, forgot.stderr)
        self.assertIn(b"user #7 may validate again", forgot.stdout)
        self.assertIn(b"Carl Day (#7 carl) (pending)", forgot.stdout)
        self.assertRegex(self.node.log_lines()[-1], tv.stamped(" Sysop: user #7 may validate again."))
        again = qbrtest.run_qbr(["--forget", "7"], cwd=self.node.path)
        self.assertEqual(again.returncode, 1)
        self.assertIn(b"no raise of user #7", again.stderr)
        c = self.call()
        c.register(self.code)
        c.door.expect_local(b"Thank you.  Your access will be raised from your next call.\r\n")
        c.quit()
        self.assertEqual(self.runs(), 2)


# A raise program that takes as long as the shipped ones' BBS tools do.
SLOW_RAISER = """#!/bin/sh
sleep 2
echo "$QBR_USER_NUMBER" >> "$QBR_TEST_OUT/raised"
"""


class OneOldLetterTwoNodes(unittest.TestCase):
    """Two nodes share the door's directory; callers of both, accounts of
    the old letter's name, type its code at once."""

    ROUNDS = 3

    def setUp(self):
        self.door_dir = Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None,
                              "QBR.KEY": qbrtest.TEST_KEY})
        self.addCleanup(self.door_dir.cleanup)
        self.out, self.program = tv.install_raise_program(self.door_dir, SLOW_RAISER)
        self.nodes = []
        for number in ("2", "3"):
            node = Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None, "QBR.CFG": None,
                         "LIMITS.CTL": None,
                         "door32.sys": door32(number=number, alias="JS" + number,
                                              real_name="John Smith")})
            self.addCleanup(node.cleanup)
            self.nodes.append(node)

    def test_exactly_one_raises(self):
        for round_number in range(self.ROUNDS):
            with self.subTest(round=round_number):
                self.door_dir.write("QBR.LOG", tv.OLD_LOG)
                raised = os.path.join(self.out, "raised")
                if os.path.exists(raised):
                    os.unlink(raised)
                calls = []
                for node in self.nodes:
                    c = tv.Call(self, self.door_dir, args=[node.path + "/door32.sys"],
                                env={"QBR_RAISE": self.program, "QBR_TEST_OUT": self.out})
                    self.addCleanup(c.door.close)
                    c.choose(b"R")
                    c.door.expect_local(b"Please enter your validation security code : ")
                    for key in (tv.LEGACY_STEM + "1").encode():
                        c.door.send_local(bytes([key]))
                    c.door.expect_local(tv.LEGACY_STEM.encode() + b"1")
                    calls.append(c)
                # Enter on both at one moment.
                threads = [threading.Thread(target=c.door.send_local, args=(b"\r",))
                           for c in calls]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                answers = []
                for c in calls:
                    # The menu again, once the other node's raise let this one go on.
                    c.door.expect_local(b"uit?  ", timeout=40)
                    answers.append(THANKS in c.door.local_output())
                    c.door.send_local(b"Q")
                    self.assertEqual(c.door.wait(10), 0)
                    c.door.close()
                self.assertEqual(sorted(answers), [False, True])
                with open(raised) as f:
                    self.assertEqual(len(f.read().split()), 1)
                log = self.door_dir.log_lines()
                self.assertEqual(len([l for l in log if "Spent Letter Of" in l]), 1)
                self.assertEqual(len(raised_lines(self.door_dir)), 1)
                self.assertEqual(len([l for l in log if l.endswith(" Entered invalid code!")]), 1)


class LogWithoutAccounts(unittest.TestCase):
    """A log written before the door named accounts reads as it always did."""

    def test_the_report_is_the_same(self):
        node = Node({"QBR.LOG": open(os.path.join(FIXTURES, "log_without_accounts.txt"),
                                     "rb").read()})
        self.addCleanup(node.cleanup)
        # The day the fixture's reports were made: noon, 20 November 2026.
        with qbrtest.Clock() as clock:
            clock.jump(int(datetime.datetime(2026, 11, 20, 12, 0).timestamp() - time.time()))
            env = dict(os.environ, **clock.env())
            text = qbrtest.run_qbr(["--report", node.path], env=env)
            table = qbrtest.run_qbr(["--report", "--csv", node.path], env=env)
        with open(os.path.join(FIXTURES, "report_without_accounts.txt"), "rb") as f:
            self.assertEqual(text.stdout, f.read())
        with open(os.path.join(FIXTURES, "report_without_accounts.csv"), "rb") as f:
            before = list(csv.reader(io.StringIO(f.read().decode("latin-1"), newline="")))
        rows = list(csv.reader(io.StringIO(table.stdout.decode("latin-1"), newline="")))
        # The same rows; the account's columns are new, and empty.
        self.assertEqual([r[:2] + r[4:] for r in rows], before)
        self.assertEqual({tuple(r[2:4]) for r in rows[1:]}, {("", "")})


if __name__ == "__main__":
    qbrtest.main()
