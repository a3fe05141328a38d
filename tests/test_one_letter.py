"""Whole-program tests of the door's promise that one mailed letter
validates one account, once: codes bound to the account the drop file
names, letters mailed before that used up by their raise, raises that are
all or nothing, only lines ended with Enter acted on, a raise program that
gets nothing of the door's but what it needs, and the door's files never
taken over through a link or a key of another's."""

import os
import signal
import socket
import time
import unittest

import qbrtest
import test_validation as tv
from qbrtest import Clock, Door, Node, config, door32, dorinfo, exitinfo

LEVEL = slice(373, 375)
RAISED = (20).to_bytes(2, "little")
UNRAISED = (10).to_bytes(2, "little")
THANKS = b"Thank you.  Raising your access now...\r\n"
REFUSED = b"\x07Invalid validation security code!\r\n"
JANE = dict(number="2", alias="JDOE", real_name="Jane Doe")


def raised_lines(node):
    return [line for line in node.log_lines() if "Raised From" in line]


class CodesBoundToTheAccount(unittest.TestCase):
    """DOOR32.SYS accounts of one BBS: the letter to account #2 Jane Doe."""

    def setUp(self):
        self.node = Node({"DORINFO1.DEF": None, "EXITINFO.BBS": exitinfo(),
                          "QBR.KEY": qbrtest.TEST_KEY})
        self.addCleanup(self.node.cleanup)

    def call(self, number, alias, real_name):
        self.node.write("DOOR32.SYS", door32(number=number, alias=alias, real_name=real_name))
        self.node.write("EXITINFO.BBS", exitinfo())
        c = tv.Call(self, self.node, args=["DOOR32.SYS"])
        self.addCleanup(c.door.close)
        return c

    def test_a_letter_raises_its_own_account_and_no_other(self):
        c = self.call(**JANE)
        c.enter_address("1 elm", "62701", city="springfield, il")
        c.quit()
        code = tv.logged_codes(self.node)[-1]
        self.assertEqual(code[:10], qbrtest.account_code("Jane Doe", number="2", alias="JDOE"))
        cases = [
            ("her own account", JANE, True),
            ("another user number", dict(JANE, number="3"), False),
            ("another alias", dict(JANE, alias="JDOE2"), False),
            ("JANE  DOE, account 4", dict(number="4", alias="JANED", real_name="JANE  DOE"),
             False),
            ("Ja Nedoe, account 5", dict(number="5", alias="JNEDOE", real_name="Ja Nedoe"),
             False),
            ("Ja Nedoe with her number and alias", dict(JANE, real_name="Ja Nedoe"), False),
        ]
        for what, account, raised in cases:
            with self.subTest(what):
                c = self.call(**account)
                c.register(code)
                c.door.expect_local(THANKS if raised else REFUSED)
                c.quit()
                self.assertEqual(self.node.read("EXITINFO.BBS")[LEVEL],
                                 RAISED if raised else UNRAISED)

    def test_the_letter_carries_the_whole_name(self):
        # Past the 20 + 20 characters the name fields hold, and past 35.
        name = "Mary Elizabeth Worthington Smythe"
        c = self.call("9", "MEWS", name)
        c.choose(b"E")
        c.answer(b"please enter your STREET address : \r\n", "1 elm")
        c.answer(b"What is your city and state?  ", "bath")
        c.answer(b"What is your zipcode?  ", "1")
        c.door.expect_local(b"\r\n" + name.encode() + b"\r\n1 Elm\r\n")
        c.answer(b"Is the above address correct?  ", "y")
        c.quit()
        lines = self.node.read("QBRLTRS.TXT").decode("latin-1").split("\r\n")
        self.assertEqual(lines[16], " " * 33 + name)
        self.assertIn(" " * 17 + name, self.node.log_lines())
        code = tv.logged_codes(self.node)[-1]
        self.assertEqual(code[:10], qbrtest.account_code(name, number="9", alias="MEWS"))
        # The same name but for its end is another account.
        c = self.call("9", "MEWS", name[:-1] + "h")
        c.register(code)
        c.door.expect_local(REFUSED)
        c.quit()


