"""Whole-program tests of menu E (address entry and the letter) and menu R
(registration and the access raise), with the real door on real files."""

import os
import re
import resource
import signal
import time
import unittest

import bbs_tools
import qbrtest
from qbrtest import Door, Node, config, crlf, door32, dorinfo, exitinfo

STAMP = r"\d\d-\d\d-\d\d \d\d:\d\d"
MENU = b"<E>nter Your Address, <R>egister, <H>elp, or <Q>uit?  "
# The end of the menu's question, plain and in colour.
MENU_END = {False: b"uit?  ", True: b"uit? \x1b[33m"}
CODE_LABEL = "               User Given Following Code : "
# John Smith's code under the test key, less its random last character.
STEM = qbrtest.account_code("John Smith")
# His code of the old derivation with the example node's CodeShift of 3.
LEGACY_STEM = "WNAKP[LZG"
# A log written by the old door: its block handed that code to John Smith.
OLD_LOG = crlf([
    "*" * 58,
    "11-02-26 18:12 John Smith on.",
    "               Entered Following Address:",
    "                 John Smith",
    "                 123 Main St",
    "                 Springfield, Il 62701",
    "               User Given Following Code : " + LEGACY_STEM + "4",
])


def stamped(message):
    return re.compile("^" + STAMP + re.escape(message) + "$")


def letter(name, street, city_zip, code):
    """The 65-line letter for the example node's return address."""
    b = lambda n: " " * n
    lines = [""] * 4 + [
        b(73) + "______",
        b(72) + "|      |",
        "Quibrel Test BBS".ljust(30) + b(42) + "| Put  |",
        "Attn: Sysop".ljust(20) + b(52) + "|Stamp |",
        "123 Main Street".ljust(30) + b(42) + "| Here |",
        "Springfield, IL 62701".ljust(30) + b(42) + "|______|",
    ] + [""] * 6 + [
        b(33) + name,
        b(33) + street,
        b(33) + city_zip,
    ] + [""] * 13 + [
        "---" + b(31) + "- Fold Here -" + b(30) + "---",
    ] + [""] * 8 + [
        b(47) + "__          ___",
        b(12) + "\\_/       \\  /                    /             |     o",
        b(13) + "| O U R   \\/ A L I D A T I O N   \\__ O D E    _|_ S  o",
        "",
        b(34) + code,
        "",
        "",
        b(16) + "Please go back to the Quibrel and",
        b(16) + "enter this code with the <R>egister command.  Your",
        b(16) + "access will then be upgraded.",
        "",
        b(16) + "Please note, your code may be typed in small or",
        b(16) + "capital letters (\"abcd\" is the same as \"ABCD\")",
        "",
        b(28) + "Thank you for using QBR!",
    ] + [""] * 9
    assert len(lines) == 65
    return crlf(lines)


class Call:
    """One local call on a node: the instructions question answered, then
    menu keys and typed lines."""

    def __init__(self, test, node, ansi=False, **door_args):
        self.test = test
        self.menu_end = MENU_END[ansi]
        self.ansi = ansi
        self.door = Door(node, **door_args)
        self.door.expect_local(b"Do you need instructions?  " + (b"\x1b[0;1;33m" if ansi else b""))
        self.door.send_local(b"N")

    def choose(self, key):
        """A menu key, once the menu's question stands in full."""
        self.door.expect_local(self.menu_end)
        self.door.send_local(key)

    def answer(self, prompt, text):
        """Types a line at the prompt as the sysop does, key by key, each
        key once the one before has been echoed."""
        self.door.expect_local(prompt)
        for key in text.encode("latin-1"):
            self.door.send_local(bytes([key]))
            self.door.expect_local(bytes([key]))
        self.door.send_local(b"\r")

    def enter_address(self, street="123 main st", zip_code="62701", confirm="y", city=None):
        """Menu E answered; city: for a door that asks for one."""
        self.choose(b"E")
        self.answer(b"please enter your STREET address : \r\n", street)
        if city is not None:
            self.answer(b"What is your city and state?  ", city)
        self.answer(b"What is your zipcode?  ", zip_code)
        self.answer(b"Is the above address correct?  ", confirm)

    def address_up_to_enter(self, street, zip_code):
        """Menu E with the address typed and "y" for it, but not yet the
        Enter that confirms it: for calls that confirm at one moment."""
        self.choose(b"E")
        self.answer(b"please enter your STREET address : \r\n", street)
        self.answer(b"What is your zipcode?  ", zip_code)
        self.door.expect_local(b"Is the above address correct?  ")
        self.door.send_local(b"y")
        self.door.expect_local(b"y")

    def register(self, code):
        self.choose(b"R")
        # With colour, the caller types in red.
        self.answer(b"Please enter your validation security code : "
                    + (b"\x1b[0;1;31m" if self.ansi else b""), code)

    def quit(self):
        self.choose(b"Q")
        code = self.door.wait(10)
        self.test.assertEqual(code, 0, self.door.local_output()[-400:])
        self.test.assertTrue(self.door.console_restored())
        self.door.close()

    def ends_with_error(self, number):
        """The door stops with the run-time error report and its number."""
        code = self.door.wait(10)
        self.test.assertEqual(code, number, self.door.local_output()[-400:])
        self.test.assertIn(b"Runtime error %d" % number, self.door.local_output())
        self.test.assertTrue(self.door.console_restored())
        self.door.close()


