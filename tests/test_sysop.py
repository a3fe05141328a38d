"""Whole-program tests of the sysop's chat and shell, and of the ANSI title and
help as a caller's terminal draws them."""

import os
import stat
import termios
import time
import unittest

import qbrtest
from qbrtest import Door, Node, config, dorinfo, exitinfo

try:
    import pyte
except ImportError:  # .ci/run installs python3-pyte
    pyte = None

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

ALT_C = b"\x1bc"
ALT_J = b"\x1bj"
ESC = b"\x1b"

INSTRUCTIONS = b"Do you need instructions?  "
PLAIN_MENU = b"<E>nter Your Address, <R>egister, <H>elp, or <Q>uit?  "
ANSI_MENU = b"\x1b[0;1mE\x1b[34mnter"
HELP_END = b"Thank you for using Quibrel!\r\n \r\n"

OPENING = b"\r\nChat Session Initiated - [Esc] To Exit.\r\n"
GREETING = b"Hello John, this is Sysop... \r\n"
CLOSING = b"Chat Session Ended...\r\n"

REMINDER = b'Type "EXIT" To Return From DOS Shell\n\r'
PLEASE_WAIT = b"Please wait.  The SysOp has shelled to DOS...\r\n"
RETURNED = b"The SysOp has returned.  Thank you for waiting...\r\n"
STREET_PROMPT = b"On the next line, please enter your STREET address : \r\n"


def caller_node(ansi="0"):
    """John Smith, not yet validated, calling in on COM1."""
    return Node({"DORINFO1.DEF": dorinfo(port="COM1", ansi=ansi),
                 "QBR.CFG": config(unvalidated=10),
                 "EXITINFO.BBS": exitinfo(level=10)})


class ChatDuringHelp(unittest.TestCase):
    def test_help_goes_on_where_the_chat_stopped_it(self):
        # A caller who has stopped reading holds the help up on its way out;
        # the sysop's Alt-C then starts the chat in the middle of it.
        with caller_node() as node, Door(node, link="socket", socket_buffer=4096) as door:
            door.expect_remote(INSTRUCTIONS)
            door.send_remote(b"N")
            door.expect_remote(PLAIN_MENU)
            door.stop_reading_remote()
            helps = qbrtest.hold_up_with_helps(door)
            door.send_local(ALT_C)
            door.expect_local(OPENING)
            door.resume_reading_remote()
            door.expect_remote(GREETING)
            door.expect_local(GREETING)
            door.send_remote(b"hi\r")
            door.expect_local(b"hi \r\n")
            door.send_local(b"ok")
            door.expect_remote(b"ok")
            door.send_local(ESC)
            door.expect_remote(CLOSING)
            door.expect_remote(PLAIN_MENU)
            # The help again, in full this time, to compare with.
            door.send_remote(b"H")
            door.expect_remote(HELP_END)
            door.expect_remote(PLAIN_MENU)
            door.send_remote(b"Q")
            self.assertEqual(door.wait(), 0)
            remote = door.remote_output()
            local = door.local_output()

        # Take the chat out of the caller's screen: every help is whole.
        chat_at = remote.index(GREETING)
        chat_end = remote.index(CLOSING) + len(CLOSING)
        without_chat = remote[:chat_at] + remote[chat_end:]
        pieces = without_chat.split(PLAIN_MENU)
        self.assertEqual(len(pieces), helps + 3)
        full_help = pieces[-2][len(b"H\r\n"):]
        self.assertTrue(full_help.endswith(HELP_END), full_help)
        self.assertEqual(len(full_help.split(b"\r\n")), 23)
        for piece in pieces[1:-2]:
            self.assertEqual(piece[len(b"H\r\n"):], full_help)
        # The chat came inside a help, not between two.
        self.assertFalse(remote[:chat_at].endswith(PLAIN_MENU + b"H\r\n"))
        self.assertNotEqual(remote[chat_end:chat_end + len(PLAIN_MENU)], PLAIN_MENU)
        self.assertEqual(remote[chat_at + len(GREETING):remote.index(CLOSING)], b"hi \r\nok")
        # The sysop saw the same, with the opening line of his own.
        self.assertIn(OPENING + GREETING + b"hi \r\nok" + CLOSING, local)


SHELL_SCRIPT = """#!/bin/sh
# Records the environment it was given, in order, and the console's mode.
n=1
while [ -e "ENVIRON.$n" ]; do n=$((n + 1)); done
cat /proc/$$/environ > "ENVIRON.$n"
stty -a > "STTY.$n"
"""


