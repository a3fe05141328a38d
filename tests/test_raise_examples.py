"""The raise programs in examples/raise/, each run as the door runs it (the
caller's facts in its environment only) against a stand-in for the BBS's own
tool that records its arguments and directory. The real ENiGMA½ and WWIV
cannot run here."""

import os
import shutil
import subprocess
import tempfile
import unittest

import qbrtest

EXAMPLES = os.path.join(qbrtest.ROOT, "examples", "raise")

# Records where it ran and its arguments, one a line.
STAND_IN = """#!/bin/sh
{ pwd; printf '%s\\n' "$@"; } > "$(dirname "$0")/called"
"""


class RaiseExample(unittest.TestCase):
    script = None
    tool = None
    setting = None  # the settings line naming the BBS's directory

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="qbr-raise-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.bbs = os.path.join(self.top, "bbs dir")
        os.mkdir(self.bbs)
        with open(os.path.join(self.bbs, self.tool), "w") as f:
            f.write(STAND_IN)
        os.chmod(os.path.join(self.bbs, self.tool), 0o755)
        # The script as a sysop installs it: its settings edited, nothing else.
        with open(os.path.join(EXAMPLES, self.script)) as f:
            text = f.read()
        self.assertIn(self.setting + "\n", text)
        self.program = os.path.join(self.top, self.script)
        with open(self.program, "w") as f:
            f.write(text.replace(self.setting + "\n",
                                 self.setting.split("=")[0] + "='%s'\n" % self.bbs))
        os.chmod(self.program, 0o755)

    def run_script(self, **facts):
        env = {"PATH": "/usr/bin:/bin"}
        env.update(facts)
        return subprocess.run([self.program], env=env, cwd=self.top, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=10)

    def called(self):
        path = os.path.join(self.bbs, "called")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read().split("\n")[:-1]


class EnigmaRaise(RaiseExample):
    script, tool, setting = "enigma-raise", "oputil.js", "ENIGMA_DIR=/opt/enigma-bbs"

    def test_adds_the_alias_to_the_group_from_enigmas_directory(self):
        r = self.run_script(QBR_ALIAS="carl", QBR_USER_NUMBER="7", QBR_NEW_LEVEL="40")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.called(), [self.bbs, "user", "group", "carl", "+validated"])

    def test_a_name_is_one_argument_whatever_it_holds(self):
        name = "Carl; rm -rf ~ $(id) `id` *"
        r = self.run_script(QBR_ALIAS=name)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.called(), [self.bbs, "user", "group", name, "+validated"])

    def test_refuses_what_oputil_could_take_for_an_option_or_nothing(self):
        for facts in ({}, {"QBR_ALIAS": ""}, {"QBR_ALIAS": "-carl"}, {"QBR_ALIAS": "--help"}):
            with self.subTest(facts=facts):
                r = self.run_script(**facts)
                self.assertNotEqual(r.returncode, 0)
                self.assertIsNone(self.called())


class WwivRaise(RaiseExample):
    script, tool, setting = "wwiv-raise", "wwivutil", "WWIV_DIR=/home/wwiv"

    def test_applies_the_preset_to_the_user_number_from_the_bbs_directory(self):
        r = self.run_script(QBR_USER_NUMBER="2", QBR_ALIAS="TEST CALLER")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.called(), [self.bbs, "users", "asv", "--user=2", "--asv=1"])

    def test_refuses_anything_but_a_number(self):
        for number in (None, "", "2 --asv=9", "-1", "2;id", "$(id)"):
            with self.subTest(number=number):
                facts = {} if number is None else {"QBR_USER_NUMBER": number}
                r = self.run_script(**facts)
                self.assertNotEqual(r.returncode, 0)
                self.assertIsNone(self.called())

    def test_a_failing_tool_fails_the_raise(self):
        with open(os.path.join(self.bbs, self.tool), "w") as f:
            f.write("#!/bin/sh\necho 'no such user' >&2\nexit 1\n")
        r = self.run_script(QBR_USER_NUMBER="2")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"no such user", r.stderr)


if __name__ == "__main__":
    qbrtest.main()
