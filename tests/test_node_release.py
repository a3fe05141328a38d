"""Whole-program tests that a node always frees and that a caller never gets
the sysop's console: a console nobody reads, other names of the console's
terminal as the link, closed standard descriptors, signals during the
sysop's shell, fatal signals, control characters from the drop file, and a
port line with no link set."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import qbrtest
from qbrtest import Door, Node, dorinfo


class ClosedStandardDescriptors(unittest.TestCase):
    def test_a_stdio_caller_with_standard_input_closed_ends_at_once(self):
        with Node() as node:
            proc = subprocess.Popen(
                [qbrtest.BINARY], cwd=node.path, env=dict(os.environ, QBR_LINK="stdio"),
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
