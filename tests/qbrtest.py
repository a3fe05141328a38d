"""Runs the real door binary in a scratch node directory, with its local
console on a pseudo-terminal and, when asked, its caller on a socket or a
second pseudo-terminal. Shared by the whole-program tests."""

import errno
import fcntl
import hashlib
import hmac
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import tty
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.environ.get("QBR_BINARY") or os.path.join(ROOT, "build", "qbr")
EXAMPLE_NODE = os.path.join(ROOT, "examples", "node")
CLOCK_SHIM = os.environ.get("QBR_CLOCK_SHIM") or os.path.join(ROOT, "build", "libclock_shim.so")

ESC = b"\x1b"


def crlf(lines):
    """DOS text: every line ended by CR LF."""
    return b"".join(
        (line.encode("latin-1") if isinstance(line, str) else line) + b"\r\n"
        for line in lines
    )


def dorinfo(first="JOHN", last="SMITH", port="COM0", speed="2400 BAUD,N,8,1",
            city="SPRINGFIELD, IL", ansi="0", minutes="60", sysop="SYSOP"):
    """A drop file as a BBS writes it."""
    return crlf(["QUIBREL TEST BBS", sysop, "OPERATOR", port, speed, " 0",
                 first, last, city, ansi, "10", minutes])


def door32(comm="0", handle="4", real_name="Jane Q Doe", alias="TEST CALLER", level="10",
           minutes="540", emulation="0", node="1", number="2"):
    """A DOOR32.SYS as WWIV writes it for a remote caller on a STDIO door."""
    return crlf([comm, handle, "38400", "WWIV 5.9.0", number, real_name, alias, level, minutes,
                 emulation, node])


def config(unvalidated=10, validated=20, shift=3, inactivity=5, flag="A1",
           address=("Quibrel Test BBS", "Attn: Sysop", "123 Main Street",
                    "Springfield, IL 62701")):
    return crlf([str(unvalidated), str(validated), str(shift), str(inactivity), flag]
                + list(address))


def exitinfo(level=10, flags=(0x01, 0x00, 0x00, 0x00), used=0, left=0, size=453):
    """An exit-information record whose host bytes are a recognisable pattern."""
    data = bytearray((i * 7 + 3) & 0xFF for i in range(size))
    data[361:365] = bytes(flags)
    data[373:375] = struct.pack("<h", level)
    data[387:389] = struct.pack("<H", used & 0xFFFF)
    data[435:437] = struct.pack("<H", left & 0xFFFF)
    return bytes(data)


# A door key for tests that need to know the codes: the bytes 1 to 32.
TEST_KEY = bytes(range(1, 33))
KEYED_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ"


def _bytes(text):
    return text.encode("latin-1") if isinstance(text, str) else text


def code_name(name):
    """The name as the older codes were made from it: a to z upper-cased,
    blanks removed."""
    return bytes(c - 32 if 97 <= c <= 122 else c for c in _bytes(name) if c != 32)


def account_text(text):
    """A name or alias as an account's code takes it: a to z upper-cased,
    each run of blanks one blank, none at either end."""
    words = _bytes(text).split(b" ")
    return b" ".join(bytes(c - 32 if 97 <= c <= 122 else c for c in w) for w in words if w)


def _letters(message, key):
    """HMAC-SHA256 of the message under the key, its first 8 bytes
    big-endian in base 24, lowest digit first."""
    value = int.from_bytes(hmac.new(key, message, hashlib.sha256).digest()[:8], "big")
    letters = ""
    for _ in range(10):
        letters += KEYED_ALPHABET[value % 24]
        value //= 24
    return letters


def account_code(name, key=TEST_KEY, number=None, alias=None):
    """An account's code, 10 letters, made here apart from the door: with a
    user number (DOOR32.SYS) the number, alias and real name, else a DORINFO
    file's first and last name lines joined by a blank, each after its
    length in two bytes."""
    field = lambda t: len(t).to_bytes(2, "big") + t
    if number is None:
        message = b"QBR ACCOUNT DORINFO" + field(account_text(name))
    else:
        message = (b"QBR ACCOUNT DOOR32" + field(account_text(number))
                   + field(account_text(alias)) + field(account_text(name)))
    return _letters(message, key)


def name_code(name, key=TEST_KEY):
    """The older keyed code, from the name alone, that letters mailed before
    codes named the account carry."""
    return _letters(code_name(name), key)