class ShellToDos(unittest.TestCase):
    def test_alt_j_runs_comspec_with_the_reminder_in_front(self):
        with caller_node() as node:
            script = node.file("shell.sh")
            with open(script, "w") as f:
                f.write(SHELL_SCRIPT)
            os.chmod(script, stat.S_IRWXU)
            env = {"COMSPEC": script, "PROMPT": "$P$G", "PS1": "bbs> "}
            with Door(node, link="socket", env=env) as door:
                door.expect_remote(INSTRUCTIONS)
                door.send_remote(b"N")
                door.expect_remote(PLAIN_MENU)
                door.send_remote(b"E")
                door.expect_remote(STREET_PROMPT)
                shown = b'GetEnc("COMSPEC") = ' + script.encode() + b"\r\n"
                for _ in range(2):
                    door.send_local(ALT_J)
                    door.expect_local(PLEASE_WAIT + b"\r\n\x1b[2J\x1b[H" + shown + RETURNED)
                    door.expect_remote(RETURNED)
                # Raw mode is back: a key arrives without Enter.
                door.send_local(b"x")
                door.expect_remote(b"x")
                door.hangup()
                self.assertEqual(door.wait(), 0)
                self.assertTrue(door.console_restored())
                remote = door.remote_output()

            # The caller saw two lines per shell and nothing else.
            after_prompt = remote.split(STREET_PROMPT, 1)[1]
            self.assertEqual(after_prompt, (PLEASE_WAIT + RETURNED) * 2 + b"x")

            first = node.read("ENVIRON.1").split(b"\0")[:-1]
            second = node.read("ENVIRON.2").split(b"\0")[:-1]
            self.assertFalse(node.exists("ENVIRON.3"))
            self.assertEqual(first[0], b"PROMPT=" + REMINDER + b"$P$G")
            self.assertEqual(first[1], b"PS1=" + REMINDER + b"bbs> ")
            self.assertEqual(second[0], b"PROMPT=" + REMINDER * 2 + b"$P$G")
            self.assertEqual(second[1], b"PS1=" + REMINDER * 2 + b"bbs> ")
            for entries in (first, second):
                self.assertIn(b"COMSPEC=" + script.encode(), entries)
                # The door's own PROMPT stays behind the new ones; PS1 is one.
                self.assertEqual(entries[2:].count(b"PROMPT=$P$G"), 1)
                self.assertEqual([e for e in entries if e.startswith(b"PS1=")], [entries[1]])
            self.assertEqual(second[1:].count(first[0]), 1)

            # The shell had the console in its own mode: lines and echo.
            for n in (1, 2):
                mode = node.read("STTY.%d" % n).decode().split()
                self.assertIn("icanon", mode)
                self.assertIn("echo", mode)


class AnsiScreen(pyte.Screen if pyte else object):
    """An ANSI.SYS-like screen: ESC [ s and ESC [ u save and restore the
    cursor position only, and blinking text is remembered (pyte drops it)."""

    blink = False

    def reset(self):
        super().reset()
        self.blinking = set()

    def select_graphic_rendition(self, *attrs, **kwargs):
        for a in attrs or (0,):
            if a == 5:
                self.blink = True
            elif a in (0, 25):
                self.blink = False
        super().select_graphic_rendition(*attrs, **kwargs)

    def draw(self, data):
        for ch in data:
            at = (self.cursor.x, self.cursor.y)
            super().draw(ch)
            if self.blink:
                self.blinking.add(at)
            else:
                self.blinking.discard(at)

    def save_position(self, *args, **kwargs):
        self._saved_position = (self.cursor.x, self.cursor.y)

    def restore_position(self, *args, **kwargs):
        x, y = getattr(self, "_saved_position", (0, 0))
        self.cursor.x, self.cursor.y = x, y


class AnsiStream(pyte.Stream if pyte else object):
    csi = dict(pyte.Stream.csi, s="save_position", u="restore_position") if pyte else {}


# One letter per colour; capital when bold, "*" when blinking.
COLOUR_LETTERS = {"default": ".", "black": "k", "red": "r", "green": "g", "brown": "y",
                  "blue": "b", "magenta": "m", "cyan": "c", "white": "w"}


def render(caller_bytes, rows=25, cols=80):
    """The caller's screen after the bytes: the text, then a colour letter
    for each character that is not a blank."""
    screen = AnsiScreen(cols, rows)
    stream = AnsiStream(screen)
    stream.feed(caller_bytes.decode("cp437"))
    text, colours = [], []
    for y in range(rows):
        line = screen.buffer[y]
        cells = [line[x] for x in range(cols)]
        text.append("".join(c.data for c in cells).rstrip())
        marks = []
        for x, c in enumerate(cells):
            if c.data == " ":
                marks.append(" ")
            elif (x, y) in screen.blinking:
                marks.append("*")
            else:
                letter = COLOUR_LETTERS.get(c.fg, "?")
                marks.append(letter.upper() if c.bold else letter)
        colours.append("".join(marks).rstrip())
    while text and not text[-1] and not colours[-1]:
        text.pop()
        colours.pop()
    return "\n".join(["text:"] + ["|" + t for t in text]
                     + ["colours:"] + ["|" + c for c in colours]) + "\n"


@unittest.skipIf(pyte is None, "python3-pyte is not installed")
class AnsiLook(unittest.TestCase):
    """The ANSI title and help as the caller's terminal draws them, kept in
    tests/fixtures so that a change to the drawing shows in review. Set
    QBR_UPDATE_FIXTURES=1 to write them anew."""

    @classmethod
    def setUpClass(cls):
        with caller_node(ansi="1") as node, Door(node, link="socket") as door:
            door.expect_remote(INSTRUCTIONS)
            door.send_remote(b"Y")
            door.expect_remote(ANSI_MENU)
            door.hangup()
            door.wait()
            remote = door.remote_output()
        cls.title = remote.split(b"\x1b[0;1;34m" + INSTRUCTIONS)[0]
        cls.help = remote.split(INSTRUCTIONS + b"\x1b[0;1;33mY\r\n")[1].split(ANSI_MENU)[0]

    def check(self, name, caller_bytes):
        path = os.path.join(FIXTURES, name)
        shown = render(caller_bytes)
        if os.environ.get("QBR_UPDATE_FIXTURES"):
            os.makedirs(FIXTURES, exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(shown)
        with open(path, encoding="utf-8") as f:
            self.assertEqual(shown, f.read())

    def test_title(self):
        self.assertTrue(self.title.startswith(b"\x1b[40m\x1b[2J"))
        self.check("title_ansi.txt", self.title)

    def test_help(self):
        self.assertTrue(self.help.endswith(b"\x1b[36mQuibrel!\r\n \r\n"), self.help)
        self.check("help_ansi.txt", self.help)


if __name__ == "__main__":
    qbrtest.main()
