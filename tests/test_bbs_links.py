"""Whole-program tests of the door as today's Linux BBSes connect it: a caller
over Telnet on a socket the BBS hands over, a caller on the door's standard
input and output behind a telnet server, a modem line, and the rule that no
byte from the caller's side ever reaches the sysop's keys."""

import os
import random
import select
import shutil
import signal
import socket
import stat
import subprocess
import threading
import time
import unittest

import qbrtest
from qbrtest import Door, Node, PtyProgram, config, door32, dorinfo, exitinfo

try:
    import pyte
except ImportError:  # .ci/run installs python3-pyte
    pyte = None

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31

INSTRUCTIONS = b"Do you need instructions?  "
PLAIN_MENU = b"<E>nter Your Address, <R>egister, <H>elp, or <Q>uit?  "
HELP_END = b"Thank you for using Quibrel!"
STREET_PROMPT = b"On the next line, please enter your STREET address : "
ZIP_PROMPT = b"What is your zipcode?  "
CORRECT = b"Is the above address correct?  "
CHAT_GREETING = b"Hello John, this is Sysop"
RETURN_LINE = b"The SysOp has requested that you return to the BBS"
STATUS_LINE = b"User Now Has"

TELNET = shutil.which("telnet")
TELNETD = "/usr/sbin/telnetd" if os.path.exists("/usr/sbin/telnetd") else None
SOCAT = shutil.which("socat")
PICOCOM = shutil.which("picocom")


def caller_node(port="COM0", ansi="0"):
    """John Smith, not yet validated. The port line stays COM0 where QBR_LINK
    names the link, as a BBS that knows nothing of COM ports writes it."""
    return Node({"DORINFO1.DEF": dorinfo(port=port, ansi=ansi),
                 "QBR.CFG": config(unvalidated=10),
                 "EXITINFO.BBS": exitinfo(level=10)})


def marker_shell(node):
    """A COMSPEC that leaves a file behind if anything ever runs it."""
    path = os.path.join(node.path, "shell.sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\ntouch '%s'\n" % os.path.join(node.path, "SHELL.RAN"))
    os.chmod(path, 0o755)
    return path


def loopback_listener():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(10)
    return server


def stop(process):
    process.kill()
    process.wait()


def screen_text(program):
    return "\n".join(program.screen())


@unittest.skipIf(TELNET is None or pyte is None, "telnet and python3-pyte are not installed")
class TelnetClientOnAHandedOverSocket(unittest.TestCase):
    """Debian's telnet client calls in; the test accepts the connection and
    hands the socket to the door as telnet:3, as a socket-door BBS does."""

    def test_a_call_through_the_telnet_client(self):
        with caller_node() as node, loopback_listener() as server:
            port = server.getsockname()[1]
            with PtyProgram([TELNET, "127.0.0.1", str(port)]) as client:
                conn, _ = server.accept()
                with Door(node, given_socket=conn, env={"QBR_LINK": "telnet:3"}) as door:
                    client.expect(INSTRUCTIONS)
                    client.send(b"y")
                    client.expect(HELP_END)
                    client.expect(PLAIN_MENU)
                    client.send(b"q")
                    self.assertEqual(door.wait(), 0)
                    client.expect(b"Connection closed by foreign host.")
                    shown = client.output.snapshot()
                    screen = screen_text(client)
                    local = door.local_output()
        # The door echoes; the client, told so, does not echo again.
        self.assertIn(INSTRUCTIONS + b"Y\r\n", shown)
        self.assertIn(PLAIN_MENU + b"Q\r\n", shown)
        self.assertIn("or <Q>uit?  Q", screen)
        # The sysop saw the same call.
        self.assertIn(INSTRUCTIONS + b"Y\r\n", local)
        self.assertIn(PLAIN_MENU + b"Q\r\n", local)


@unittest.skipIf(None in (TELNET, TELNETD, SOCAT) or pyte is None,
                 "telnet, inetutils-telnetd, socat and python3-pyte are not installed")
