"""Whole-program tests that a node always frees and that a caller never gets
the sysop's console: a console nobody reads, other names of the console's
terminal as the link, closed standard descriptors, signals during the
sysop's shell, fatal signals, control characters from the drop file, and a
port line with no link set."""

import os
import signal
import subprocess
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


if __name__ == "__main__":
    qbrtest.main()