def logged_codes(node):
    """The codes of the log's address blocks, in order."""
    return [l[len(CODE_LABEL):] for l in node.log_lines() if l.startswith(CODE_LABEL)]


def awaited_code(node, timeout=5):
    """The last block's code, once a door still running has logged one."""
    deadline = time.monotonic() + timeout
    while not logged_codes(node):
        if time.monotonic() > deadline:
            raise AssertionError("no code logged: %r" % node.log_lines())
        time.sleep(0.02)
    return logged_codes(node)[-1]


class ValidationCase(unittest.TestCase):
    files = {}

    def setUp(self):
        files = {"DORINFO1.DEF": dorinfo(ansi="0"), "EXITINFO.BBS": exitinfo(used=15, left=7),
                 "QBR.KEY": qbrtest.TEST_KEY}
        files.update(self.files)
        self.node = Node(files)
        self.addCleanup(self.node.cleanup)

    def call(self, ansi=False, **door_args):
        c = Call(self, self.node, ansi, **door_args)
        self.addCleanup(c.door.close)
        return c

    def assert_log(self, expected):
        """Log lines against texts (exact) and compiled patterns."""
        lines = self.node.log_lines()
        self.assertEqual(len(lines), len(expected), lines)
        for line, want in zip(lines, expected):
            if isinstance(want, str):
                self.assertEqual(line, want)
            else:
                self.assertRegex(line, want)


OPENING = ["*" * 58, stamped(" John Smith on.")]


