"""Whole-program tests of start-up, the main menu and the exit codes."""

import os
import re
import signal
import subprocess
import unittest

import qbrtest
from qbrtest import Door, Node, dorinfo

STAMPED_ON = re.compile(r"^\d\d-\d\d-\d\d \d\d:\d\d John Smith on\.$")


class ExitCodes(unittest.TestCase):
    def run_door(self, files, env=None):
        with Node(files) as node, Door(node, env=env) as door:
            code = door.wait(10)
            return code, door.local_output(), node.log_lines(), node.exists("QBR.LOG")

    def test_missing_config_is_2_before_the_log(self):
        code, screen, _, has_log = self.run_door({"QBR.CFG": None})
        self.assertEqual(code, 2)
        self.assertIn(b"\x07\x07\x07\x1b[0;1;31;5mQBR.CFG not found!\r\n", screen)
        self.assertFalse(has_log)

    def test_missing_drop_file_is_3_with_an_empty_log(self):
        code, screen, lines, has_log = self.run_door({"DORINFO1.DEF": None})
        self.assertEqual(code, 3)
        self.assertIn(b"\x07DORINFO1.DEF not found!\r\n", screen)
        self.assertTrue(has_log)
        self.assertEqual(lines, [])

    def test_bad_port_line_is_1(self):
        code, screen, lines, _ = self.run_door({"DORINFO1.DEF": dorinfo(port="COM9")})
        self.assertEqual(code, 1)
        self.assertIn(b"FATAL ERROR!  Invalid Comport! Must be 0 - 4!\r\n", screen)
        self.assertEqual(lines, [])

    def test_port_with_nothing_behind_it_is_1(self):
        code, screen, _, _ = self.run_door(
            {"DORINFO1.DEF": dorinfo(port="COM1")}, env={"QBR_COM1": "/nonexistent/tty"})
        self.assertEqual(code, 1)
        self.assertIn(b"\r\n\x04 Fossil driver is not loaded.\r\n", screen)

    def test_lower_case_file_names_are_found(self):
        with Node() as node:
            os.rename(node.file("DORINFO1.DEF"), node.file("dorinfo1.def"))
            os.rename(node.file("QBR.CFG"), node.file("qbr.cfg"))
            with Door(node) as door:
                door.expect_local(b"instructions?  \x1b[0;1;33m")
                # One key at a time: a key typed while the door writes is
                # taken by the output's own keyboard poll.
                door.send_local(b"n")
                door.expect_local(b"uit? \x1b[33m")
                door.send_local(b"q")
                self.assertEqual(door.wait(), 0)
            self.assertTrue(node.exists("QBR.LOG"))


class LocalCall(unittest.TestCase):
    def test_answer_n_then_quit(self):
        with Node({"DORINFO1.DEF": dorinfo(ansi="0")}) as node:
            with Door(node) as door:
                door.expect_local(b"Do you need instructions?  ")
                door.send_local(b"n")
                door.expect_local(b"N\r\n<E>nter Your Address, <R>egister, <H>elp, or <Q>uit?  ")
                door.send_local(b"q")
                door.expect_local(b"Q\r\n")
                self.assertEqual(door.wait(), 0)
                self.assertTrue(door.console_restored())
            lines = node.log_lines()
            self.assertEqual(lines[0], "*" * 58)
            self.assertRegex(lines[1], STAMPED_ON)
            self.assertEqual(len(lines), 2)

    def test_the_title_shows_the_version_that_version_prints(self):
        version = subprocess.run([qbrtest.BINARY, "--version"], capture_output=True,
                                 timeout=10).stdout.decode().split()[1]
        with Node({"DORINFO1.DEF": dorinfo(ansi="0")}) as node, Door(node) as door:
            door.expect_local(b"Do you need instructions?  ")
            door.send_local(b"n")
            door.expect_local(b"uit?  ")
            door.send_local(b"q")
            self.assertEqual(door.wait(), 0)
            title = door.local_output().decode("latin-1").split("\r\n")
        self.assertIn(("\\/ersion " + version).center(80).rstrip(), [line.rstrip() for line in title])

    def test_second_call_appends_a_second_block(self):
        with Node({"DORINFO1.DEF": dorinfo(ansi="0")}) as node:
            for _ in range(2):
                with Door(node) as door:
                    door.expect_local(b"instructions?  ")
                    door.send_local(b"N")
                    door.expect_local(b"uit?  ")
                    door.send_local(b"Q")
                    self.assertEqual(door.wait(), 0)
            lines = node.log_lines()
            self.assertEqual([l == "*" * 58 for l in lines], [True, False, True, False])

    def test_ctrl_c_is_255_and_restores_the_terminal(self):
        with Node() as node, Door(node) as door:
            door.expect_local(b"instructions?  ")
            door.send_local(b"\x03")
            self.assertEqual(door.wait(), 255)
            self.assertIn(b"^C", door.local_output())
            self.assertTrue(door.console_restored())

    def test_sigterm_ends_the_call_like_a_hangup(self):
        with Node({"DORINFO1.DEF": dorinfo(ansi="0")}) as node, Door(node) as door:
            door.expect_local(b"instructions?  ")
            door.send_local(b"N")
            door.expect_local(b"<Q>uit?  ")
            door.proc.send_signal(signal.SIGTERM)
            self.assertEqual(door.wait(2), 0)
            self.assertTrue(door.console_restored())

    def test_keys_from_a_pipe_work(self):
        with Node({"DORINFO1.DEF": dorinfo(ansi="0")}) as node:
            proc = subprocess.Popen([qbrtest.BINARY], cwd=node.path, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE)
            seen = b""
            for prompt, key in ((b"instructions?  ", b"N"), (b"uit?  ", b"Q")):
                while prompt not in seen:
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    self.assertTrue(chunk, seen)
                    seen += chunk
                proc.stdin.write(key)
                proc.stdin.flush()
                seen = b""
            proc.stdin.close()
            self.assertEqual(proc.wait(10), 0)
            self.assertIn(b"Q\r\n", proc.stdout.read())


class BadInput(unittest.TestCase):
    """Files of noise never crash the door: it reads them by the rules or
    ends with one of its exit codes."""

    NOISE = bytes((i * 7919 + 13) % 256 for i in range(4096))
    LONG_LINE = b"7" * (100 * 1024) + b"\r\n"
    NULS = b"1\x000\r\n\x00\r\nCOM0\x00\r\n" * 8
    BIG_NUMBERS = b"99999999\r\n-99999999\r\n$FFFFFF\r\n70000\r\nA1\r\n"

    def run_with(self, name, data):
        with Node({name: data, "DORINFO1.DEF": dorinfo(ansi="0")}
                  if name != "DORINFO1.DEF" else {name: data}) as node:
            with Door(node) as door:
                # Should the door get as far as the menu, leave it.
                if door.await_local(b"instructions?  ", 10):
                    door.send_local(b"N")
                    if door.await_local(b"uit?  "):
                        door.send_local(b"Q")
                code = door.wait(10)
                self.assertTrue(door.console_restored())
                return code

    def test_drop_file_noise(self):
        for data in (self.NOISE, self.LONG_LINE, self.NULS, self.BIG_NUMBERS):
            code = self.run_with("DORINFO1.DEF", data)
            self.assertIn(code, (0, 1), data[:20])

    def test_config_noise(self):
        for data in (self.NOISE, self.LONG_LINE, self.NULS, self.BIG_NUMBERS):
            code = self.run_with("QBR.CFG", data)
            self.assertIn(code, (0, 106), data[:20])


if __name__ == "__main__":
    qbrtest.main()