class BehindATelnetServer(unittest.TestCase):
    """inetutils-telnetd, started as inetd would start it, runs the door on
    the pseudo-terminal it gives its login program: the caller on standard
    input and output (QBR_LINK=stdio), as most Linux BBSes connect a door."""

    def setUp(self):
        self.node = caller_node(ansi="1")
        self.addCleanup(self.node.cleanup)
        self.wrapper = os.path.join(self.node.path, "run-qbr")
        self.write_wrapper()
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.server = subprocess.Popen(
            [SOCAT, "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % self.port,
             "EXEC:%s -h -E %s,nofork" % (TELNETD, self.wrapper)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "socat does not listen")
                time.sleep(0.05)
        # That probe was socat's one connection: start it again for the call.
        self.server.wait(5)
        self.server = subprocess.Popen(
            [SOCAT, "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % self.port,
             "EXEC:%s -h -E %s,nofork" % (TELNETD, self.wrapper)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, self.server)
        time.sleep(0.3)

    def write_wrapper(self, settings=""):
        """The run script telnetd starts for the next connection."""
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\ncd '%s' || exit 9\n"
                    "QBR_LINK=stdio %sCOMSPEC='%s' exec '%s'\n"
                    % (self.node.path, settings, marker_shell(self.node), qbrtest.BINARY))
        os.chmod(self.wrapper, 0o755)

    def answer(self, client, prompt, text):
        client.expect(prompt)
        for key in text:
            client.send(bytes([key]))
            if key >= 32:
                client.expect(bytes([key]))

    def test_a_utf8_caller_with_qbr_charset_utf8(self):
        # His terminal sends and shows UTF-8; the door reads his letters as
        # code page 437 for its files and sends him every byte as UTF-8.
        self.write_wrapper("QBR_CHARSET=utf-8 ")
        with PtyProgram([TELNET, "-8", "127.0.0.1", str(self.port)],
                        env={"LANG": "C.UTF-8"}) as client:
            client.expect(INSTRUCTIONS + b"\x1b[0;1;33m")
            client.send(b"n")
            client.expect(b"uit? \x1b[33m")
            client.send(b"e")
            client.expect(STREET_PROMPT + b"\r\n\x1b[0;1;37m")
            client.send("Mühlenweg 5\r".encode("utf-8"))
            client.expect("Mühlenweg 5 \r\n".encode("utf-8"))
            client.send(b"62701\r")
            client.expect(CORRECT + b"\x1b[0;1;37m")
            client.send(b"y\r")
            client.expect(b"uit? \x1b[33m")
            client.send(b"q")
            client.expect(b"Connection closed by foreign host.")
            shown = client.output.snapshot()
        # Every byte he got is UTF-8: the title's half blocks, his echo, his
        # address in the confirmation; none is code page 437's own.
        text = shown.decode("utf-8")
        self.assertIn("▄", text)
        self.assertIn("\r\nMühlenweg 5\r\nSpringfield, IL 62701\r\n", text)
        self.assertNotIn(b"\xdc", shown)
        self.assertNotIn(b"\x81", shown)
        log = self.node.read("QBR.LOG")
        self.assertIn(b" " * 17 + b"M\x81hlenweg 5\r\n", log)
        self.assertIn(b" " * 33 + b"M\x81hlenweg 5\r\n", self.node.read("QBRLTRS.TXT"))

    def test_a_whole_call(self):
        with PtyProgram([TELNET, "127.0.0.1", str(self.port)]) as client:
            client.expect(b"No Callback Needed")
            client.expect(INSTRUCTIONS + b"\x1b[0;1;33m")
            title = client.screen()
            client.send(b"y")
            client.expect(b"uit? \x1b[33m")
            help_screen = client.screen()
            client.send(b"e")
            # ESC j, a sysop's Alt-J at a terminal, typed by the caller into
            # the street: a bell and a letter, never a shell.
            self.answer(client, STREET_PROMPT + b"\r\n\x1b[0;1;37m", b"\x1bj1 Elm\r")
            self.answer(client, ZIP_PROMPT + b"\x1b[0;1;37m", b"62701\r")
            self.answer(client, CORRECT + b"\x1b[0;1;37m", b"y\r")
            client.expect(b"uit? \x1b[33m")
            client.send(b"q")
            client.expect(b"Connection closed by foreign host.")
            end = client.screen()
        self.assertIn("Validate By Mail", "\n".join(title))
        self.assertIn("Do you need instructions?", "\n".join(title))
        self.assertIn("Thank you for using", "\n".join(help_screen))
        self.assertTrue(any(row.startswith("Enter Your Address, Register, Help, Or Quit?")
                            for row in help_screen), help_screen)
        self.assertIn("J1 Elm", "\n".join(end))
        self.assertFalse(self.node.exists("SHELL.RAN"))
        log = self.node.log_lines()
        self.assertIn(" " * 17 + "J1 Elm", log)
        self.assertIn(" " * 17 + "Springfield, IL 62701", log)
        letter = self.node.read("QBRLTRS.TXT").decode("latin-1").split("\r\n")
        self.assertEqual(len(letter), 66)
        self.assertIn(" " * 33 + "J1 Elm", letter)


@unittest.skipIf(None in (SOCAT, PICOCOM) or pyte is None,
                 "socat, picocom and python3-pyte are not installed")
class OverANullModem(unittest.TestCase):
    """picocom at one end of a null-modem cable that socat makes of two
    linked pseudo-terminals; the door opens the other end as a device."""

    def test_title_help_and_quit(self):
        modem, terminal = qbrtest.null_modem(self)
        with caller_node(port="COM1") as node, \
                PtyProgram([PICOCOM, "--quiet", "--nolock", "-b", "2400", terminal]) as caller:
            time.sleep(0.3)  # picocom has the line open
            with Door(node, env={"QBR_COM1": modem}) as door:
                caller.expect(INSTRUCTIONS)
                caller.send(b"y")
                caller.expect(HELP_END)
                caller.expect(PLAIN_MENU)
                help_screen = caller.screen()
                caller.send(b"q")
                self.assertEqual(door.wait(), 0)
                local = door.local_output()
            caller.send(b"\x01\x18")  # C-a C-x: picocom quits
            caller.wait()
        self.assertIn("Validate By Mail", local.decode("latin-1"))
        self.assertIn("Thank you for using Quibrel!", "\n".join(help_screen))
        self.assertIn(INSTRUCTIONS + b"Y\r\n", caller.output.snapshot())
        self.assertIn(PLAIN_MENU + b"Q\r\n", caller.output.snapshot())


class RawTelnetCaller:
    """A caller that speaks Telnet byte by byte on a socket the door was
    handed, to send what no client would."""

    def __init__(self, node, env=None):
        self.ours, theirs = socket.socketpair()
        self.door = Door(node, given_socket=theirs, env=dict({"QBR_LINK": "telnet:3"}, **(env or {})))
        self.got = bytearray()

    def read(self, seconds=0.3):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if select.select([self.ours], [], [], 0.05)[0]:
                chunk = self.ours.recv(65536)
                if not chunk:
                    break
                self.got += chunk
        return bytes(self.got)

    def read_until(self, pattern, timeout=5):
        end = time.monotonic() + timeout
        while pattern not in self.got:
            if time.monotonic() > end:
                raise AssertionError("%r not seen; got %r" % (pattern, bytes(self.got[-300:])))
            self.read(0.05)

    def send(self, data):
        self.ours.sendall(data)

    def send_reading(self, data):
        """Sends a flood while taking in what the door echoes meanwhile."""
        sender = threading.Thread(target=self.ours.sendall, args=(data,))
        sender.start()
        while sender.is_alive():
            self.read(0.05)
            self.got = self.got[-4096:]
        sender.join()

    def to_street_prompt(self):
        self.read_until(INSTRUCTIONS)
        self.send(b"n")
        self.read_until(PLAIN_MENU)
        self.send(b"e")
        self.read_until(STREET_PROMPT)

    def hang_up(self):
        """The caller goes; returns how long the door took to end with 0."""
        started = time.monotonic()
        self.ours.shutdown(socket.SHUT_RDWR)
        if self.door.wait(3) != 0:
            raise AssertionError("the door did not end with 0")
        return time.monotonic() - started

    def close(self):
        self.door.close()
        self.ours.close()


def answers(data, command, option):
    return data.count(bytes([IAC, command, option]))


class TelnetLink(unittest.TestCase):
    def test_the_door_offers_echo_and_go_ahead_suppression_first(self):
        with caller_node() as node:
            caller = RawTelnetCaller(node)
            try:
                caller.read_until(INSTRUCTIONS)
                self.assertTrue(caller.got.startswith(bytes([IAC, WILL, ECHO, IAC, WILL, SGA])))
            finally:
                caller.close()

    def test_commands_never_reach_the_door_as_characters(self):
        with caller_node() as node:
            caller = RawTelnetCaller(node)
            try:
                caller.read_until(INSTRUCTIONS)
                caller.send(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, 241, IAC, 246]))
                caller.send(bytes([IAC, SB, TTYPE, 0]) + b"yes" + bytes([IAC, SE]))
                caller.send(b"n")
                caller.read_until(PLAIN_MENU)
                caller.send(b"e")
                caller.read_until(STREET_PROMPT)
                # A street with a 255 in it (doubled on the wire), a command in
                # the middle and the client's CR NUL for Enter.
                caller.send(b"12 " + bytes([IAC, IAC]) + b"x" + bytes([IAC, 241]) + b"y\r\0")
                caller.read_until(ZIP_PROMPT)
                caller.send(b"62701\r\n")
                caller.read_until(CORRECT)
                caller.send(b"y\r")
                caller.read_until(PLAIN_MENU + b"E\r\n")
                caller.read_until(PLAIN_MENU)
                caller.send(b"q")
                self.assertEqual(caller.door.wait(), 0)
                wire = caller.read()
            finally:
                caller.close()
            log = node.log_lines()
        # The 255 is a character the street does not take: the caller heard
        # the bell, and nothing of the commands was typed.
        self.assertIn(b"12 \x07xy \r\n", wire)
        self.assertIn(" " * 17 + "12 Xy", log)
        # The door's own echo offer was answered once, and not asked again.
        self.assertEqual(answers(wire, WILL, ECHO), 1)

    def test_refusals_come_once_per_request(self):
        with caller_node() as node:
            caller = RawTelnetCaller(node)
            try:
                caller.read_until(INSTRUCTIONS)
                start = len(caller.got)
                storm = bytes([IAC, WILL, TTYPE, IAC, DO, NAWS]) * 500
                caller.send(storm)
                caller.send(bytes([IAC, WILL, SGA]))
                caller.send(b"n")
                caller.read_until(PLAIN_MENU)
                caller.read(0.3)
                replies = bytes(caller.got[start:])
                self.assertEqual(answers(replies, DONT, TTYPE), 500)
                self.assertEqual(answers(replies, WONT, NAWS), 500)
                self.assertEqual(answers(replies, DO, SGA), 1)
                caller.send(b"q")
                self.assertEqual(caller.door.wait(), 0)
            finally:
                caller.close()

    def test_garbage_neither_crashes_nor_hangs_the_door(self):
        rng = random.Random(1991)
        # No Enter in any of it, so all of it goes to the one typed line.
        noise = bytes(b for b in (rng.randrange(256) for _ in range(200000)) if b != 13)
        cases = [
            ("random bytes", noise),
            ("truncated sequences", bytes([IAC]) + bytes([IAC, SB]) + bytes([IAC, WILL])),
            ("an endless subnegotiation", bytes([IAC, SB, TTYPE]) + b"x" * 1000000),
            ("commands only", bytes(rng.choice([IAC, SB, SE, WILL, DO, 241]) for _ in range(100000))),
            ("four megabytes of text", b"x" * (4 << 20)),
        ]
        for name, junk in cases:
            with self.subTest(name), caller_node() as node:
                caller = RawTelnetCaller(node)
                try:
                    caller.to_street_prompt()
                    caller.send_reading(junk)
                    # Still there and still answering: it reads a typed line.
                    caller.read(0.5)
                    self.assertIsNone(caller.door.proc.poll())
                    caller.send(bytes([IAC, SE]) + b"\r")
                    caller.read(0.3)
                    self.assertLess(caller.hang_up(), 1.5)
                finally:
                    caller.close()

    def test_a_hang_up_inside_a_sequence_ends_the_call(self):
        for tail in (bytes([IAC]), bytes([IAC, WILL]), bytes([IAC, SB, TTYPE, 1, IAC])):
            with self.subTest(tail=tail), caller_node() as node:
                caller = RawTelnetCaller(node)
                try:
                    caller.to_street_prompt()
                    caller.send(b"1 elm" + tail)
                    time.sleep(0.1)
                    self.assertLess(caller.hang_up(), 1.5)
                    self.assertTrue(caller.door.console_restored())
                finally:
                    caller.close()