class AddressThenRegistration(ValidationCase):
    def test_first_call_enters_the_address_second_call_is_raised(self):
        before = self.node.read("EXITINFO.BBS")
        first = self.call()
        first.enter_address()
        screen = first.door.local_output()
        first.quit()
        self.assertIn(b"\r\nJohn Smith\r\n123 Main St\r\nSpringfield, IL 62701\r\n", screen)
        lines = self.node.log_lines()
        code = lines[-1][len(CODE_LABEL):]
        self.assertEqual(len(code), 11)
        self.assertEqual(code[:10], STEM)
        self.assertIn(code[10], "0123456789")
        self.assert_log(OPENING + [
            "               Entered Following Address:",
            "                 John Smith",
            "                 123 Main St",
            "                 Springfield, IL 62701",
            CODE_LABEL + code,
        ])
        self.assertEqual(self.node.read("QBRLTRS.TXT"),
                         letter("John Smith", "123 Main St", "Springfield, IL 62701", code))
        self.assertEqual(self.node.read("EXITINFO.BBS"), before)  # menu E only reads it

        second = self.call()
        second.register(code)
        second.door.expect_local(b"Thank you.  Raising your access now...\r\n")
        second.quit()
        after = self.node.read("EXITINFO.BBS")
        self.assertEqual(len(after), 453)
        # Level 10 -> 20, AllowanceLeft 60 - 15, flag A1 cleared; nothing else.
        expected = bytearray(before)
        expected[361] = 0x00
        expected[373:375] = (20).to_bytes(2, "little")
        expected[435:437] = (45).to_bytes(2, "little")
        self.assertEqual(after, bytes(expected))
        self.assert_log(OPENING + [
            "               Entered Following Address:",
            "                 John Smith",
            "                 123 Main St",
            "                 Springfield, IL 62701",
            CODE_LABEL + code,
        ] + OPENING + [
            stamped(" User entered correct code."),
            stamped(" User's Security Level Raised From 10 To 20 for John Smith"),
        ])
        # Registering writes no letter.
        self.assertEqual(self.node.read("QBRLTRS.TXT"),
                         letter("John Smith", "123 Main St", "Springfield, IL 62701", code))

    def test_two_nodes_in_one_directory_write_whole_letters(self):
        calls = [self.call(), self.call()]
        for c, street in zip(calls, ("1 elm", "2 oak")):
            c.address_up_to_enter(street, "1")
        for c in calls:  # both confirm at once
            c.door.send_local(b"\r")
        for c in calls:
            c.quit()
        lines = self.node.log_lines()
        codes = [l[len(CODE_LABEL):] for l in lines if l.startswith(CODE_LABEL)]
        self.assertEqual(len(codes), 2)
        streets = [l.strip() for l in lines if l in ("                 1 Elm",
                                                      "                 2 Oak")]
        # Each block stands whole, and so does each letter, in either order.
        for street, code in zip(streets, codes):
            at = lines.index("                 " + street)
            self.assertEqual(lines[at - 2], "               Entered Following Address:")
            self.assertEqual(lines[at + 2], CODE_LABEL + code)
        letters = [letter("John Smith", s, "Springfield, IL 1", c) for s, c in zip(streets, codes)]
        self.assertIn(self.node.read("QBRLTRS.TXT"),
                      (letters[0] + letters[1], letters[1] + letters[0]))

    def test_wrong_code_is_refused_and_logged(self):
        before = self.node.read("EXITINFO.BBS")
        c = self.call()
        c.register(STEM)  # the last character left out
        c.door.expect_local(b"\x07Invalid validation security code!\r\n")
        c.register(STEM[:9] + "Z1")
        c.door.expect_local(b"\x07Invalid validation security code!\r\n")
        c.quit()
        self.assertEqual(self.node.read("EXITINFO.BBS"), before)
        self.assert_log(OPENING + [stamped(" Entered invalid code!")] * 2)

    def test_caller_at_another_level_is_already_validated(self):
        self.node.write("EXITINFO.BBS", exitinfo(level=20))
        c = self.call()
        c.choose(b"R")
        c.door.expect_local(b"R\r\n\x07You are already validated!\r\n")
        c.choose(b"E")
        c.door.expect_local(b"E\r\n\x07You are already validated!\r\n")
        c.quit()
        self.assertEqual(self.node.read("EXITINFO.BBS"), exitinfo(level=20))
        self.assertFalse(self.node.exists("QBRLTRS.TXT"))
        self.assert_log(OPENING)

    def test_ansi_caller_sees_the_colours(self):
        self.node.write("DORINFO1.DEF", dorinfo(ansi="1"))
        c = self.call(ansi=True)
        c.choose(b"E")
        c.door.expect_local(b"\x1b[0;1;33mThis will determine your full postal address so that"
                            b" you may be validated.\r\n")
        c.answer(b"STREET address : \r\n\x1b[0;1;37m", "1 elm")
        c.answer(b"\x1b[0;1;33mWhat is your zipcode?  \x1b[0;1;37m", "1")
        c.answer(b"\x1b[0;1;33mIs the above address correct?  \x1b[0;1;37m", "n")
        c.register("x")
        c.door.expect_local(b"\x07\x1b[0;1;31;5mInvalid validation security code!\r\n")
        c.quit()
        self.assertFalse(self.node.exists("QBRLTRS.TXT"))


class CodeTries(ValidationCase):
    def test_three_wrong_codes_end_code_entry_until_the_next_call(self):
        before = self.node.read("EXITINFO.BBS")
        c = self.call()
        for wrong in ("first", STEM, STEM + "xy"):
            c.register(wrong)
            c.door.expect_local(b"\x07Invalid validation security code!\r\n")
        # The fourth try, to type the right code: refused without a prompt.
        c.choose(b"R")
        c.door.expect_local(b"R\r\nToo many invalid codes. Please try again on your next call.\r\n")
        c.quit()
        self.assertEqual(self.node.read("EXITINFO.BBS"), before)
        locked = OPENING + [stamped(" Entered invalid code!")] * 3 + [
            stamped(" Code entry locked for John Smith after 3 invalid codes.")]
        self.assert_log(locked)

        # The next call may try again; the code mailed still holds.
        c = self.call()
        c.register(STEM + "x")
        c.door.expect_local(b"Thank you.  Raising your access now...\r\n")
        c.quit()
        self.assertEqual(self.node.read("EXITINFO.BBS")[373:375], (20).to_bytes(2, "little"))
        self.assert_log(locked + OPENING + [stamped(" User entered correct code."),
                                            stamped(" User's Security Level Raised From 10 To 20 for John Smith")])


