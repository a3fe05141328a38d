"""The raise programs in examples/raise/, each run as the door runs it (the
caller's facts in its environment only, its settings edited as a sysop edits
them) against stand-ins for the BBS's own tool: one that works, keeps the
BBS's users in a file and records every call; one that says it worked and
changes nothing; one that fails. The real ENiGMA½, WWIV and MagickaBBS
cannot run here."""

import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest

import qbrtest
from bbs_tools import OPUTIL, PENDING, SQLITE, WWIVUTIL, load, save, set_mode

EXAMPLES = os.path.join(qbrtest.ROOT, "examples", "raise")

class RaiseExample(unittest.TestCase):
    script = None
    tool = None
    stand_in = None

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="qbr-raise-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.bbs = os.path.join(self.top, "bbs dir")
        os.mkdir(self.bbs)
        tool = os.path.join(self.bbs, self.tool)
        with open(tool, "w") as f:
            f.write(self.stand_in)
        os.chmod(tool, 0o755)
        self.mode("works")
        with open(os.path.join(EXAMPLES, self.script)) as f:
            self.text = f.read()
        self.program = os.path.join(self.top, self.script)
        self.install()

    def install(self, **settings):
        """The script as a sysop installs it: only its settings edited."""
        text = self.text
        for name, value in dict(self.settings(), **settings).items():
            line = re.search(r"^%s=.*$" % name, text, re.M)
            self.assertIsNotNone(line, "%s has no setting %s" % (self.script, name))
            text = text[:line.start()] + "%s='%s'" % (name, value) + text[line.end():]
        with open(self.program, "w") as f:
            f.write(text)
        os.chmod(self.program, 0o755)

    def settings(self):
        return {}

    def mode(self, mode):
        set_mode(self.bbs, mode)

    def run_script(self, path="/usr/bin:/bin", **facts):
        env = {"PATH": path}
        env.update(facts)
        return subprocess.run([self.program], env=env, cwd=self.top, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=20)

    def calls(self):
        path = os.path.join(self.bbs, "called")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def failed_with_one_line(self, r, *words):
        self.assertNotIn(r.returncode, (0, PENDING), r.stdout)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        for word in words:
            self.assertIn(word, lines[0])