class OldLettersRaiseOnce(unittest.TestCase):
    """A log written before codes named the account: its block handed the
    old code to "John Smith", whom several accounts are named."""

    OLD_LOG = tv.OLD_LOG

    def setUp(self):
        self.node = Node({"DORINFO1.DEF": None, "QBR.LOG": self.OLD_LOG,
                          "QBR.KEY": qbrtest.TEST_KEY})
        self.addCleanup(self.node.cleanup)

    def register(self, number, alias, raised):
        self.node.write("DOOR32.SYS", door32(number=number, alias=alias, real_name="John Smith"))
        self.node.write("EXITINFO.BBS", exitinfo())
        c = tv.Call(self, self.node, args=["DOOR32.SYS"])
        self.addCleanup(c.door.close)
        c.register(tv.LEGACY_STEM + "x")
        c.door.expect_local(THANKS if raised else REFUSED)
        c.quit()
        return self.node.read("EXITINFO.BBS")[LEVEL]

    def test_the_block_raises_once_then_never_again(self):
        self.assertEqual(self.register("2", "JSMITH", True), RAISED)
        lines = self.node.log_lines()
        self.assertRegex(lines[-2], tv.stamped(
            " User's Security Level Raised From 10 To 20 for John Smith (#2 JSMITH)"))
        self.assertEqual(lines[-1], "               Spent Letter Of 11-02-26 18:12, Code : "
                         + tv.LEGACY_STEM + "4")
        # Another account of the name: the letter is spent.
        self.assertEqual(self.register("3", "JSMITH2", False), UNRAISED)
        self.assertRegex(self.node.log_lines()[-1], tv.stamped(" Entered invalid code!"))
        # His own account is not asked again: the log remembers his raise...
        self.node.write("DOOR32.SYS", door32(number="2", alias="JSMITH", real_name="John Smith"))
        self.node.write("EXITINFO.BBS", exitinfo())
        c = tv.Call(self, self.node, args=["DOOR32.SYS"])
        c.choose(b"R")
        c.door.expect_local(b"R\r\n\x07You are already validated!\r\n")
        c.quit()
        # ...and once the sysop lets him validate again, the letter is spent for him too.
        forgot = qbrtest.run_qbr(["--forget", "2", self.node.path])
        self.assertEqual(forgot.returncode, 0, forgot.stderr)
        self.assertEqual(self.register("2", "JSMITH", False), UNRAISED)
        self.assertRegex(self.node.log_lines()[-1], tv.stamped(" Entered invalid code!"))
        self.assertEqual(len(raised_lines(self.node)), 1)


# A raise program that counts its runs, lists the descriptors it holds above
# 2 and the drop file it was told of, then does as QBR_TEST_DO says.
RAISER = """#!/usr/bin/python3
import os, signal, sys, time
out = os.environ["QBR_TEST_OUT"]
held = []
for fd in range(3, 1024):
    try:
        os.fstat(fd)
        held.append(str(fd))
    except OSError:
        pass
with open(os.path.join(out, "runs"), "a") as f:
    f.write("fds=%s drop=%s\\n" % (",".join(held), os.environ.get("QBR_DROP_FILE")))
do = os.environ.get("QBR_TEST_DO", "")
if do == "fail":
    sys.exit(3)
if do == "killed":
    os.kill(os.getpid(), signal.SIGKILL)
if do == "slow":
    time.sleep(30)
print("raised", os.environ.get("QBR_USER_NUMBER"))
"""