def logged_code(node, timeout=5):
    """The code of the last address block in QBR.LOG, as the letter has it,
    once the door has written it."""
    deadline = time.monotonic() + timeout
    while True:
        codes = [line[len(CODE_LABEL):] for line in node.log_lines()
                 if line.startswith(CODE_LABEL)]
        if codes:
            return codes[-1]
        if time.monotonic() > deadline:
            raise AssertionError("no code in the log: %r" % node.log_lines())
        time.sleep(0.02)


class NoExitInfoLevelFromTheDropFile(ValidationCase):
    """ENiGMA½'s DORINFO: level 30 on line 11 for its "users" group, and no
    EXITINFO.BBS; QBR.CFG line 1 at 30."""
    files = {"EXITINFO.BBS": None,
             "DORINFO1.DEF": crlf(["QBR Test BBS", "N/A", "N/A", "COM0", "57600", "0", "carl",
                                   "carl", "Shelbyville IL", "0", "30", "546"]),
             "QBR.CFG": config(unvalidated=30, validated=40)}

    def test_menu_e_and_r_work_and_tell_the_caller_when_nothing_can_raise_him(self):
        c = self.call()
        c.enter_address()
        code = logged_code(self.node)
        c.register(code)
        c.door.expect_local(b"Sorry, unable to raise your access right now.\r\n"
                            b"Please notify your SysOp...\r\n")
        c.quit()
        screen = c.door.local_output()
        self.assertNotIn(b"use this option", screen)
        self.assertEqual(screen.count(b"Sorry"), 1)
        log = self.node.log_lines()
        self.assertEqual(log.count(" " * 17 + "Carl Carl"), 1)
        self.assertRegex(log[-2], stamped(" User entered correct code."))
        self.assertRegex(log[-1], stamped(" EXITINFO.BBS not found!"))
        self.assertFalse(any("Raised" in line for line in log))
        self.assertFalse(self.node.exists("EXITINFO.BBS"))  # never created
        self.assertTrue(self.node.exists("QBRLTRS.TXT"))

    def test_another_level_is_already_validated(self):
        self.node.write("QBR.CFG", config(unvalidated=10))
        c = self.call()
        c.choose(b"E")
        c.door.expect_local(b"E\r\n\x07You are already validated!\r\n")
        c.choose(b"R")
        c.door.expect_local(b"R\r\n\x07You are already validated!\r\n")
        c.quit()
        self.assertNotIn(b"Sorry", c.door.local_output())
        self.assert_log([OPENING[0], stamped(" Carl Carl on.")])


# A raise program that records what it was given: its arguments one a line,
# its environment, and (after an optional pause) that it finished.
RECORDER = """#!/bin/sh
printf '%s\\n' "$@" > "$QBR_TEST_OUT/args"
env > "$QBR_TEST_OUT/env"
sleep "${QBR_TEST_PAUSE:-0}"
echo "raised $QBR_ALIAS to $QBR_NEW_LEVEL"
touch "$QBR_TEST_OUT/finished"
exit "${QBR_TEST_EXIT:-0}"
"""

# What WWIV writes for a caller whose real name is meant to break a shell.
HOSTILE_NAME = "-Jane; rm -rf ~ $(id)"


def install_raise_program(node, text):
    """A raise program of `text` in the node's directory, and a directory
    `out` beside it for what it records: (out, program)."""
    out = os.path.join(node.path, "out")
    os.mkdir(out)
    program = os.path.join(node.path, "raise-caller")
    with open(program, "w") as f:
        f.write(text)
    os.chmod(program, 0o755)
    return out, program