def legacy_code(name, shift):
    """The old derivation's code less its last character, as its public
    source made it from the name and QBR.CFG's code shift alone."""
    substitute = b"QMZDKWRAHYTCXJOEVLNUGBSFIP"
    out = bytearray()
    for i, c in enumerate(code_name(name), 1):
        if 65 <= c <= 90:
            c = substitute[c - 65]
        out.append((c + i - shift) & 0xFF)
    return bytes(out)


class Node:
    """A scratch copy of the example node directory; `files` overrides or,
    with None, removes entries."""

    def __init__(self, files=None):
        self.path = tempfile.mkdtemp(prefix="qbr-node-")
        for name in os.listdir(EXAMPLE_NODE):
            shutil.copy(os.path.join(EXAMPLE_NODE, name), self.path)
        for name, data in (files or {}).items():
            if data is None:
                self.remove(name)
            else:
                self.write(name, data)

    def file(self, name):
        return os.path.join(self.path, name)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.file(name))

    def write(self, name, data):
        """A new file is the owner's alone, as the door makes its own (it
        refuses a QBR.KEY that others may read); one there keeps its mode."""
        fd = os.open(self.file(name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(data)

    def remove(self, name):
        p = self.file(name)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        elif os.path.lexists(p):
            os.unlink(p)

    def log_lines(self):
        if not self.exists("QBR.LOG"):
            return []
        return self.read("QBR.LOG").decode("latin-1").split("\r\n")[:-1]

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


def null_modem(test):
    """A null-modem cable that socat makes of two linked pseudo-terminals,
    taken down when `test` ends: the paths of its two ends, (modem, terminal)."""
    cable = tempfile.mkdtemp(prefix="qbr-cable-")
    test.addCleanup(shutil.rmtree, cable, True)
    modem, terminal = os.path.join(cable, "modem"), os.path.join(cable, "terminal")
    link = subprocess.Popen(
        [shutil.which("socat"), "PTY,link=%s,raw,echo=0" % modem,
         "PTY,link=%s,raw,echo=0" % terminal],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: (link.kill(), link.wait()))
    deadline = time.monotonic() + 5
    while not (os.path.exists(modem) and os.path.exists(terminal)):
        test.assertLess(time.monotonic(), deadline, "socat made no cable")
        time.sleep(0.05)
    return modem, terminal


class Clock:
    """The door's wall clock, moved by the shim the door is started with:
    Door(node, env=clock.env())."""

    def __init__(self):
        fd, self.path = tempfile.mkstemp(prefix="qbr-clock-")
        os.write(fd, struct.pack("<q", 0))
        os.close(fd)

    def env(self):
        return {"LD_PRELOAD": CLOCK_SHIM, "QBR_CLOCK_FILE": self.path}

    def jump(self, seconds):
        """Moves the clock on by `seconds` from where the door started."""
        with open(self.path, "r+b") as f:
            f.write(struct.pack("<q", seconds))

    def at_a_minute_start(self):
        """Sets the door's clock to one second past a whole minute, so that
        the minutes a short test sees counted never move under it."""
        self.jump(1 - int(time.time()) % 60)

    def cleanup(self):
        os.unlink(self.path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


class _Pump(threading.Thread):
    """Collects everything readable from a descriptor until it ends."""

    def __init__(self, read):
        super().__init__(daemon=True)
        self._read = read
        self.data = bytearray()
        self.cond = threading.Condition()
        self.ended = False
        self.start()

    def run(self):
        while True:
            try:
                chunk = self._read()
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.ended = True
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def expect(self, pattern, timeout, start=0):
        """Waits until `pattern` appears after offset `start`; returns the
        offset just past it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                at = self.data.find(pattern, start)
                if at >= 0:
                    return at + len(pattern)
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    raise AssertionError(
                        "%r not seen; got %r" % (pattern, bytes(self.data[start:])))
                self.cond.wait(left)

    def snapshot(self):
        with self.cond:
            return bytes(self.data)


class Door:
    """The door running on a pseudo-terminal console.

    link: None for local use; "socket" puts the caller on a socketpair end
    inherited as fd 3 (QBR_COM1=fd:3); "pty" puts the caller on a second
    pseudo-terminal whose slave path QBR_COM1 names. args: the command line
    after the program's name; cwd: where it runs (the node's directory
    unless given); preexec: run in the child just before the door starts,
    e.g. to set a resource limit; extra_fds: descriptors that preexec puts
    in place for the door to inherit (each must be open in the test too)."""

    def __init__(self, node, link=None, env=None, locale="C", rows=25, cols=80, args=(),
                 cwd=None, preexec=None, socket_buffer=None, given_socket=None, extra_fds=()):
        self.node = node
        # Cleared while the test plays a caller who has stopped reading.
        self._remote_reading = threading.Event()
        self._remote_reading.set()
        self.caller = None
        self._caller_master = None
        self.remote = None
        self.link_path = None  # the caller's pseudo-terminal, for link="pty"
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.console_master = master
        self.console_slave = slave
        self.console_mode = termios.tcgetattr(slave)
        child_env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "QBR_"))}
        child_env.update({"LANG": locale, "TERM": "xterm"})
        pass_fds = tuple(extra_fds)
        if link == "socket":
            ours, theirs = socket.socketpair()
            if socket_buffer:
                # Small buffers, so a caller who stops reading soon holds the door up.
                theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, socket_buffer)
                ours.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, socket_buffer)
            os.set_inheritable(theirs.fileno(), True)
            self.caller = ours
            self._their_socket = theirs
            child_env["QBR_COM1"] = "fd:3"
            pass_fds = (3,)
        elif given_socket is not None:
            # A connection the test accepted, handed over as a BBS does.
            self._their_socket = given_socket
            pass_fds = (3,)
        elif link == "pty":
            cmaster, cslave = pty.openpty()
            tty.setraw(cmaster)
            self._caller_master = cmaster
            child_env["QBR_COM1"] = os.ttyname(cslave)
            self.link_path = os.ttyname(cslave)
            os.close(cslave)
        child_env.update(env or {})

        def child_setup():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if link == "socket" or given_socket is not None:
                os.dup2(self._their_socket.fileno(), 3)
            if preexec is not None:
                preexec()

        self.proc = subprocess.Popen(
            [BINARY] + list(args), cwd=cwd or node.path, env=child_env, stdin=slave, stdout=slave,
            stderr=slave, preexec_fn=child_setup, pass_fds=pass_fds, close_fds=True)
        if link == "socket" or given_socket is not None:
            self._their_socket.close()
        self.local = _Pump(lambda: os.read(master, 65536))
        if self.caller is not None:
            self.remote = _Pump(self._read_caller_socket)
        elif self._caller_master is not None:
            self._caller_hangup = threading.Event()
            self.remote = _Pump(self._read_caller_pty)
        self._local_at = 0
        self._remote_at = 0

    def _read_caller_socket(self):
        """One chunk from the caller's socket, once the caller reads again."""
        while True:
            caller = self.caller
            if caller is None:
                return b""
            if not self._remote_reading.is_set():
                time.sleep(0.01)
                continue
            try:
                if select.select([caller], [], [], 0.05)[0] and self._remote_reading.is_set():
                    return caller.recv(65536)
            except (OSError, ValueError):  # closed by hangup()
                return b""

    def stop_reading_remote(self):
        """The caller stops reading: what the door sends stays in the link."""
        self._remote_reading.clear()
        time.sleep(0.1)  # a read under way ends

    def resume_reading_remote(self):
        self._remote_reading.set()

    def _read_caller_pty(self):
        """One chunk from the caller's pseudo-terminal. It never blocks for
        long: a read blocked in another thread would keep the master open
        after hangup() closed it, and the door would never see the hang-up."""
        cm = self._caller_master
        while not self._caller_hangup.is_set():
            if not select.select([cm], [], [], 0.05)[0]:
                continue
            try:
                return os.read(cm, 65536)
            except OSError as e:
                # EIO: no slave is open, before the door opens it or after it
                # has ended.
                if e.errno != errno.EIO or self.proc.poll() is not None:
                    return b""
                time.sleep(0.02)
        return b""

    def _close_caller_pty(self):
        self._caller_hangup.set()
        self.remote.join(2)
        os.close(self._caller_master)
        self._caller_master = None

    # --- keys -------------------------------------------------------------
    def send_local(self, data):
        os.write(self.console_master, data)

    def send_remote(self, data):
        if self.caller is not None:
            self.caller.sendall(data)
        else:
            os.write(self._caller_master, data)

    # --- screens ----------------------------------------------------------
    def expect_local(self, pattern, timeout=5):
        """Waits for `pattern` on the local screen after the last match."""
        self._local_at = self.local.expect(pattern, timeout, self._local_at)

    def expect_remote(self, pattern, timeout=5):
        self._remote_at = self.remote.expect(pattern, timeout, self._remote_at)

    def await_local(self, pattern, timeout=5):
        """True once `pattern` shows after the last match, False when the
        door ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                self.expect_local(pattern, 0.05)
                return True
            except AssertionError:
                if self.proc.poll() is not None:
                    time.sleep(0.05)
                    try:
                        self.expect_local(pattern, 0.05)
                        return True
                    except AssertionError:
                        return False
        raise AssertionError("neither %r nor an exit; screen %r"
                             % (pattern, self.local_output()[-400:]))

    def local_output(self):
        return self.local.snapshot()

    def remote_output(self):
        return self.remote.snapshot() if self.remote else b""

    # --- the call's end ---------------------------------------------------
    def hangup(self):
        """The caller's side goes away."""
        if self.caller is not None:
            self.caller.shutdown(socket.SHUT_RDWR)
            self.caller.close()
            self.caller = None
        elif self._caller_master is not None:
            self._close_caller_pty()

    def wait(self, timeout=5):
        """The exit code; fails the test if the door is still running."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("door still running after %ss; screen %r"
                                 % (timeout, self.local_output()[-400:]))
        # Let the pump take what was written before the exit.
        time.sleep(0.05)
        return code

    def console_restored(self):
        return termios.tcgetattr(self.console_slave) == self.console_mode

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # The pump must have ended before its descriptor is closed: a read
        # after the close could take the next test's new pty of that number.
        try:
            os.close(self.console_slave)
        except OSError:
            pass
        self.local.join(2)
        try:
            os.close(self.console_master)
        except OSError:
            pass
        if self.caller is not None:
            self.caller.close()
        if self._caller_master is not None:
            self._close_caller_pty()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


MENU_PROMPT = b"<E>nter Your Address, <R>egister, <H>elp, or <Q>uit?  "


def hold_up_with_helps(door):
    """At the plain menu, with door.stop_reading_remote() called: the caller
    asks for the help again and again without reading, until the door is
    held up in the middle of one. Returns how many he asked for."""
    for asked in range(1, 200):
        shown = door.local_output().count(MENU_PROMPT)
        door.send_remote(b"H")
        deadline = time.monotonic() + 0.5
        while door.local_output().count(MENU_PROMPT) == shown:
            if time.monotonic() > deadline:
                return asked
            time.sleep(0.01)
    raise AssertionError("the door was never held up")


class PtyProgram:
    """A program on a pseudo-terminal of its own (a telnet client, picocom),
    its screen collected and drawn with pyte when asked. env_only: the
    program gets env and nothing else, as from a BBS that replaces the
    environment. raw: both ends raw (no echo, line editing or output
    processing), as Envy opens one. stderr: where its errors go instead of
    the screen."""

    def __init__(self, argv, env=None, cwd=None, rows=25, cols=80, env_only=False, raw=False,
                 stderr=None):
        self.rows, self.cols = rows, cols
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        if raw:
            tty.setraw(master)
            tty.setraw(slave)
        self.master = master
        child_env = {} if env_only else dict(os.environ, TERM="ansi", LANG="C")
        child_env.update(env or {})

        def child_setup():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, env=child_env, cwd=cwd, stdin=slave, stdout=slave,
                                     stderr=slave if stderr is None else stderr,
                                     preexec_fn=child_setup, close_fds=True)
        os.close(slave)
        self.output = _Pump(lambda: os.read(master, 65536))
        self._at = 0

    def send(self, data):
        os.write(self.master, data)

    def expect(self, pattern, timeout=5):
        self._at = self.output.expect(pattern, timeout, self._at)

    def screen(self):
        """The screen as a PC terminal draws it (code page 437), one string
        per row."""
        import pyte
        screen = pyte.Screen(self.cols, self.rows)
        stream = pyte.Stream(screen)
        stream.feed(self.output.snapshot().decode("cp437"))
        return screen.display

    def wait(self, timeout=5):
        return self.proc.wait(timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # As for the door's console: the pump ends (EIO, no slave left)
        # before the master's number can be reused.
        self.output.join(2)
        try:
            os.close(self.master)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_qbr(args, cwd="/", **kwargs):
    """One of the sysop's commands (qbr --report, --forget...), run to its
    end with no standard input, its output and errors captured."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("capture_output", "stdout" not in kwargs)
    return subprocess.run([BINARY] + list(args), cwd=cwd, timeout=60, **kwargs)


def main():
    unittest.main(verbosity=2)
