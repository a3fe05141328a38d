"""Whole-program tests of the caller's link: a call over a socket inherited as
fd 3 and over a pseudo-terminal named by its path, what each side sees, and
the end of the door when the caller hangs up."""

import signal
import time
import unittest

import qbrtest
from qbrtest import Door, Node, dorinfo

INSTRUCTIONS = b"Do you need instructions?  "
MENU = b"<E>nter Your Address, <R>egister, <H>elp, or <Q>uit?  "
ANSI_MENU_END = b"Q\x1b[34muit? \x1b[33m"
STREET = b"On the next line, please enter your STREET address : \r\n"

# How long the door may take to notice a hang-up and end.
HANGUP_LIMIT = 1.0


def settle(door, timeout=3):
    """Waits until the caller's side has seen the link close, so that both
    captures hold everything the door wrote."""
    deadline = time.monotonic() + timeout
    while door.remote is not None and not door.remote.ended and time.monotonic() < deadline:
        time.sleep(0.02)
    # The local screen has no end of its own: wait until it stops growing.
    last = None
    while time.monotonic() < deadline:
        now = door.local_output()
        if now == last:
            break
        last = now
        time.sleep(0.05)


def to_street_prompt(door, choice=b"E"):
    """Answers the question, takes menu E and waits for its first typed line."""
    door.expect_remote(INSTRUCTIONS)
    door.send_remote(b"N")
    door.expect_remote(MENU)
    door.send_remote(choice)
    door.expect_remote(STREET)


def timed_exit(door, limit):
    """The exit code and the seconds the door took to end, from now."""
    start = time.monotonic()
    code = door.proc.wait(limit + 4)
    return code, time.monotonic() - start


class LinkCalls:
    """The same calls for each form of link; LINK names it."""

    LINK = None

    def node(self, ansi="0"):
        return Node({"DORINFO1.DEF": dorinfo(port="COM1", ansi=ansi)})

    def caller_answers_and_quits(self, door, ansi="0"):
        door.expect_remote(INSTRUCTIONS)
        door.send_remote(b"n")
        door.expect_remote(b"N\r\n")
        door.expect_remote(MENU if ansi == "0" else ANSI_MENU_END)
        door.send_remote(b"q")
        door.expect_remote(b"Q\r\n")
        self.assertEqual(door.wait(), 0)
        self.assertTrue(door.console_restored())
        settle(door)

    def test_caller_answers_the_question_and_quits(self):
        with self.node() as node, Door(node, link=self.LINK) as door:
            self.caller_answers_and_quits(door)
            # The sysop watched the same call.
            self.assertIn(b"N\r\n" + MENU + b"Q\r\n", door.local_output())
            lines = node.log_lines()
            self.assertEqual(len(lines), 2)
            self.assertTrue(lines[1].endswith(" John Smith on."), lines)

    def test_the_callers_bytes_equal_the_local_screen(self):
        # No local-only message comes up in this call, so the two sides match
        # byte for byte: plain text, colour sequences and the colour title's
        # code page 437 bytes, which a C locale shows as they are.
        for ansi in ("0", "1"):
            with self.subTest(ansi=ansi), self.node(ansi) as node, \
                    Door(node, link=self.LINK, locale="C") as door:
                self.caller_answers_and_quits(door, ansi)
                remote = door.remote_output()
                self.assertEqual(b"\xdc" in remote, ansi == "1")
                self.assertEqual(door.local_output(), remote)

    def test_a_utf8_screen_shows_code_page_437_the_caller_gets_raw_bytes(self):
        # The colour title draws with half blocks (code 220).
        with self.node("1") as node, Door(node, link=self.LINK, locale="C.UTF-8") as door:
            self.caller_answers_and_quits(door, "1")
            remote = door.remote_output()
            self.assertIn(b"\xdc", remote)
            self.assertEqual(door.local_output(),
                             remote.decode("cp437").encode("utf-8"))

    def test_the_callers_line_is_echoed_on_both_sides(self):
        with self.node() as node, Door(node, link=self.LINK) as door:
            to_street_prompt(door, b"e")
            # A terminal's Backspace, a control code and a line erase.
            door.send_remote(b"12x\b3\t\x18123 Main\r")
            echo = b"12x\b \b3\x07\b\b\b   \b\b\b123 Main \r\n\r\n"
            door.expect_remote(echo + b"What is your zipcode?  ")
            door.expect_local(echo + b"What is your zipcode?  ")
            door.send_remote(b"62701\r")
            door.expect_remote(b"Is the above address correct?  ")
            door.send_remote(b"Y\r")
            door.expect_remote(MENU)
            door.send_remote(b"Q")
            self.assertEqual(door.wait(), 0)
            log = "\r\n".join(node.log_lines())
            self.assertIn("123 Main", log)
            self.assertIn("Springfield, IL 62701", log)

    def test_hangup_at_the_menu_ends_the_door_at_once(self):
        with self.node() as node, Door(node, link=self.LINK) as door:
            door.expect_remote(INSTRUCTIONS)
            door.send_remote(b"N")
            door.expect_remote(MENU)
            time.sleep(0.3)  # the door is blocked in its wait for a key
            door.hangup()
            code, seconds = timed_exit(door, HANGUP_LIMIT)
            self.assertEqual(code, 0)
            self.assertLess(seconds, HANGUP_LIMIT)
            self.assertTrue(door.console_restored())
            self.assertEqual(len(node.log_lines()), 2)

    def test_hangup_at_the_instructions_question_ends_the_door(self):
        with self.node() as node, Door(node, link=self.LINK) as door:
            door.expect_remote(INSTRUCTIONS)
            time.sleep(0.3)
            door.hangup()
            code, seconds = timed_exit(door, HANGUP_LIMIT)
            self.assertEqual(code, 0)
            self.assertLess(seconds, HANGUP_LIMIT)

    def test_hangup_in_the_middle_of_a_typed_line_ends_the_door_at_once(self):
        with self.node() as node, Door(node, link=self.LINK) as door:
            to_street_prompt(door)
            door.send_remote(b"123 Ma")
            door.expect_remote(b"123 Ma")
            door.expect_local(b"123 Ma")
            time.sleep(0.3)
            door.hangup()
            code, seconds = timed_exit(door, HANGUP_LIMIT)
            self.assertEqual(code, 0)
            self.assertLess(seconds, HANGUP_LIMIT)
            self.assertTrue(door.console_restored())
            # Half an address confirms nothing.
            self.assertNotIn("Entered Following Address:", "\n".join(node.log_lines()))
            self.assertFalse(node.exists("QBRLTRS.TXT"))

    def test_hangup_signal_in_a_typed_line_ends_the_door(self):
        with self.node() as node, Door(node, link=self.LINK) as door:
            to_street_prompt(door)
            time.sleep(0.3)
            door.proc.send_signal(signal.SIGHUP)
            code, seconds = timed_exit(door, HANGUP_LIMIT)
            self.assertEqual(code, 0)
            self.assertLess(seconds, HANGUP_LIMIT)

    def test_sysops_hangup_key_ends_the_call(self):
        with self.node() as node, Door(node, link=self.LINK) as door:
            to_street_prompt(door)
            door.send_local(b"\x1bh")  # Alt-H, read during the typed line
            code, seconds = timed_exit(door, HANGUP_LIMIT)
            self.assertEqual(code, 0)
            self.assertLess(seconds, HANGUP_LIMIT)