class RaiseProgram(unittest.TestCase):
    """A node whose BBS writes DOOR32.SYS and no EXITINFO.BBS: the caller is
    raised by QBR_RAISE. The caller is on the door's standard input and
    output (comm type 0), as under WWIV."""

    def setUp(self):
        self.node = Node({"door32.sys": door32(real_name=HOSTILE_NAME, alias="-carl $(id)",
                                               level="10", number="7", node="3"),
                          "DORINFO1.DEF": None, "EXITINFO.BBS": None,
                          "QBR.CFG": config(unvalidated=10, validated=20)})
        self.addCleanup(self.node.cleanup)
        self.out, self.program = install_raise_program(self.node, RECORDER)

    def call(self, env=None, raise_command=None):
        command = raise_command or self.program + " --group validated"
        door_env = {"QBR_RAISE": command, "QBR_TEST_OUT": self.out}
        door_env.update(env or {})
        c = Call(self, self.node, args=["door32.sys"], env=door_env)
        self.addCleanup(c.door.close)
        return c

    def enter_and_register(self, c):
        c.enter_address("1 elm", "62701", city="shelbyville, il")
        c.register(logged_code(self.node))

    def recorded(self, name):
        with open(os.path.join(self.out, name), "rb") as f:
            return f.read().decode("latin-1")

    def raised_lines(self):
        return [line for line in self.node.log_lines() if "Raised From" in line]

    def test_the_caller_is_raised_with_his_facts_in_the_environment_only(self):
        c = self.call()
        self.enter_and_register(c)
        c.door.expect_local(b"Thank you.  Raising your access now...\r\n")
        c.quit()
        self.assertEqual(self.recorded("args"), "--group\nvalidated\n")
        env = self.recorded("env").split("\n")
        for entry in ("QBR_FULL_NAME=-Jane; Rm -Rf ~ $(Id)", "QBR_FIRST_NAME=-Jane;",
                      "QBR_LAST_NAME=Rm -Rf ~ $(Id)", "QBR_ALIAS=-carl $(id)",
                      "QBR_USER_NUMBER=7", "QBR_OLD_LEVEL=10", "QBR_NEW_LEVEL=20",
                      "QBR_ALLOWANCE=60", "QBR_FLAG_RESET=A1", "QBR_DROP_FILE=door32.sys",
                      "QBR_NODE=3"):
            self.assertIn(entry, env)
        self.assertTrue(os.path.exists(os.path.join(self.out, "finished")))
        self.assertEqual(len(self.raised_lines()), 1)
        log = self.node.log_lines()
        self.assertRegex(log[-2], stamped(" QBR_RAISE: raised -carl $(id) to 20"))
        self.assertRegex(log[-1], stamped(" User's Security Level Raised From 10 To 20"
                                          " for -Jane; Rm -Rf ~ $(Id) (#7 -carl $(id))"))
        # The program's output is the log's, never the caller's.
        self.assertNotIn(b"raised -carl", c.door.local_output())
        self.assertFalse(self.node.exists("EXITINFO.BBS"))

    def test_a_program_that_fails_times_out_or_is_missing_raises_nobody(self):
        cases = [
            ("fails", {"QBR_TEST_EXIT": "3"}, None, " QBR_RAISE failed: exit status 3", 5),
            ("missing", {}, "/nonexistent/raise-caller --group validated",
             " QBR_RAISE failed: cannot run /nonexistent/raise-caller"
             " (No such file or directory)", 5),
            ("times out", {"QBR_TEST_PAUSE": "60"}, None,
             " QBR_RAISE failed: no end after 30 seconds, stopped", 40),
        ]
        for name, env, command, logged, seconds in cases:
            with self.subTest(name):
                self.node.remove("QBR.LOG")
                for left in os.listdir(self.out):
                    os.unlink(os.path.join(self.out, left))
                c = self.call(env, command)
                self.enter_and_register(c)
                started = time.monotonic()
                c.door.expect_local(b"Sorry, unable to raise your access right now.\r\n"
                                    b"Please notify your SysOp...\r\n", seconds)
                took = time.monotonic() - started
                c.quit()
                self.assertEqual(self.raised_lines(), [])
                self.assertRegex(self.node.log_lines()[-1], stamped(logged))
                if name == "times out":
                    self.assertGreater(took, 29)
                    self.assertFalse(os.path.exists(os.path.join(self.out, "finished")))

    def test_a_caller_who_hangs_up_while_it_runs_is_still_raised(self):
        # WWIV kills the pty's whole process group when the caller goes.
        c = self.call({"QBR_TEST_PAUSE": "1.5"})
        self.enter_and_register(c)
        time.sleep(0.3)
        os.killpg(c.door.proc.pid, signal.SIGHUP)
        self.assertEqual(c.door.wait(5), 0)
        self.assertTrue(os.path.exists(os.path.join(self.out, "finished")))
        self.assertEqual(len(self.raised_lines()), 1)
        self.assertTrue(c.door.console_restored())

    def test_a_bbs_sigterm_ends_the_door_and_the_program(self):
        c = self.call({"QBR_TEST_PAUSE": "30"})
        self.enter_and_register(c)
        time.sleep(0.3)
        started = time.monotonic()
        c.door.proc.send_signal(signal.SIGTERM)
        self.assertEqual(c.door.wait(5), 0)
        self.assertLess(time.monotonic() - started, 3)
        self.assertEqual(self.raised_lines(), [])
        self.assertRegex(self.node.log_lines()[-1],
                         stamped(" QBR_RAISE failed: stopped, the door was told to end"))
        time.sleep(1.5)
        self.assertFalse(os.path.exists(os.path.join(self.out, "finished")))

    def test_the_wwiv_example_through_the_door(self):
        # examples/raise/wwiv-raise with its directory set, against a stand-in
        # wwivutil whose preset 1 gives SL 20 (the real WWIV is not here).
        bbs = os.path.join(self.node.path, "wwiv")
        os.mkdir(bbs)
        bbs_tools.install(bbs, "wwivutil", bbs_tools.WWIVUTIL)
        bbs_tools.save(bbs, "state.json", {"sl": {"7": 10}, "presets": {"1": 20}})
        with open(os.path.join(qbrtest.ROOT, "examples", "raise", "wwiv-raise")) as f:
            script = f.read().replace("WWIV_DIR=/home/wwiv\n", "WWIV_DIR='%s'\n" % bbs)
        with open(self.program, "w") as f:
            f.write(script)
        c = self.call(raise_command=self.program)
        self.enter_and_register(c)
        c.door.expect_local(b"Thank you.  Raising your access now...\r\n")
        c.quit()
        self.assertEqual(bbs_tools.load(bbs, "state.json")["sl"], {"7": 20})
        self.assertEqual(len(self.raised_lines()), 1)

    def test_a_raise_the_bbs_has_only_from_the_next_call_is_pending(self):
        c = self.call({"QBR_TEST_EXIT": "99"})
        self.enter_and_register(c)
        c.door.expect_local(b"Thank you.  Your access will be raised from your next call.\r\n")
        c.quit()
        self.assertEqual(self.raised_lines(), [])
        self.assertRegex(self.node.log_lines()[-1],
                         stamped(" User's Security Level Raise From 10 To 20 Pending"
                                 " for -Jane; Rm -Rf ~ $(Id) (#7 -carl $(id))"))

    def test_with_exit_info_both_are_changed(self):
        self.node.write("EXITINFO.BBS", exitinfo(level=10, flags=(0x01, 0, 0, 0), used=15))
        c = self.call()
        self.enter_and_register(c)
        c.door.expect_local(b"Thank you.  Raising your access now...\r\n")
        c.quit()
        record = self.node.read("EXITINFO.BBS")
        self.assertEqual(record[373:375], (20).to_bytes(2, "little"))
        self.assertEqual(record[361], 0)
        self.assertTrue(os.path.exists(os.path.join(self.out, "finished")))
        self.assertEqual(len(self.raised_lines()), 1)


