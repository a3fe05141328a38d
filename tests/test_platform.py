"""Whole-program tests of the Linux platform: the caller's link forms, the
local screen's character set, signals, and waiting without spinning."""

import os
import signal
import subprocess
import termios
import time
import unittest

import qbrtest
from qbrtest import Clock, Door, Node, dorinfo

HALF_BLOCK_CP437 = b"\xdc"
HALF_BLOCK_UTF8 = "\u2584".encode("utf-8")


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def remote_node(**drop):
    return Node({"DORINFO1.DEF": dorinfo(port="COM1", **drop)})


class CallerLink(unittest.TestCase):
    def test_caller_on_a_socket_answers_and_quits(self):
        with remote_node(ansi="1") as node, Door(node, link="socket", locale="C.UTF-8") as door:
            door.expect_remote(b"instructions?  ")
            door.send_remote(b"n")
            door.expect_remote(b"uit? \x1b[33m")
            door.send_remote(b"q")
            self.assertEqual(door.wait(), 0)
            remote = door.remote_output()
            local = door.local_output()
            # The caller gets code page 437 as it is; the UTF-8 screen shows it.
            self.assertIn(HALF_BLOCK_CP437, remote)
            self.assertNotIn(HALF_BLOCK_CP437, local)
            self.assertIn(HALF_BLOCK_UTF8, local)
            self.assertEqual(local.replace(HALF_BLOCK_UTF8, HALF_BLOCK_CP437)[-len(remote):],
                             remote)

    def test_plain_locale_shows_the_bytes_as_they_are(self):
        with Node() as node, Door(node, locale="C") as door:
            door.expect_local(b"instructions?")
            self.assertIn(HALF_BLOCK_CP437, door.local_output())
            self.assertNotIn(HALF_BLOCK_UTF8, door.local_output())

    def test_hang_up_at_the_menu_ends_within_a_second(self):
        for link in ("socket", "pty"):
            with self.subTest(link=link), remote_node(ansi="0") as node, \
                    Door(node, link=link) as door:
                door.expect_remote(b"instructions?  ")
                door.send_remote(b"N")
                door.expect_remote(b"<Q>uit?  ")
                door.hangup()
                self.assertEqual(door.wait(1.5), 0)
                self.assertTrue(door.console_restored())

    def test_pty_link_gets_the_drop_file_speed(self):
        with remote_node(speed="2400 BAUD,N,8,1") as node, Door(node, link="pty") as door:
            door.expect_remote(b"instructions?  ")
            fd = os.open(door.link_path, os.O_RDWR | os.O_NOCTTY)
            try:
                mode = termios.tcgetattr(fd)
            finally:
                os.close(fd)
            self.assertEqual(mode[5], termios.B2400)  # output speed
            self.assertEqual(mode[3] & (termios.ICANON | termios.ECHO), 0)

    def test_links_that_cannot_be_used_end_with_1(self):
        # fd:3 here is no descriptor the door was given: the door's own
        # files and pipes that may get that number do not count.
        for value in ("telnet:3", "fd:3", "fd:9", "COM1", "/dev/null"):
            with self.subTest(value=value), remote_node() as node, \
                    Door(node, env={"QBR_COM1": value}) as door:
                self.assertEqual(door.wait(), 1)
                self.assertIn(b"\r\n\x04 Fossil driver is not loaded.\r\n", door.local_output())
                self.assertTrue(door.console_restored())


    def test_qbr_link_names_the_link_even_for_a_local_port_line(self):
        # Unusable as QBR_LINK, whatever the port line says: exit 1.
        for value in ("", "fd:9", "ttyS0"):
            with self.subTest(value=value), Node() as node, \
                    Door(node, env={"QBR_LINK": value}) as door:
                self.assertEqual(door.wait(), 1)
                self.assertIn(b"\x04 Fossil driver is not loaded.", door.local_output())
        # Usable: the COM0 call is a remote one over it.
        with Node() as node, Door(node, link="socket", env={"QBR_LINK": "fd:3"}) as door:
            door.expect_remote(b"instructions?  ")
            door.send_remote(b"n")
            door.expect_remote(b"uit? ")
            door.hangup()
            self.assertEqual(door.wait(1.5), 0)


class Signals(unittest.TestCase):
    def test_sighup_ends_the_call_like_a_lost_carrier(self):
        with remote_node(ansi="0") as node, Door(node, link="socket") as door:
            door.expect_remote(b"instructions?  ")
            door.proc.send_signal(signal.SIGHUP)
            self.assertEqual(door.wait(1.5), 0)
            self.assertTrue(door.console_restored())


class ClockSeenToMove(unittest.TestCase):
    """Waits block for up to a second, yet a clock that jumps (midnight, a
    sysop's date change, here a clock shim) is seen within a second."""

    def until_seen(self, door, pattern):
        started = time.monotonic()
        door.expect_local(pattern, timeout=3)
        return time.monotonic() - started

    def test_the_time_limit_at_the_menu_and_in_a_typed_line(self):
        for where in ("menu", "line"):
            with self.subTest(where=where), remote_node(minutes="60") as node, Clock() as clock, \
                    Door(node, link="socket", env=clock.env()) as door:
                door.expect_remote(b"instructions?  ")
                door.send_remote(b"N")
                door.expect_remote(b"<Q>uit?  ")
                if where == "line":
                    door.send_remote(b"E")
                    door.expect_remote(b"STREET address : \r\n")
                time.sleep(0.2)
                clock.jump(61 * 60)
                self.assertLess(self.until_seen(door, b"Time limit exceeded!\r\n"), 1.5)
                self.assertEqual(door.wait(), 0)

    def test_inactivity_in_a_typed_line(self):
        with remote_node() as node, Clock() as clock, \
                Door(node, link="socket", env=clock.env()) as door:
            door.expect_remote(b"instructions?  ")
            door.send_remote(b"N")
            door.expect_remote(b"<Q>uit?  ")
            door.send_remote(b"E")
            door.expect_remote(b"STREET address : \r\n")
            time.sleep(0.2)
            clock.jump(7 * 60)  # past QBR.CFG's 5 minutes
            self.assertLess(self.until_seen(door, b"User inactivity time out!"), 1.5)


class Waiting(unittest.TestCase):
    def test_keyboard_at_its_end_does_not_spin(self):
        with Node({"DORINFO1.DEF": dorinfo(ansi="0")}) as node:
            proc = subprocess.Popen([qbrtest.BINARY], cwd=node.path, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL)
            try:
                time.sleep(0.5)
                before = cpu_seconds(proc.pid)
                time.sleep(2)
                used = cpu_seconds(proc.pid) - before
                self.assertIsNone(proc.poll())
                self.assertLess(used, 0.1)
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(2), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()

    def test_waiting_for_the_caller_does_not_spin(self):
        with remote_node(ansi="0") as node, Door(node, link="socket") as door:
            door.expect_remote(b"instructions?  ")
            before = cpu_seconds(door.proc.pid)
            time.sleep(2)
            self.assertLess(cpu_seconds(door.proc.pid) - before, 0.1)


if __name__ == "__main__":
    qbrtest.main()
