"""Whole-program tests of faults a sysop meets with the door's files: huge
text files, locks held by others, file-size limits, odd entries in place of
the door's files, and failed appends."""

import hashlib
import os
import resource
import signal
import socket
import stat
import subprocess
import sys
import termios
import time
import unittest

import qbrtest
import test_validation as tv
from qbrtest import Door, Node, config, dorinfo, exitinfo

GIB = 1 << 30
MEMORY_LIMIT = 200 << 20


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


class HugeTextFiles(unittest.TestCase):
    """The text files the door reads are read only as far as it needs, and a
    line longer than any such file has is refused, not read through."""

    def call(self, node, preexec):
        """A call to its end within the harness's usual time-outs."""
        with Door(node, preexec=preexec) as door:
            door.expect_local(b"Do you need instructions?  ", 5)
            door.send_local(b"N")
            door.expect_local(b"uit?  ")
            door.send_local(b"Q")
            self.assertEqual(door.wait(5), 0)
            self.assertTrue(door.console_restored())
        return node.log_lines()

    def test_sparse_config_of_3_gib(self):
        for preexec in (None, limit_memory):
            with self.subTest(memory_limit=preexec is not None), \
                    Node({"DORINFO1.DEF": dorinfo(ansi="0")}) as node:
                node.write("QBR.CFG", config())
                os.truncate(node.file("QBR.CFG"), 3 * GIB)
                lines = self.call(node, preexec)
                self.assertRegex(lines[-1], r" John Smith on\.$")

    def test_a_first_line_of_1_gib_is_no_such_file(self):
        # A line far longer than any of these files has is refused where its
        # bound is passed, naming the file, and the rest is never read.
        cases = [("DORINFO1.DEF", b"QUIBREL", dorinfo(ansi="0").split(b"\r\n", 1)[1]),
                 ("QBR.CFG", b"10", config().split(b"\r\n", 1)[1])]
        for name, start, rest in cases:
            for preexec in (None, limit_memory):
                with self.subTest(file=name, memory_limit=preexec is not None), Node() as node:
                    with open(node.file(name), "wb") as f:
                        f.write(start)
                        f.seek(GIB)  # a hole: NULs, all of line 1
                        f.write(b"\r\n" + rest)
                    with Door(node, preexec=preexec) as door:
                        self.assertEqual(door.wait(10), 100, door.local_output()[-300:])
                        self.assertIn(b"Runtime error 100: Disk read error: " + name.encode()
                                      + b" has a line of more than 1048576 bytes, which no such"
                                      b" file has.\r\n", door.local_output())
                        self.assertNotIn(b"instructions", door.local_output())
                        self.assertTrue(door.console_restored())