class RaiseAllOrNothing(unittest.TestCase):
    """A DOOR32.SYS node with both an EXITINFO.BBS and a QBR_RAISE program."""

    def setUp(self):
        self.node = Node({"DORINFO1.DEF": None, "door32.sys": door32(number="7"),
                          "EXITINFO.BBS": exitinfo(), "QBR.KEY": qbrtest.TEST_KEY,
                          "QBR.CFG": config(unvalidated=10, validated=20)})
        self.addCleanup(self.node.cleanup)
        self.out, self.program = tv.install_raise_program(self.node, RAISER)
        self.code = qbrtest.account_code("Jane Q Doe", number="7", alias="TEST CALLER") + "1"

    def call(self, do="", raise_command=None, args=("DOOR32.SYS",), **door_args):
        env = {"QBR_RAISE": raise_command or self.program, "QBR_TEST_OUT": self.out,
               "QBR_TEST_DO": do}
        c = tv.Call(self, self.node, args=list(args), env=env, **door_args)
        self.addCleanup(c.door.close)
        return c

    def runs(self):
        path = os.path.join(self.out, "runs")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def test_a_program_that_fails_leaves_the_record_unraised(self):
        cases = [
            ("fails", "fail", None, " QBR_RAISE failed: exit status 3"),
            ("is killed", "killed", None, " QBR_RAISE failed: killed by signal 9"),
            ("is missing", "", "/nonexistent/raise-caller",
             " QBR_RAISE failed: cannot run /nonexistent/raise-caller"
             " (No such file or directory)"),
        ]
        for what, do, command, logged in cases:
            with self.subTest(what):
                self.node.write("EXITINFO.BBS", exitinfo())
                self.node.remove("QBR.LOG")
                c = self.call(do, command)
                c.register(self.code)
                c.door.expect_local(b"Sorry, unable to raise your access right now.\r\n")
                c.quit()
                self.assertEqual(self.node.read("EXITINFO.BBS"), exitinfo())
                self.assertRegex(self.node.log_lines()[-1], tv.stamped(logged))
                self.assertEqual(raised_lines(self.node), [])

    def test_the_door_told_to_end_while_it_runs_raises_nothing(self):
        c = self.call("slow")
        c.register(self.code)
        deadline = time.monotonic() + 5
        while not self.runs():
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        c.door.proc.send_signal(signal.SIGTERM)
        self.assertEqual(c.door.wait(5), 0)
        self.assertEqual(self.node.read("EXITINFO.BBS"), exitinfo())
        self.assertRegex(self.node.log_lines()[-1],
                         tv.stamped(" QBR_RAISE failed: stopped, the door was told to end"))
        self.assertEqual(raised_lines(self.node), [])

    def test_one_raise_a_call(self):
        c = self.call()
        c.register(self.code)
        c.door.expect_local(THANKS)
        # The drop file still gives the old level; the call knows better.
        c.choose(b"R")
        c.door.expect_local(b"R\r\n\x07You are already validated!\r\n")
        c.choose(b"E")
        c.door.expect_local(b"E\r\n\x07You are already validated!\r\n")
        c.quit()
        self.assertEqual(len(self.runs()), 1)
        self.assertEqual(self.node.read("EXITINFO.BBS")[LEVEL], RAISED)
        self.assertEqual(len(raised_lines(self.node)), 1)

    def test_the_program_holds_no_descriptor_of_the_doors(self):
        # As MagickaBBS leaves the caller's socket open in its stdio doors,
        # here on descriptor 4 beside the door's own standard ones.
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        os.set_inheritable(theirs.fileno(), True)

        def put_socket_on_4():
            os.dup2(theirs.fileno(), 4)

        c = self.call(preexec=put_socket_on_4, extra_fds=(4,))
        c.register(self.code)
        c.door.expect_local(THANKS)
        c.quit()
        # Named DOOR32.SYS on the command line; on disk, door32.sys.
        self.assertEqual(self.runs(), ["fds= drop=door32.sys"])

    def test_the_drop_file_is_named_as_spelt_on_disk(self):
        # Looked for as DOOR32.SYS in the node's directory, found as door32.sys
        # (and the same for a name on the command line, above).
        self.node.remove("EXITINFO.BBS")
        c = self.call(args=(self.node.path,))
        c.register(self.code)
        c.door.expect_local(THANKS)
        c.quit()
        self.assertEqual(self.runs(), ["fds= drop=%s/door32.sys" % self.node.path])