class EnigmaRaise(RaiseExample):
    script, tool, stand_in = "enigma-raise", "oputil.js", OPUTIL

    # Every user is in "users", as ENiGMA½ makes them.
    USERS = [{"id": 1, "name": "sysop", "groups": ["sysops", "users"]},
             {"id": 2, "name": "Ed", "groups": ["users"]},
             # ENiGMA½ writes "Ed." on DOOR32.SYS line 7 as "Ed".
             {"id": 3, "name": "Ed.", "groups": ["users"]},
             {"id": 4, "name": 'Joe "Ace" Jr', "groups": ["users"]}]

    def setUp(self):
        super().setUp()
        self.node = os.path.join(self.top, "node")
        os.mkdir(self.node)
        os.symlink(shutil.which("true"), os.path.join(self.node, "node"))
        self.set_users(self.USERS)

    def settings(self):
        return {"ENIGMA_DIR": self.bbs}

    def set_users(self, users):
        save(self.bbs, "users.json", users)

    def groups(self):
        return {u["id"]: u["groups"] for u in load(self.bbs, "users.json")}

    def run_script(self, **facts):
        # node, which oputil.js needs, on the PATH ENiGMA½'s entry gives.
        return super().run_script(path=self.node + ":/usr/bin:/bin", **facts)

    def test_raises_the_user_of_that_number_not_the_one_of_the_cleaned_name(self):
        r = self.run_script(QBR_USER_NUMBER="3", QBR_ALIAS="Ed", QBR_NEW_LEVEL="31")
        self.assertEqual(r.returncode, PENDING, r.stderr)
        self.assertEqual(self.groups(), {1: ["sysops", "users"], 2: ["users"],
                                         3: ["users", "validated"], 4: ["users"]})
        self.assertEqual([c["argv"] for c in self.calls()],
                         [["user", "info", "3"], ["user", "group", "3", "+validated"],
                          ["user", "info", "3"]])
        self.assertTrue(all(c["cwd"] == self.bbs for c in self.calls()))
        self.assertEqual(r.stdout, b"user 3 (Ed.) added to group validated: he has it from his "
                                   b"next log-in\n")

    def test_the_name_is_a_fall_back_taken_exactly(self):
        r = self.run_script(QBR_ALIAS='Joe "Ace" Jr', QBR_NEW_LEVEL="31")
        self.assertEqual(r.returncode, PENDING, r.stderr)
        self.assertEqual(self.groups()[4], ["users", "validated"])
        # The lookup would take "ed" for "Ed": not the name the drop file gave.
        r = self.run_script(QBR_ALIAS="ed", QBR_NEW_LEVEL="31")
        self.failed_with_one_line(r, "'Ed'", "'ed'")
        self.assertEqual(self.groups()[2], ["users"])

    def test_the_configuration_directory_setting_is_passed_on(self):
        self.install(CONFIG_DIR="/etc/enigma config/")
        r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="30")
        self.assertEqual(r.returncode, PENDING, r.stderr)
        self.assertTrue(all(c["argv"][:2] == ["--config", "/etc/enigma config/"]
                            for c in self.calls()))

    def test_the_group_is_the_sysops_choice(self):
        self.install(GROUP="members")
        r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="31")
        self.assertEqual(r.returncode, PENDING, r.stderr)
        self.assertEqual(self.groups()[2], ["users", "members"])

    def test_a_tool_that_changes_nothing_or_fails_is_no_raise(self):
        for mode, words in (("nothing", ["not in group validated"]), ("fails", ["unable to open"])):
            with self.subTest(mode):
                self.mode(mode)
                r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="31")
                self.failed_with_one_line(r, *words)
                self.assertEqual(self.groups()[2], ["users"])

    def test_refuses_what_oputil_could_take_for_an_option_or_nothing(self):
        for facts in ({}, {"QBR_ALIAS": ""}, {"QBR_ALIAS": "-carl"}, {"QBR_ALIAS": "--help"},
                      {"QBR_USER_NUMBER": "3 --help"}, {"QBR_USER_NUMBER": "-3"}):
            with self.subTest(facts=facts):
                r = self.run_script(QBR_NEW_LEVEL="30", **facts)
                self.failed_with_one_line(r)
                self.assertEqual(self.calls(), [])

    def test_without_node_on_the_path_it_says_so(self):
        # A PATH with nothing on it: only the shell's own commands run.
        empty = os.path.join(self.top, "empty")
        os.mkdir(empty)
        r = subprocess.run([self.program], env={"PATH": empty, "QBR_USER_NUMBER": "2",
                                                "QBR_NEW_LEVEL": "30"},
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=20)
        self.failed_with_one_line(r, "no node on PATH", empty)
        self.assertEqual(self.calls(), [])


class WwivRaise(RaiseExample):
    script, tool, stand_in = "wwiv-raise", "wwivutil", WWIVUTIL

    def setUp(self):
        super().setUp()
        self.set_state({"sl": {"2": 10, "3": 10}, "presets": {"1": 20}})

    def settings(self):
        return {"WWIV_DIR": self.bbs}

    def set_state(self, state):
        save(self.bbs, "state.json", state)

    def sl(self):
        return load(self.bbs, "state.json")["sl"]

    def test_applies_the_preset_to_the_user_number_and_reads_the_sl_back(self):
        r = self.run_script(QBR_USER_NUMBER="2", QBR_ALIAS="TEST CALLER", QBR_NEW_LEVEL="20")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.sl(), {"2": 20, "3": 10})
        self.assertEqual([c["argv"] for c in self.calls()],
                         [["users", "asv", "--user=2", "--asv=1"],
                          ["acs", "--user=2", "user.sl == 20"]])
        self.assertTrue(all(c["cwd"] == self.bbs for c in self.calls()))

    def test_a_preset_that_gives_another_sl_is_no_raise(self):
        # A fresh WWIV: every preset SL 10, and asv still says "Done!".
        self.set_state({"sl": {"2": 10}, "presets": {"1": 10}})
        r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="20")
        self.failed_with_one_line(r, "not 20", "Auto-Validation")
        self.install(PRESET="3")
        self.set_state({"sl": {"2": 10}, "presets": {"3": 30}})
        r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="20")
        self.failed_with_one_line(r, "preset 3")

    def test_a_tool_that_changes_nothing_or_fails_is_no_raise(self):
        for mode, words in (("nothing", ["not 20"]), ("fails", ["Unable to find user number"])):
            with self.subTest(mode):
                self.mode(mode)
                r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="20")
                self.failed_with_one_line(r, *words)
                self.assertEqual(self.sl()["2"], 10)

    def test_refuses_anything_but_a_number_and_never_goes_by_name(self):
        for number in (None, "", "2 --asv=9", "-1", "2;id", "$(id)"):
            with self.subTest(number=number):
                facts = {"QBR_ALIAS": "TEST CALLER", "QBR_NEW_LEVEL": "20"}
                if number is not None:
                    facts["QBR_USER_NUMBER"] = number
                r = self.run_script(**facts)
                self.failed_with_one_line(r)
                self.assertEqual(self.calls(), [])