CODE_PROMPT = b"Please enter your validation security code : "

# What a terminal sends for the sysop's hot keys, and the PC form of them.
SYSOP_KEYS = [
    b"\x1bj", b"\x1bJ", b"\x1bc", b"\x1bh", b"\x1br",   # Alt-J, Alt-C, Alt-H, Alt-R
    b"\x00$", b"\x00.", b"\x00#", b"\x00\x13",           # NUL and the same scan codes
    b"\x00H", b"\x00P", b"\x1b[A", b"\x1b[B", b"\x1bOA",  # Up and Down
]
# On a Telnet link, the same with protocol in between.
TELNET_WRAPPED = [
    b"\x1b" + bytes([IAC, 241]) + b"j",
    bytes([IAC, SB, TTYPE]) + b"\x1bj" + bytes([IAC, SE]),
    b"\x00" + bytes([IAC, IAC]) + b"$",
]


class CallerSide:
    """The caller's end of one of the link forms, with the door behind it."""

    def __init__(self, form, node):
        self.form = form
        env = {"COMSPEC": marker_shell(node)}
        if form == "stdio":
            # The door's own terminal is the caller's, as a BBS's pty is.
            env["QBR_LINK"] = "stdio"
            self.door = Door(node, env=env)
        else:
            env["QBR_LINK"] = "fd:3" if form == "fd" else "telnet:3"
            self.door = Door(node, link="socket", env=env)

    def send(self, data):
        if self.form == "stdio":
            self.door.send_local(data)
        else:
            self.door.send_remote(data)

    def output(self):
        return self.door.local_output() if self.form == "stdio" else self.door.remote_output()

    def until(self, done, timeout=5):
        """Waits until done(what the caller has seen) holds."""
        deadline = time.monotonic() + timeout
        while not done(self.output()):
            if time.monotonic() > deadline:
                raise AssertionError("not seen in time: %r" % self.output()[-200:])
            time.sleep(0.02)

    def past_the_instructions(self):
        """Answers N to the instructions question and waits for the menu."""
        self.until(lambda seen: INSTRUCTIONS in seen)
        self.send(b"n")
        self.back_at_the_menu()

    def back_at_the_menu(self, timeout=5):
        """Answers whatever the keys started (help, registration) until the
        menu asks again."""
        deadline = time.monotonic() + timeout
        while not self.output().endswith(PLAIN_MENU):
            if self.output().endswith(CODE_PROMPT):
                self.send(b"\r")
                time.sleep(0.1)
            if time.monotonic() > deadline:
                raise AssertionError("not back at the menu: %r" % self.output()[-200:])
            time.sleep(0.02)

    def settle(self):
        time.sleep(0.15)
        self.back_at_the_menu()