# Holds a shared fcntl lock on a file, as any user who may read it can,
# until its standard input closes.
LOCKER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.lockf(fd, fcntl.LOCK_SH)
print("locked", flush=True)
sys.stdin.read()
"""


class LockHeldByAnother(unittest.TestCase):
    LOG = b"01-01-91 00:00 an earlier call\r\n"

    def setUp(self):
        self.node = Node({"DORINFO1.DEF": dorinfo(ansi="0"), "QBR.LOG": self.LOG})
        self.addCleanup(self.node.cleanup)
        self.locker = subprocess.Popen([sys.executable, "-c", LOCKER, self.node.file("QBR.LOG")],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.locker.wait)
        self.addCleanup(self.locker.stdin.close)
        self.addCleanup(self.locker.stdout.close)
        self.assertEqual(self.locker.stdout.readline(), b"locked\n")

    def ends_with_error_5(self, door, within):
        code = door.wait(within)
        self.assertEqual(code, 5, door.local_output())
        self.assertIn(b"Runtime error 5: File access denied.\r\n", door.local_output())
        self.assertNotIn(b"instructions", door.local_output())
        self.assertTrue(door.console_restored())
        self.assertEqual(self.node.read("QBR.LOG"), self.LOG)

    def test_the_wait_for_the_log_is_bounded(self):
        with Door(self.node) as door:
            self.ends_with_error_5(door, 10)

    def test_sigterm_ends_the_wait(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig), Door(self.node) as door:
                # The console in raw mode: start-up is under way, and the
                # log's lock is what it waits for.
                deadline = time.monotonic() + 5
                while door.console_restored() and time.monotonic() < deadline:
                    time.sleep(0.02)
                time.sleep(0.5)
                self.assertIsNone(door.proc.poll())
                door.proc.send_signal(sig)
                self.ends_with_error_5(door, 2)


class FileSizeLimit(unittest.TestCase):
    def test_a_log_line_beyond_the_limit_is_error_101(self):
        log = b"01-01-91 00:00 an earlier call\r\n"

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(log), len(log)))

        with Node({"DORINFO1.DEF": dorinfo(ansi="0"), "QBR.LOG": log}) as node:
            with Door(node, preexec=limit_file_size) as door:
                # The first log line comes after the title.
                self.assertEqual(door.wait(10), 101, door.local_output())
                self.assertIn(b"Runtime error 101: Disk write error.\r\n", door.local_output())
                self.assertTrue(door.console_restored())
            self.assertEqual(node.read("QBR.LOG"), log)

    def test_failed_letter_leaves_the_letters_file_as_it_was(self):
        # The sysop's notes after an end-of-file mark, in the last 128 bytes.
        earlier = (tv.letter("Mary Jones", "1 Oak", "Springfield, Il 1", "ABC1") * 30
                   + b"\x1a" + b"notes: mail these on Monday!!\r\n")
        limit = len(earlier) + 10  # room for a few bytes of the letter only

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        with Node({"DORINFO1.DEF": dorinfo(ansi="0"), "QBRLTRS.TXT": earlier}) as node:
            c = tv.Call(self, node, preexec=limit_file_size)
            c.enter_address()
            c.ends_with_error(101)
            self.assertEqual(hashlib.sha256(node.read("QBRLTRS.TXT")).hexdigest(),
                             hashlib.sha256(earlier).hexdigest())


class OddFiles(unittest.TestCase):
    """Something other than a regular file in place of a file the door
    writes is error 5, before anything is written to it."""

    def put(self, node, name, kind):
        path = node.file(name)
        node.remove(name)
        if kind == "fifo":
            os.mkfifo(path)
            # Held open for reading, to see what reaches it and so that a
            # door that writes to it could not block.
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, fd)
            return lambda: self.assertEqual(self.read_fifo(fd), b"")
        if kind == "dangling link":
            target = node.file("elsewhere")
            os.symlink(target, path)
            return lambda: self.assertFalse(os.path.lexists(target))
        if kind == "device":
            os.symlink("/dev/null", path)
            return lambda: None
        if kind == "socket":
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(path)
            self.addCleanup(listener.close)
            return lambda: self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))
        if kind == "write-only":
            with open(path, "wb") as f:
                f.write(b"before\r\n")
            os.chmod(path, 0o200)

            def unchanged():
                os.chmod(path, 0o600)
                self.assertEqual(node.read(name), b"before\r\n")
            return unchanged
        raise ValueError(kind)

    @staticmethod
    def read_fifo(fd):
        try:
            return os.read(fd, 4096)
        except BlockingIOError:  # a writer still has it open, and wrote nothing
            return b""

    # Where each file is first written to: start-up, menu E's letter, menu E's read.
    def reach(self, node, name):
        c = tv.Call(self, node)
        if name in ("QBRLTRS.TXT", "QBR.KEY"):
            c.enter_address()
        elif name == "EXITINFO.BBS":
            c.choose(b"E")
        return c

    def run_case(self, name, kind):
        with self.subTest(file=name, kind=kind), \
                Node({"DORINFO1.DEF": dorinfo(ansi="0"), "EXITINFO.BBS": exitinfo()}) as node:
            nothing_written = self.put(node, name, kind)
            if name == "QBR.LOG":
                with Door(node) as door:
                    self.assertEqual(door.wait(10), 5, door.local_output()[-300:])
                    # Refused, the file named with what is wrong with it.
                    self.assertRegex(door.local_output(),
                                     rb"Runtime error 5: File access denied(\.|: QBR\.LOG "
                                     rb"(is a symbolic link|is not a regular file)\.)\r\n")
                    self.assertTrue(door.console_restored())
            else:
                self.reach(node, name).ends_with_error(5)
            nothing_written()
            self.assertFalse(node.exists("elsewhere"))
            if name == "QBRLTRS.TXT":
                # The block goes first; then the log says no letter was written.
                lines = node.log_lines()
                self.assertEqual(len(lines), 8)
                self.assertRegex(lines[7], r" No letter written to QBRLTRS\.TXT, error 5!$")
            if name == "QBR.KEY":
                # No code without the key, and no new key over the odd file.
                self.assertEqual(len(node.log_lines()), 2)
                self.assertFalse(node.exists("QBRLTRS.TXT"))

    def test_table(self):
        for name in ("QBR.LOG", "QBRLTRS.TXT", "EXITINFO.BBS", "QBR.KEY"):
            for kind in ("fifo", "dangling link", "device", "socket"):
                self.run_case(name, kind)

    def test_files_the_door_reads_are_regular_files_too(self):
        # A FIFO nobody writes to would hold the door in its open; a device
        # would feed it without end.
        for name in ("QBR.CFG", "DORINFO1.DEF"):
            for kind in ("fifo", "endless device"):
                with self.subTest(file=name, kind=kind), Node() as node:
                    node.remove(name)
                    if kind == "fifo":
                        os.mkfifo(node.file(name))
                    else:
                        os.symlink("/dev/zero", node.file(name))
                    with Door(node) as door:
                        self.assertEqual(door.wait(5), 5, door.local_output()[-300:])
                        self.assertIn(b"Runtime error 5", door.local_output())
                        self.assertTrue(door.console_restored())

    @unittest.skipIf(os.geteuid() == 0, "root reads write-only files")
    def test_write_only_files(self):
        for name in ("QBR.LOG", "QBRLTRS.TXT"):
            self.run_case(name, "write-only")

if __name__ == "__main__":
    qbrtest.main()