class LostCarrier(ValidationCase):
    files = {"DORINFO1.DEF": dorinfo(port="COM1", ansi="0")}

    def test_carrier_lost_during_the_address_prompts_writes_nothing(self):
        with Door(self.node, link="socket") as door:
            door.expect_remote(b"Do you need instructions?  ")
            door.send_remote(b"N")
            door.expect_remote(MENU)
            door.send_remote(b"E")
            door.expect_remote(b"STREET address : \r\n")
            door.send_remote(b"123 main st\r")
            door.expect_remote(b"What is your zipcode?  ")
            door.send_remote(b"627")
            door.expect_local(b"627")
            door.hangup()
            # The zip was never entered: no more is asked, and the door ends.
            self.assertEqual(door.wait(10), 0)
            self.assertNotIn(b"Is the above address correct?", door.local_output())
            self.assertTrue(door.console_restored())
        self.assert_log(OPENING)
        self.assertFalse(self.node.exists("QBRLTRS.TXT"))
        self.assertEqual(self.node.read("EXITINFO.BBS"), exitinfo(used=15, left=7))

    def test_caller_on_the_link_registers(self):
        with Door(self.node, link="socket") as door:
            door.expect_remote(b"Do you need instructions?  ")
            door.send_remote(b"N")
            door.expect_remote(MENU)
            door.send_remote(b"R")
            door.expect_remote(b"Please enter your validation security code : ")
            door.send_remote(STEM.encode() + b"~\r")
            door.expect_remote(b"Thank you.  Raising your access now...\r\n")
            door.expect_remote(MENU)
            door.send_remote(b"Q")
            self.assertEqual(door.wait(10), 0)
        self.assertEqual(self.node.read("EXITINFO.BBS")[373:375], (20).to_bytes(2, "little"))