class NoSysopKeysForTheCaller(unittest.TestCase):
    """No byte from the caller's side, on any link form, starts a chat or a
    shell, hangs up, sends the caller back or changes his time: at the menu,
    while the door writes, or in a typed line."""

    def check_form(self, form, keys):
        with caller_node() as node:
            caller = CallerSide(form, node)
            try:
                door = caller.door
                caller.past_the_instructions()
                for key in keys:
                    # At the menu.
                    caller.send(key)
                    caller.settle()
                    # While the door writes the help.
                    caller.send(b"h" + key)
                    caller.settle()
                # In a typed line: all of them in the street, then no to it.
                caller.send(b"e")
                caller.until(lambda seen: seen.endswith(STREET_PROMPT + b"\r\n"))
                caller.send(b"".join(keys) + b"\r")
                time.sleep(0.2)
                caller.send(b"1\r")
                time.sleep(0.2)
                caller.send(b"n\r")
                caller.back_at_the_menu()
                self.assertIsNone(door.proc.poll(), "the door ended: hung up")
                caller.send(b"q")
                self.assertEqual(door.wait(), 0)
                seen = caller.output() + door.local_output()
            finally:
                caller.door.close()
            self.assertFalse(node.exists("SHELL.RAN"), form)
            self.assertNotIn(CHAT_GREETING, seen)
            self.assertNotIn(b"Chat Session", seen)
            self.assertNotIn(RETURN_LINE, seen)
            self.assertNotIn(STATUS_LINE, seen)
            self.assertNotIn(b"Time limit exceeded!", seen)

    def test_socket_handed_over(self):
        self.check_form("fd", SYSOP_KEYS)

    def test_telnet(self):
        self.check_form("telnet", SYSOP_KEYS + TELNET_WRAPPED)

    def test_standard_input_and_output(self):
        self.check_form("stdio", SYSOP_KEYS)

    def test_every_name_of_the_consoles_terminal_is_stdio(self):
        # The door's own terminal named as its link, by descriptor or by
        # device: no sysop keys either.
        def tty_as_fd3():
            fd = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
            os.dup2(fd, 3)
            os.close(fd)

        for value, preexec in (("fd:0", None), ("/dev/tty", None), ("locked:/dev/tty", None),
                               ("fd:3", tty_as_fd3)):
            with self.subTest(link=value):
                self.check_console_as_link(value, preexec)

    def check_console_as_link(self, value, preexec):
        with caller_node() as node:
            with Door(node, env={"QBR_LINK": value, "COMSPEC": marker_shell(node)},
                      preexec=preexec, extra_fds=(3,) if preexec else ()) as door:
                door.expect_local(INSTRUCTIONS)
                door.send_local(b"n")
                door.expect_local(PLAIN_MENU)
                door.send_local(b"\x1bj")
                time.sleep(0.2)
                door.send_local(b"e")
                door.expect_local(STREET_PROMPT + b"\r\n")
                door.send_local(b"\x1bj\x1bc\x03x\r")
                door.expect_local(ZIP_PROMPT)
                door.send_local(b"1\r")
                door.expect_local(CORRECT)
                door.send_local(b"n\r")
                door.expect_local(PLAIN_MENU)
                door.send_local(b"q")
                self.assertEqual(door.wait(), 0)
                self.assertTrue(door.console_restored())
                seen = door.local_output()
            self.assertFalse(node.exists("SHELL.RAN"))
            self.assertNotIn(b"Chat Session", seen)
            # The caller's Ctrl-C is a character there: the bell, no "^C".
            self.assertIn(b"\x07j\x07c\x07x \r\n", seen)