class MagickaRaise(RaiseExample):
    """The real sqlite3 on a users.sq3 as MagickaBBS makes it, behind the
    stand-in; nodeinuse.N files as MagickaBBS keeps them."""

    script, tool, stand_in = "magicka-raise", "sqlite3", SQLITE

    def setUp(self):
        super().setUp()
        os.mkdir(self.config)
        for level in (10, 20):
            with open(os.path.join(self.config, "s%d.ini" % level), "w") as f:
                f.write("[main]\nTime Per Day = 60\n")
        db = sqlite3.connect(os.path.join(self.bbs, "users.sq3"))
        db.execute("CREATE TABLE users (Id INTEGER PRIMARY KEY, loginname TEXT, firstname TEXT,"
                   " lastname TEXT, sec_level INTEGER)")
        db.executemany("INSERT INTO users VALUES (?, ?, ?, ?, ?)",
                       [(1, "sysop", "The", "Sysop", 99), (2, "carl", "Carl", "Jones", 10),
                        (3, "O'Brien", "Pat", "O'Brien", 10)])
        db.commit()
        db.close()

    def settings(self):
        self.config = os.path.join(self.bbs, "config")
        self.log = os.path.join(self.top, "magicka-raise.log")
        return {"BBS_PATH": self.bbs, "CONFIG_PATH": self.config, "LOG": self.log,
                "SQLITE": os.path.join(self.bbs, "sqlite3"), "POLL": "0.1", "GIVE_UP": "20"}

    def levels(self):
        db = sqlite3.connect(os.path.join(self.bbs, "users.sq3"))
        try:
            return dict(db.execute("SELECT Id, sec_level FROM users"))
        finally:
            db.close()

    def on_node(self, node, login):
        with open(os.path.join(self.bbs, "nodeinuse.%d" % node), "w") as f:
            f.write(login)

    def off_node(self, node):
        os.unlink(os.path.join(self.bbs, "nodeinuse.%d" % node))

    def log_lines(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            lines = open(self.log).read().splitlines() if os.path.exists(self.log) else []
            if len(lines) >= count or time.monotonic() > deadline:
                return [line.split(" ", 2)[2] for line in lines]
            time.sleep(0.05)

    def test_the_raise_waits_until_the_caller_is_off_every_node(self):
        self.on_node(1, "carl")
        self.on_node(2, "sysop")
        self.on_node(3, "CARL")  # on a second node too, his name as another case
        r = self.run_script(QBR_USER_NUMBER="2", QBR_ALIAS="carl", QBR_NEW_LEVEL="20")
        self.assertEqual(r.returncode, PENDING, r.stderr)
        self.assertEqual(r.stdout, b"user 2 (carl): level 20 pending, set when he is off every "
                                   b"node\n")
        time.sleep(0.5)
        self.assertEqual(self.levels()[2], 10)
        self.off_node(1)
        time.sleep(0.5)
        self.assertEqual(self.levels()[2], 10)
        self.off_node(3)
        self.assertEqual(self.log_lines(2),
                         ["user 2 (carl): level 20 pending until he is off every node",
                          "user 2 (carl) raised to level 20"])
        self.assertEqual(self.levels(), {1: 99, 2: 20, 3: 10})
        self.assertEqual(os.stat(self.log).st_mode & 0o077, 0)
        updates = [c for c in open(os.path.join(self.bbs, "called")).read().splitlines()
                   if "UPDATE" in c]
        self.assertEqual(len(updates), 1)
        self.assertIn("UPDATE users SET sec_level = 20 WHERE Id = 2;", updates[0])

    def test_a_level_without_its_ini_is_refused_before_anything(self):
        r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="30")
        self.failed_with_one_line(r, "s30.ini")
        self.assertEqual(self.calls_made(), [])

    def calls_made(self):
        path = os.path.join(self.bbs, "called")
        return open(path).read().splitlines() if os.path.exists(path) else []

    def test_the_name_is_a_fall_back_taken_exactly(self):
        r = self.run_script(QBR_ALIAS="O'Brien", QBR_NEW_LEVEL="20")
        self.assertEqual(r.returncode, PENDING, r.stderr)
        self.assertEqual(self.log_lines(2)[-1], "user 3 (O'Brien) raised to level 20")
        for name in ("o'brien", "O'Brie", "x' OR '1'='1"):
            with self.subTest(name):
                r = self.run_script(QBR_ALIAS=name, QBR_NEW_LEVEL="20")
                self.failed_with_one_line(r, "no user")
        self.assertEqual(self.levels(), {1: 99, 2: 10, 3: 20})

    def test_a_tool_that_changes_nothing_is_logged_as_no_raise(self):
        self.mode("nothing")
        r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="20")
        self.assertEqual(r.returncode, PENDING, r.stderr)
        self.assertEqual(self.log_lines(2)[-1],
                         "user 2 (carl) is at level '10' after the UPDATE, not 20: raise him by "
                         "hand")

    def test_a_tool_that_fails_is_no_raise(self):
        self.mode("fails")
        r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="20")
        self.failed_with_one_line(r, "cannot read")
        self.assertFalse(os.path.exists(self.log))

    def test_a_caller_who_never_logs_off_is_given_up_and_logged(self):
        self.install(GIVE_UP="1")
        self.on_node(1, "carl")
        r = self.run_script(QBR_USER_NUMBER="2", QBR_NEW_LEVEL="20")
        self.assertEqual(r.returncode, PENDING, r.stderr)
        self.assertEqual(self.log_lines(2)[-1],
                         "user 2 (carl) still on a node after 1 seconds: not raised, raise him "
                         "by hand")
        self.assertEqual(self.levels()[2], 10)

    def test_refuses_what_is_no_number_or_no_user(self):
        for facts in ({}, {"QBR_USER_NUMBER": "2 OR 1=1"}, {"QBR_USER_NUMBER": "7"}):
            with self.subTest(facts=facts):
                r = self.run_script(QBR_NEW_LEVEL="20", **facts)
                self.failed_with_one_line(r)
        self.assertEqual(self.levels(), {1: 99, 2: 10, 3: 10})