class BadInput(ValidationCase):
    def assert_exitinfo_error(self, key, number):
        c = self.call()
        c.choose(key)
        c.ends_with_error(number)

    def test_short_exitinfo(self):
        for key in (b"E", b"R"):
            with self.subTest(key=key):
                self.node.write("EXITINFO.BBS", exitinfo(size=452))
                self.assert_exitinfo_error(key, 100)
                self.assertEqual(self.node.read("EXITINFO.BBS"), exitinfo(size=452))

    def test_exitinfo_a_directory(self):
        self.node.remove("EXITINFO.BBS")
        os.mkdir(self.node.file("EXITINFO.BBS"))
        for key in (b"E", b"R"):
            with self.subTest(key=key):
                self.assert_exitinfo_error(key, 5)

    @unittest.skipIf(os.geteuid() == 0, "root writes read-only files")
    def test_read_only_exitinfo(self):
        os.chmod(self.node.file("EXITINFO.BBS"), 0o444)
        for key in (b"E", b"R"):
            with self.subTest(key=key):
                self.assert_exitinfo_error(key, 5)
                self.assertEqual(self.node.read("EXITINFO.BBS"), exitinfo(used=15, left=7))

    def test_unreadable_limits_leaves_no_raised_line(self):
        before = self.node.read("EXITINFO.BBS")
        for what, error in (("text where a number must stand", 106), ("a fifo", 5)):
            with self.subTest(limits=what):
                self.node.remove("QBR.LOG")
                self.node.remove("LIMITS.CTL")
                if error == 106:
                    self.node.write("LIMITS.CTL", crlf(["10 30 100", "twenty 60 200"]))
                else:
                    os.mkfifo(self.node.file("LIMITS.CTL"))
                c = self.call()
                c.register(STEM + "0")
                c.ends_with_error(error)
                self.assertEqual(self.node.read("EXITINFO.BBS"), before)  # not written back
                # No raise is logged that never reached the record.
                self.assert_log(OPENING + [stamped(" User entered correct code.")])

    def test_letters_file_a_directory(self):
        os.mkdir(self.node.file("QBRLTRS.TXT"))
        c = self.call()
        c.enter_address("1 elm", "1")
        c.ends_with_error(5)
        self.assertTrue(os.path.isdir(self.node.file("QBRLTRS.TXT")))
        # The block goes first; then the log says no letter was written.
        lines = self.node.log_lines()
        self.assertEqual(len(lines), 8)
        self.assertTrue(lines[6].startswith(CODE_LABEL))
        self.assertRegex(lines[7], stamped(" No letter written to QBRLTRS.TXT, error 5!"))

    def test_letter_beyond_the_file_size_limit_leaves_no_part(self):
        # A file-size limit makes the letter's write fail part way, as a full
        # disk does; no part of the letter may stay behind.
        earlier = letter("Mary Jones", "1 Oak", "Springfield, Il 1", "ABC1") * 30
        self.node.write("QBRLTRS.TXT", earlier)
        c = self.call()
        limit = len(earlier) + 500
        resource.prlimit(c.door.proc.pid, resource.RLIMIT_FSIZE, (limit, limit))
        c.enter_address("1 elm", "1")
        c.ends_with_error(101)
        self.assertEqual(self.node.read("QBRLTRS.TXT"), earlier)


if __name__ == "__main__":
    qbrtest.main()