class Door32CommTypes(unittest.TestCase):
    """WWIV writes comm type 0 in DOOR32.SYS for every STDIO door, remote
    callers included: without QBR_LINK that is the caller on the door's
    standard input and output, never local mode with the sysop's keys."""

    def test_comm_type_0_is_the_caller_on_stdio(self):
        with Node({"door32.sys": door32(comm="0"), "DORINFO1.DEF": None,
                   "QBR.CFG": config(unvalidated=10)}) as node:
            with Door(node, args=["door32.sys"], env={"COMSPEC": marker_shell(node)}) as door:
                door.expect_local(INSTRUCTIONS)
                door.send_local(b"\x1bj")
                time.sleep(0.2)
                door.send_local(b"n")
                door.expect_local(PLAIN_MENU)
                door.send_local(b"\x1bj\x1bc")
                time.sleep(0.2)
                door.send_local(b"e")
                door.expect_local(STREET_PROMPT + b"\r\n")
                door.send_local(b"\x1bj1 Elm\r")
                door.expect_local(b"What is your city and state?  ")
                self.assertIsNone(door.proc.poll())
                door.proc.send_signal(signal.SIGHUP)
                self.assertEqual(door.wait(), 0)
                seen = door.local_output()
            self.assertFalse(node.exists("SHELL.RAN"))
            self.assertNotIn(b"Chat Session", seen)
            # The caller's keys were his: a bell for ESC, the letter typed.
            self.assertIn(b"\x07j1 Elm", seen)

    def test_any_other_comm_type_needs_qbr_link(self):
        for comm in ("1", "2"):
            with self.subTest(comm=comm), Node({"DOOR32.SYS": door32(comm=comm), "DORINFO1.DEF": None}) as node:
                with Door(node, args=[node.path], env={"COMSPEC": marker_shell(node)}) as door:
                    self.assertEqual(door.wait(), 1)
                    seen = door.local_output()
                    self.assertTrue(door.console_restored())
                self.assertIn(b"Fossil driver is not loaded.", seen)
                self.assertIn(b"set QBR_LINK", seen)
                self.assertNotIn(INSTRUCTIONS, seen)


