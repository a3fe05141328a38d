"""Whole-program tests of faults a sysop meets with the door's files: huge
text files, locks held by others, file-size limits, odd entries in place of
the door's files, and failed appends."""

import os
import resource
import unittest

import qbrtest
from qbrtest import Door, Node, config, dorinfo

GIB = 1 << 30
MEMORY_LIMIT = 200 << 20


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


class HugeTextFiles(unittest.TestCase):
    """The text files the door reads are read only as far as it needs, and a
    long line is read through without being held."""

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

    def test_drop_file_with_a_first_line_of_1_gib(self):
        rest = dorinfo(first="MARY", last="JONES", ansi="0").split(b"\r\n", 1)[1]
        for preexec in (None, limit_memory):
            with self.subTest(memory_limit=preexec is not None), Node() as node:
                with open(node.file("DORINFO1.DEF"), "wb") as f:
                    f.write(b"QUIBREL")
                    f.seek(GIB)  # a hole: NULs, all of line 1
                    f.write(b"\r\n" + rest)
                lines = self.call(node, preexec)
                self.assertRegex(lines[-1], r" Mary Jones on\.$")


if __name__ == "__main__":
    qbrtest.main()
