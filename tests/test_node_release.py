"""Whole-program tests that a node always frees and that a caller never gets
the sysop's console: a console nobody reads, other names of the console's
terminal as the link, closed standard descriptors, signals during the
sysop's shell, fatal signals, control characters from the drop file, and a
port line with no link set."""

import os
import pty
import re
import resource
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

import qbrtest
from qbrtest import Door, Node, config, dorinfo, exitinfo


class ClosedStandardDescriptors(unittest.TestCase):
    def test_a_stdio_caller_with_standard_input_closed_ends_at_once(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("QBR_")}
        env["QBR_LINK"] = "stdio"
        with Node() as node:
            started = time.monotonic()
            proc = subprocess.Popen([qbrtest.BINARY], cwd=node.path, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    preexec_fn=lambda: os.close(0))
            try:
                proc.communicate(timeout=3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                self.fail("the door held the node with standard input closed")
            # A caller whose input is /dev/null has hung up.
            self.assertEqual(proc.returncode, 0)
            self.assertLess(time.monotonic() - started, 1.5)


class ControlCharactersFromTheDropFile(unittest.TestCase):
    """A name and city holding control characters: the sysop's screen, QBR.LOG
    and the letter show them as carets; the caller gets the bytes as they
    are and the code is made from them."""

    def enter_address(self, node):
        with Door(node, link="socket") as door:
            door.expect_remote(b"instructions?  ")
            door.send_remote(b"n")
            door.expect_remote(b"uit?  ")
            door.send_remote(b"e")
            door.expect_remote(b"STREET address : \r\n")
            door.send_remote(b"1 main st\r")
            door.expect_remote(b"zipcode?  ")
            door.send_remote(b"62701\r")
            door.expect_remote(b"correct?  ")
            door.send_remote(b"y\r")
            door.expect_remote(b"uit?  ")
            door.send_remote(b"q")
            self.assertEqual(door.wait(), 0)
            return door.local_output(), door.remote_output()

    @staticmethod
    def last_code(node):
        label = "User Given Following Code : "
        return [line.split(label, 1)[1] for line in node.log_lines() if label in line][-1]

    def test_carets_for_the_sysop_bytes_for_the_caller(self):
        drop = {"first": "\x1b[2JEVIL", "city": "SPRING\x07FIELD, IL", "port": "COM1"}
        with Node({"DORINFO1.DEF": dorinfo(**drop)}) as node:
            local, remote = self.enter_address(node)
            shown = b"^[[2Jevil Smith\r\n1 Main St\r\nSpring^Gfield, IL 62701"
            raw = b"\x1b[2Jevil Smith\r\n1 Main St\r\nSpring\x07field, IL 62701"
            self.assertIn(shown, local)
            self.assertNotIn(raw, local)
            self.assertIn(raw, remote)
            log = node.read("QBR.LOG").decode("latin-1")
            letter = node.read("QBRLTRS.TXT").decode("latin-1")
            code = self.last_code(node)
            for text in (log, letter):
                self.assertIn(" ^[[2Jevil Smith\r\n", text)
                self.assertIn(" Spring^Gfield, IL 62701\r\n", text)
                self.assertNotIn("\x1b", text)
                self.assertNotIn("\x07", text)
                self.assertIn(code, text)
            self.assertRegex(log, r"\d\d:\d\d \^\[\[2Jevil Smith on\.\r\n")

            # The code is the raw name's: one for the caret text itself differs.
            node.write("DORINFO1.DEF", dorinfo(**dict(drop, first="^[[2JEVIL")))
            self.enter_address(node)
            self.assertNotEqual(self.last_code(node)[:-1], code[:-1])


class ConsoleNobodyReads(unittest.TestCase):
    """Standard output a pipe or terminal that nobody reads, and a caller on
    telnet:N who asks for the help again and again: the caller is still
    served, and SIGTERM, SIGHUP or his hang-up end the call at once."""

    def call_with_unread_console(self, console):
        if console == "pipe":
            unread, screen = os.pipe()
        else:
            unread, screen = pty.openpty()
        self.addCleanup(os.close, unread)
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        node = plain_node()
        self.addCleanup(node.cleanup)
        env = {k: v for k, v in os.environ.items() if not k.startswith("QBR_")}
        env["QBR_LINK"] = "telnet:%d" % theirs.fileno()
        proc = subprocess.Popen([qbrtest.BINARY], cwd=node.path, env=env,
                                stdin=subprocess.DEVNULL, stdout=screen,
                                stderr=subprocess.DEVNULL, pass_fds=(theirs.fileno(),))
        os.close(screen)
        theirs.close()
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        received = bytearray()
        lock = threading.Lock()

        def read_caller():
            while True:
                try:
                    chunk = ours.recv(65536)
                except OSError:
                    return
                if not chunk:
                    return
                with lock:
                    received.extend(chunk)

        threading.Thread(target=read_caller, daemon=True).start()

        def menus():
            with lock:
                return received.count(MENU)

        ours.sendall(b"n")
        # 150 helps of about 2 KB: far more than a pipe, a terminal and the
        # door's own store for the screen hold.
        for batch in range(15):
            want = menus() + 10
            ours.sendall(b"h" * 10)
            deadline = time.monotonic() + 3
            while menus() < want:
                if time.monotonic() > deadline:
                    return proc, ours, batch
                time.sleep(0.01)
        return proc, ours, 15

    def test_the_call_ends_at_once_whatever_the_console_does(self):
        for console in ("pipe", "terminal"):
            for end in ("SIGTERM", "SIGHUP", "hang-up"):
                with self.subTest(console=console, end=end):
                    proc, caller, batches = self.call_with_unread_console(console)
                    if end == "hang-up":
                        caller.shutdown(socket.SHUT_RDWR)
                    else:
                        proc.send_signal(getattr(signal, end))
                    try:
                        code = proc.wait(1.5)
                    except subprocess.TimeoutExpired:
                        self.fail("the door still runs after %s (%d of 15 batches of "
                                  "helps answered)" % (end, batches))
                    self.assertEqual(code, 0)
                    self.assertEqual(batches, 15, "the caller was held up")


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


MENU = qbrtest.MENU_PROMPT


def plain_node(**drop):
    """A local call without colour, or a remote one with a port given; the
    caller not yet validated."""
    return Node({"DORINFO1.DEF": dorinfo(ansi="0", **drop), "QBR.CFG": config(unvalidated=10),
                 "EXITINFO.BBS": exitinfo(level=10)})


class FatalSignals(unittest.TestCase):
    """Every signal whose default ends the process puts the console back as it
    was, then ends the door by that same signal."""

    SIGNALS = (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGABRT,
               signal.SIGSEGV, signal.SIGRTMIN + 2)

    def test_each_at_the_menu(self):
        # Local mode, and a caller on the door's own terminal (stdio).
        for env in ({}, {"QBR_LINK": "stdio"}):
            for sig in self.SIGNALS:
                with self.subTest(signal=sig, env=env), plain_node() as node, \
                        Door(node, env=env, preexec=no_core_files) as door:
                    door.expect_local(b"instructions?  ")
                    door.send_local(b"n")
                    door.expect_local(MENU)
                    door.proc.send_signal(sig)
                    self.assertEqual(door.wait(2), -sig)
                    self.assertTrue(door.console_restored())

    def test_sigpipe_stays_ignored(self):
        with plain_node() as node, Door(node) as door:
            door.expect_local(b"instructions?  ")
            door.send_local(b"n")
            door.expect_local(MENU)
            door.proc.send_signal(signal.SIGPIPE)
            time.sleep(0.2)
            self.assertIsNone(door.proc.poll())
            door.send_local(b"q")
            self.assertEqual(door.wait(), 0)
            self.assertTrue(door.console_restored())


ALT_J = b"\x1bj"

SLEEPING_SHELL = """#!/bin/sh
%s
echo $$ > SHELL.PID
sleep %d &
echo $! > SLEEP.PID
wait
"""


def gone(pid, timeout=0.5):
    """True once the process has ended (a zombie its parent has yet to reap
    counts as ended)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


class SignalsDuringTheShell(unittest.TestCase):
    """SIGHUP or SIGTERM while the sysop's shell runs hang the shell up (a
    second's grace, then SIGKILL) and end the call; a caller's hang-up lets
    the sysop finish, then the call ends with the shell."""

    def start_shell(self, node, seconds, trap="", **door_args):
        script = node.file("shell.sh")
        with open(script, "w") as f:
            f.write(SLEEPING_SHELL % (trap, seconds))
        os.chmod(script, 0o755)
        door = Door(node, env={"COMSPEC": script}, **door_args)
        self.addCleanup(door.close)
        door.expect_local(b"instructions?  ")
        door.send_local(b"n")
        door.expect_local(MENU)
        # The sysop's keys act in a typed line.
        door.send_local(b"e")
        door.expect_local(b"STREET address : \r\n")
        door.send_local(ALT_J)
        deadline = time.monotonic() + 5
        while not (node.exists("SLEEP.PID") and node.read("SLEEP.PID").strip()):
            self.assertLess(time.monotonic(), deadline, "the shell never started")
            time.sleep(0.02)
        return door, [int(node.read(name)) for name in ("SHELL.PID", "SLEEP.PID")]

    def test_a_signal_ends_the_shell_and_the_call(self):
        # The second shell ignores SIGHUP, and so does its sleep: SIGKILL.
        for sig, trap in ((signal.SIGTERM, ""), (signal.SIGHUP, ""),
                          (signal.SIGTERM, "trap '' HUP")):
            with self.subTest(signal=sig, trap=trap), plain_node() as node:
                door, pids = self.start_shell(node, 30, trap)
                started = time.monotonic()
                door.proc.send_signal(sig)
                self.assertEqual(door.wait(2), 0)
                self.assertLess(time.monotonic() - started, 2)
                for pid in pids:
                    self.assertTrue(gone(pid), "process %d still runs" % pid)
                self.assertTrue(door.console_restored())
                door.close()

    def test_a_hang_up_ends_the_call_when_the_shell_ends(self):
        with plain_node(port="COM1") as node:
            door, pids = self.start_shell(node, 2, link="socket")
            door.hangup()
            time.sleep(0.5)
            # The sysop's shell goes on; the call ends with it.
            self.assertFalse(gone(pids[0], 0))
            self.assertEqual(door.wait(3), 0)
            self.assertTrue(gone(pids[1]))
            self.assertTrue(door.console_restored())


STRACE = shutil.which("strace")


class PortLineWithNoLinkSet(unittest.TestCase):
    """COM1 to COM4 with neither QBR_LINK nor that port's QBR_COMn: no device
    is guessed, the link is unusable and the sysop is told what to set."""

    @unittest.skipUnless(STRACE, "strace is not installed")
    def test_no_device_is_opened(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("QBR_")}
        # Another port's variable is no link for this one.
        env["QBR_COM3"] = "/dev/null"
        for n in (1, 2, 4):
            with self.subTest(port=n), Node({"DORINFO1.DEF": dorinfo(port="COM%d" % n)}) as node:
                trace = os.path.join(node.path, "trace")
                proc = subprocess.run(
                    [STRACE, "-f", "-qq", "-e", "trace=open,openat", "-o", trace, qbrtest.BINARY],
                    cwd=node.path, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL, timeout=10)
                self.assertEqual(proc.returncode, 1)
                self.assertIn(b"\r\n\x04 Fossil driver is not loaded.\r\n", proc.stdout)
                self.assertIn(b"QBR_LINK=stdio", proc.stdout)
                self.assertIn(b"QBR_COM%d" % n, proc.stdout)
                with open(trace) as f:
                    opened = re.findall(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]*)"', f.read())
                self.assertTrue(opened)
                self.assertEqual([p for p in opened if p.startswith("/dev/")], [], opened)
                # The log is opened before the drop file is read; the call never starts.
                self.assertNotIn(b"on.", node.read("QBR.LOG"))


if __name__ == "__main__":
    qbrtest.main()