# Envy's tables of users.sqlite3, as Envy creates them.
ENVY_SCHEMA = """
CREATE TABLE users(id INTEGER PRIMARY KEY, username TEXT COLLATE NOCASE UNIQUE, password TEXT,
                   salt TEXT);
CREATE TABLE details(uid INTEGER, attrib TEXT COLLATE NOCASE, value TEXT COLLATE NOCASE);
"""

# seclevels.toml as Envy's example data has it, and a validated level 20.
ENVY_SECLEVELS = """[[seclevel]]
level = 10
name = "New User"
timeout = 15
time = 120

[[seclevel]]
level = 20
name = "Validated"
timeout = 15
time = 180

[[seclevel]]
level = 99
name = "Sysop"
timeout = 15
time = 240
visible = false
"""


class EnvyRaise(RaiseExample):
    """The real sqlite3, behind the recording stand-in, on a users.sqlite3
    with Envy's tables; the caller is user 2, "sysop" is user 1's name."""

    script, tool, stand_in = "envy-raise", "sqlite3", SQLITE

    USERS = [(1, "sysop"), (2, "carl"), (3, "O'Brien")]
    # User 3 has no seclevel row: Envy takes him for level 10.
    DETAILS = [(1, "fullname", "The Sysop"), (1, "seclevel", "99"), (2, "fullname", "Carl Jones"),
               (2, "seclevel", "10"), (2, "time-left", "120"), (3, "fullname", "Pat O'Brien")]

    def setUp(self):
        super().setUp()
        os.mkdir(self.data)
        self.write_levels(ENVY_SECLEVELS)
        db = sqlite3.connect(self.db)
        db.executescript(ENVY_SCHEMA)
        db.executemany("INSERT INTO users VALUES (?, ?, 'hash', 'salt')", self.USERS)
        db.executemany("INSERT INTO details VALUES (?, ?, ?)", self.DETAILS)
        db.commit()
        db.close()

    def settings(self):
        self.data = os.path.join(self.bbs, "data")
        self.db = os.path.join(self.data, "users.sqlite3")
        return {"DATA_DIR": self.data, "SQLITE": os.path.join(self.bbs, "sqlite3")}

    def write_levels(self, text):
        with open(os.path.join(self.data, "seclevels.toml"), "w", newline="") as f:
            f.write(text)

    def details(self):
        db = sqlite3.connect(self.db)
        try:
            return sorted(db.execute("SELECT uid, attrib, value, typeof(value) FROM details"))
        finally:
            db.close()

    def unchanged(self):
        return sorted(row + ("text",) for row in self.DETAILS)

    def sql_calls(self):
        path = os.path.join(self.bbs, "called")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()

    def raise_to(self, level="20", **facts):
        return self.run_script(QBR_NEW_LEVEL=level, **facts)

    def test_sets_the_seclevel_row_of_that_user_number_and_no_other(self):
        for number, row in (("2", "updated"), ("3", "inserted")):
            with self.subTest(row):
                # The alias names another user: only the number counts.
                r = self.raise_to(QBR_USER_NUMBER=number, QBR_ALIAS="sysop")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode(), "user %s: seclevel 20 in %s, at once\n"
                                 % (number, self.db))
                self.assertEqual(r.stderr, b"")
        want = [row for row in self.unchanged() if row[:2] != (2, "seclevel")]
        want += [(2, "seclevel", "20", "text"), (3, "seclevel", "20", "text")]
        self.assertEqual(self.details(), sorted(want))
        self.assertNotIn("sysop", self.sql_calls())
        # Again: still one row each, set to the same level.
        r = self.raise_to(QBR_USER_NUMBER="3")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.details(), sorted(want))

    def test_a_tool_that_changes_nothing_or_fails_is_no_raise(self):
        for mode, number, words in (("nothing", "2", ["reads '10'", "not 20"]),
                                    ("nothing", "3", ["reads ''", "not 20"]),
                                    ("fails", "2", ["cannot read", "unable to open"])):
            with self.subTest(mode=mode, user=number):
                self.mode(mode)
                r = self.raise_to(QBR_USER_NUMBER=number)
                self.failed_with_one_line(r, *words)
                self.assertEqual(self.details(), self.unchanged())

    def test_refuses_what_is_no_number_or_no_user(self):
        for number, words in ((None, ["no user number"]), ("", ["no user number"]),
                              ("2 OR 1=1", ["no number"]), ("2;", ["no number"]),
                              ("-2", ["no number"]), (" 2", ["no number"]),
                              ("0x2", ["no number"]), ("7", ["no user 7"]),
                              ("0", ["no user 0"])):
            with self.subTest(number=number):
                facts = {"QBR_ALIAS": "carl"}
                if number is not None:
                    facts["QBR_USER_NUMBER"] = number
                r = self.raise_to(**facts)
                self.failed_with_one_line(r, *words)
                self.assertEqual(self.details(), self.unchanged())
        # Nothing but the numbers reached sqlite3.
        self.assertEqual(re.findall(r"WHERE id = (\S+);", self.sql_calls()), ["7", "0"])

    def test_a_level_without_an_entry_is_refused_before_the_database(self):
        for level, words in (("30", ["level = 30", "Unknown", "25 minutes"]),
                             (None, ["no level"]), ("", ["no level"]), ("2O", ["no level"])):
            with self.subTest(level=level):
                facts = {"QBR_USER_NUMBER": "2"}
                if level is not None:
                    facts["QBR_NEW_LEVEL"] = level
                r = self.run_script(**facts)
                self.failed_with_one_line(r, *words)
        self.assertEqual(self.sql_calls(), "")
        self.assertEqual(self.details(), self.unchanged())

    def test_entries_are_read_as_envy_reads_seclevels_toml(self):
        cases = [
            ("[[seclevel]]\r\nlevel=20 # validated\r\nname = \"V\"\r\n", True),
            ("  [[ seclevel ]]  # validated\n  level = +2_0\n", True),
            ("[[seclevel]]\nname = \"V\"\n\"level\" = 20\n", True),
            ("[[seclevel]]\nlevel = 200\n", False),
            ("[[seclevel]]\nlevel = 2\n", False),
            ("[[seclevel]]\nname = \"level = 20\"\nlevel = 10\n", False),
            ("[[seclevel]]\n# level = 20\nlevel = 10\n", False),
            ("[[seclevel]]\nlevel = \"20\"\n", False),
            ("[[seclevel]]\nlevel = 020\n", False),  # no TOML integer
            ("[[seclevel]]\nlevel = 20.0\n", False),
            ("[[seclevel]]\nlevel = 10\n[seclevel_extra]\nlevel = 20\n", False),
            ("[[door]]\nlevel = 20\n", False),
            ("", False),
        ]
        for text, taken in cases:
            with self.subTest(text=text):
                self.write_levels(text)
                r = self.raise_to(QBR_USER_NUMBER="2")
                if taken:
                    self.assertEqual(r.returncode, 0, r.stderr)
                else:
                    self.failed_with_one_line(r, "level = 20")
        # Envy skips an entry of level 0.
        self.write_levels("[[seclevel]]\nlevel = 0\n")
        self.failed_with_one_line(self.raise_to("0", QBR_USER_NUMBER="2"), "level = 0")

    def test_a_locked_database_is_one_line_after_the_wait_and_no_change(self):
        self.install(WAIT="1")
        # Another writer in the middle of its transaction; an exclusive
        # lock keeps readers out as well.
        for begin in ("BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"):
            with self.subTest(begin):
                other = sqlite3.connect(self.db, isolation_level=None)
                try:
                    other.execute(begin)
                    other.execute("UPDATE details SET value = '11' WHERE uid = 1")
                    r = self.raise_to(QBR_USER_NUMBER="2")
                    self.failed_with_one_line(r, "database is locked")
                finally:
                    other.execute("ROLLBACK")
                    other.close()
                self.assertEqual(self.details(), self.unchanged())

    def test_a_lock_let_go_within_the_wait_is_waited_for(self):
        self.install(WAIT="20")
        other = sqlite3.connect(self.db, isolation_level=None)
        self.addCleanup(other.close)
        other.execute("BEGIN EXCLUSIVE")
        script = subprocess.Popen([self.program], env={"PATH": "/usr/bin:/bin",
                                                       "QBR_USER_NUMBER": "2",
                                                       "QBR_NEW_LEVEL": "20"},
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        # Let go only once sqlite3 has been started on it.
        deadline = time.monotonic() + 10
        while "count(*)" not in self.sql_calls() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        other.execute("ROLLBACK")
        out, err = script.communicate(timeout=30)
        self.assertEqual(script.returncode, 0, err)
        self.assertIn((2, "seclevel", "20", "text"), self.details())

    def test_a_set_up_that_is_not_envys_says_what_to_set(self):
        for name, change, words in (
                ("no seclevels.toml", lambda: os.unlink(os.path.join(self.data, "seclevels.toml")),
                 ["seclevels.toml", "set DATA_DIR"]),
                ("no users.sqlite3", lambda: os.unlink(self.db), ["users.sqlite3", "set DATA_DIR"]),
                ("a WAIT that is no number", lambda: self.install(WAIT="5s"), ["WAIT='5s'"]),
                ("no sqlite3", lambda: self.install(SQLITE="/nonexistent/sqlite3"),
                 ["apt-get install sqlite3"])):
            with self.subTest(name):
                self.setUp()  # each case on a BBS of its own
                change()
                r = self.raise_to(QBR_USER_NUMBER="2")
                self.failed_with_one_line(r, *words)
                # sqlite3 never made a database of its own in its place.
                self.assertEqual(os.path.exists(self.db), name != "no users.sqlite3")


if __name__ == "__main__":
    qbrtest.main()