class KeysInABurst(unittest.TestCase):
    """Keys that reach the sysop's keyboard in one read (a paste, keys typed
    ahead over a slow ssh session) keep their order and reach the line."""

    def node(self):
        return Node({"DORINFO1.DEF": dorinfo(port="COM1")})

    def confirm_and_quit(self, door):
        """The caller gives the zip code, takes the address and quits."""
        door.expect_remote(b"What is your zipcode?  ")
        door.send_remote(b"1\r")
        door.expect_remote(b"correct?  ")
        door.send_remote(b"y\r")
        door.expect_remote(MENU)
        door.send_remote(b"q")
        self.assertEqual(door.wait(), 0)

    def test_a_street_typed_in_one_burst(self):
        with self.node() as node, Door(node, link="socket") as door:
            to_street_prompt(door)
            door.send_local(b"123 Main Street\r")
            self.confirm_and_quit(door)
            remote, local = door.remote_output(), door.local_output()
            log = node.log_lines()
            letter = node.read("QBRLTRS.TXT").decode("latin-1").split("\r\n")
        for side in (remote, local):
            self.assertIn(STREET + b"123 Main Street \r\n\r\n", side)
            self.assertEqual(side.count(b"123 Main Street"), 2)  # typed, then shown back
        self.assertIn(" " * 17 + "123 Main Street", log)
        self.assertIn(" " * 33 + "123 Main Street", letter)

    def test_a_chat_key_inside_a_burst(self):
        with self.node() as node, Door(node, link="socket") as door:
            to_street_prompt(door)
            door.send_local(b"12\x1bc")  # Alt-C at the end of the burst
            door.expect_remote(b"Hello John, this is Sysop... \r\n")
            door.send_local(b"hi")
            door.expect_remote(b"hi")
            time.sleep(0.1)
            door.send_local(b"\x1b")  # Esc ends the chat
            door.expect_remote(b"Chat Session Ended...\r\n")
            door.send_local(b"3 Elm\r")
            self.confirm_and_quit(door)
            log = node.log_lines()
        self.assertIn(" " * 17 + "123 Elm", log)


def remote_node():
    return Node({"DORINFO1.DEF": dorinfo(port="COM1")})


class StalledCaller(unittest.TestCase):
    """A caller who stops reading while the door writes to him: the door
    waits for room on the link, and the sysop's keys and the BBS's signals
    still end the call."""

    def held_up(self, node, env=None):
        door = Door(node, link="socket", socket_buffer=4096, env=env)
        door.expect_remote(b"instructions?  ")
        door.send_remote(b"N")
        door.expect_remote(qbrtest.MENU_PROMPT)
        door.stop_reading_remote()
        qbrtest.hold_up_with_helps(door)
        return door

    def test_the_sysops_keys_act_and_alt_h_ends_it_at_once(self):
        # The minutes left go by the wall clock's minute, which must not
        # turn while the test runs.
        with remote_node() as node, qbrtest.Clock() as clock:
            clock.at_a_minute_start()
            with self.held_up(node, env=clock.env()) as door:
                door.send_local(b"\x1b[A")  # Up: a minute more, shown at once
                door.expect_local(b"User Now Has 61 Minutes Left.")
                started = time.monotonic()
                door.send_local(b"\x1bh")  # Alt-H
                self.assertEqual(door.wait(2), 0)
                self.assertLess(time.monotonic() - started, 1)
                self.assertTrue(door.console_restored())

    def test_sigterm_ends_it_within_a_second(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig), remote_node() as node, self.held_up(node) as door:
                started = time.monotonic()
                door.proc.send_signal(sig)
                self.assertEqual(door.wait(2), 0)
                self.assertLess(time.monotonic() - started, 1)
                self.assertTrue(door.console_restored())


class SocketLink(LinkCalls, unittest.TestCase):
    LINK = "socket"


class PseudoTerminalLink(LinkCalls, unittest.TestCase):
    LINK = "pty"


if __name__ == "__main__":
    qbrtest.main()