class LineEnds(unittest.TestCase):
    """An Enter is CR, CR NUL (a Telnet client's) or CR LF (PuTTY's, and what
    WWIV and MagickaBBS pass on), and a BBS that pumps the bytes one at a
    time hands the door the second byte in a read of its own: it is part of
    the line end, never a key that rings the bell at the next prompt."""

    ENDS = {"CR": b"\r", "CR NUL": b"\r\0", "CR LF": b"\r\n"}
    # Three addresses, each answered No: every line end once before a typed
    # line and once before the menu.
    PASSES = [("CR LF", "CR NUL", "CR"), ("CR", "CR LF", "CR NUL"), ("CR NUL", "CR", "CR LF")]

    def answer(self, caller, text, end, next_prompt, split):
        """Types a line, waiting for its next prompt between the CR and the
        rest of the line end when `split`."""
        shown = caller.output().count(next_prompt)
        if split:
            caller.send(text + end[:1])
            caller.until(lambda seen: seen.count(next_prompt) > shown)
            caller.send(end[1:])
            time.sleep(0.1)
        else:
            caller.send(text + end)
            caller.until(lambda seen: seen.count(next_prompt) > shown)

    def check_form(self, form):
        for split in (False, True):
            with self.subTest(split=split), caller_node() as node:
                caller = CallerSide(form, node)
                try:
                    door = caller.door
                    caller.past_the_instructions()
                    for street_end, zip_end, correct_end in self.PASSES:
                        caller.send(b"e")
                        caller.until(lambda seen: seen.endswith(STREET_PROMPT + b"\r\n"))
                        self.answer(caller, b"1 Elm", self.ENDS[street_end], ZIP_PROMPT, split)
                        self.answer(caller, b"62701", self.ENDS[zip_end], CORRECT, split)
                        self.answer(caller, b"n", self.ENDS[correct_end], PLAIN_MENU, split)
                        caller.back_at_the_menu()
                    caller.send(b"q")
                    self.assertEqual(door.wait(), 0)
                    seen = caller.output()
                finally:
                    caller.door.close()
                after_street = seen[seen.index(STREET_PROMPT):]
                self.assertEqual(after_street.count(ZIP_PROMPT + b"62701 \r\n"), 3)
                self.assertEqual(after_street.count(CORRECT + b"n \r\n"), 3)
                self.assertNotIn(b"\x07", after_street)

    def test_standard_input_and_output(self):
        self.check_form("stdio")

    def test_socket_handed_over(self):
        self.check_form("fd")

    def test_telnet(self):
        self.check_form("telnet")


if __name__ == "__main__":
    qbrtest.main()