class UnenteredLines(tv.ValidationCase):
    """The right code typed, and the line then cut before Enter."""

    files = {"DORINFO1.DEF": dorinfo(port="COM1", ansi="0")}

    def test_a_code_cut_by_a_hang_up_is_neither_raised_nor_counted(self):
        for typed in (tv.STEM + "1", tv.STEM[:4]):
            self.node.remove("QBR.LOG")
            with self.subTest(typed=typed), Door(self.node, link="socket") as door:
                door.expect_remote(b"Do you need instructions?  ")
                door.send_remote(b"N")
                door.expect_remote(tv.MENU)
                door.send_remote(b"R")
                door.expect_remote(b"Please enter your validation security code : ")
                door.send_remote(typed.encode())
                door.expect_local(typed.encode())
                door.hangup()
                self.assertEqual(door.wait(10), 0)
                self.assertEqual(self.node.read("EXITINFO.BBS")[LEVEL], UNRAISED)
                self.assert_log(tv.OPENING)

    def test_a_code_cut_by_the_inactivity_time_out_is_neither_raised_nor_counted(self):
        self.node.write("QBR.CFG", config(inactivity=1))
        with Clock() as clock, Door(self.node, link="socket", env=clock.env()) as door:
            offset = 1 - int(time.time()) % 60  # a minute's start, as at_a_minute_start
            clock.jump(offset)
            door.expect_remote(b"Do you need instructions?  ")
            door.send_remote(b"N")
            for _ in range(3):  # as many as would lock code entry, were they counted
                door.expect_remote(tv.MENU)
                door.send_remote(b"R")
                door.expect_remote(b"Please enter your validation security code : ")
                door.send_remote(tv.STEM.encode() + b"1")
                door.expect_local(tv.STEM.encode() + b"1")
                offset += 150  # two minutes of the day pass, and more
                clock.jump(offset)
                door.expect_remote(b"User inactivity time out!\r\n")
            self.assertEqual(self.node.read("EXITINFO.BBS")[LEVEL], UNRAISED)
            # Nothing counted: the code, now with Enter, still raises.
            door.expect_remote(tv.MENU)
            door.send_remote(b"R")
            door.expect_remote(b"Please enter your validation security code : ")
            door.send_remote(tv.STEM.encode() + b"1\r")
            door.expect_remote(THANKS)
            door.expect_remote(tv.MENU)
            door.send_remote(b"Q")
            self.assertEqual(door.wait(10), 0)
        self.assertEqual(self.node.read("EXITINFO.BBS")[LEVEL], RAISED)
        self.assert_log(tv.OPENING + [tv.stamped(" User entered correct code."),
                                      tv.stamped(" User's Security Level Raised From 10 To 20"
                                                 " for John Smith")])


class PlantedFiles(tv.ValidationCase):
    """What another who may write the door's directory could put there."""

    def make_target(self):
        target = os.path.join(self.node.path, "bashrc")
        with open(target, "wb") as f:
            f.write(b"# the door user's start-up file\n")
        return target

    def test_links_are_refused_and_nothing_is_written_through_them(self):
        for name in ("QBR.LOG", "QBRLTRS.TXT", "QBR.KEY"):
            with self.subTest(file=name):
                target = self.make_target()
                with open(target, "rb") as f:
                    before = f.read()
                if name == "QBR.KEY":
                    os.chmod(target, 0o600)
                self.node.remove("QBR.LOG")
                self.node.remove(name)
                os.symlink(target, self.node.file(name))
                if name == "QBR.LOG":
                    with Door(self.node) as door:
                        self.assertEqual(door.wait(10), 5)
                        output = door.local_output()
                else:
                    c = self.call()
                    c.enter_address(street="$(touch /tmp/owned) 1 elm")
                    c.ends_with_error(5)
                    output = c.door.local_output()
                self.assertIn(b"Runtime error 5: File access denied: " + name.encode()
                              + b" is a symbolic link.\r\n", output)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.node.remove(name)
                if name == "QBR.KEY":
                    self.node.write("QBR.KEY", qbrtest.TEST_KEY)

    def test_a_key_others_could_read_or_write_is_never_used(self):
        cases = [("mode 0644", 0o644, None, b"is open to group or others (mode 0644)")]
        if os.geteuid() == 0:  # only root can give the key away
            cases.append(("another user's", 0o600, 4321,
                          b"belongs to user 4321, not to the door's user 0"))
        for what, mode, owner, fault in cases:
            for key in (b"E", b"R"):
                with self.subTest(what, key=key):
                    self.node.write("QBR.KEY", qbrtest.TEST_KEY)
                    os.chmod(self.node.file("QBR.KEY"), mode)
                    if owner is not None:
                        os.chown(self.node.file("QBR.KEY"), owner, owner)
                    self.node.remove("QBR.LOG")
                    c = self.call()
                    if key == b"E":
                        c.enter_address()
                    else:
                        c.register(tv.STEM + "1")
                    c.ends_with_error(5)
                    self.assertIn(b"Runtime error 5: File access denied: QBR.KEY " + fault
                                  + b".\r\n", c.door.local_output())
                    self.assertEqual(self.node.read("EXITINFO.BBS")[LEVEL], UNRAISED)
                    self.assertFalse(self.node.exists("QBRLTRS.TXT"))
                    self.assertEqual(tv.logged_codes(self.node), [])
                    self.node.remove("QBR.KEY")


if __name__ == "__main__":
    qbrtest.main()
