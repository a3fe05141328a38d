"""The README's commands and recipes, run as the README gives them: the two
commands it starts with, the package install step behind them, and each BBS
recipe's command line read from README.md and started the way that BBS starts
it, with a drop file as that BBS writes it. A recipe changed in the README is
the recipe these tests run."""

import json
import os
import pwd
import re
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import tomllib
import tty
import unittest

import bbs_tools
import qbrtest
from qbrtest import PtyProgram, _Pump, config, crlf, exitinfo

BIN_DIR = os.path.dirname(os.path.abspath(qbrtest.BINARY))
SOCAT = shutil.which("socat")

INSTRUCTIONS = b"Do you need instructions?  "
MENU_END = b"uit? "
STREET_PROMPT = b"please enter your STREET address : "
ZIP_PROMPT = b"What is your zipcode?  "
CITY_PROMPT = b"What is your city and state?  "
CORRECT = b"Is the above address correct?  "
CODE_PROMPT = b"Please enter your validation security code : "
RAISED = b"Thank you.  Raising your access now..."
PENDING = b"Thank you.  Your access will be raised from your next call."


def readme_sections():
    """{heading: text} for every second- and third-level heading."""
    with open(os.path.join(qbrtest.ROOT, "README.md"), encoding="utf-8") as f:
        parts = re.split(r"^#{2,3} (.*)\n", f.read(), flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


SECTIONS = readme_sections()


def code_blocks(heading):
    """The fenced code blocks of a README section, as lists of lines."""
    return [block.rstrip("\n").split("\n")
            for block in re.findall(r"^```[^\n]*\n(.*?)^```", SECTIONS[heading], re.M | re.S)]


def code_line(heading, needle):
    """The one code line of a section that holds `needle`."""
    found = [line for block in code_blocks(heading) for line in block if needle in line]
    if len(found) != 1:
        raise AssertionError("README section %r: %d code lines hold %r"
                             % (heading, len(found), needle))
    return found[0]


def set_settings(path, **settings):
    """The raise program at `path` with the lines at its top set, as a sysop
    edits them."""
    with open(path) as f:
        text = f.read()
    for name, value in settings.items():
        line = re.search(r"^%s=.*$" % name, text, re.M)
        assert line, "%s has no setting %s" % (path, name)
        text = text[:line.start()] + "%s='%s'" % (name, value) + text[line.end():]
    with open(path, "w") as f:
        f.write(text)


def calls(bbs):
    with open(os.path.join(bbs, "called")) as f:
        return [json.loads(line)["argv"] for line in f]


def letter_code(letters):
    """The code in the last letter of QBRLTRS.TXT."""
    lines = letters.decode("latin-1").split("\r\n")
    at = max(i for i, line in enumerate(lines) if "A L I D A T I O N" in line)
    return lines[at + 2][34:]


class Site:
    """The door's directory as the README sets it up (QBR.CFG and the example
    LIMITS.CTL) and a node directory holding the drop file the BBS wrote."""

    def __init__(self, drop_name, drop_lines, cfg, exit_info=None):
        self.top = tempfile.mkdtemp(prefix="qbr-site-")
        self.door_dir = os.path.join(self.top, "doors", "qbr")
        self.node_dir = os.path.join(self.top, "node")
        os.makedirs(self.door_dir)
        os.makedirs(self.node_dir)
        shutil.copy(os.path.join(qbrtest.EXAMPLE_NODE, "LIMITS.CTL"), self.door_dir)
        self.write(self.door_dir, "QBR.CFG", cfg)
        self.drop = self.write(self.node_dir, drop_name, crlf(drop_lines))
        if exit_info is not None:
            self.write(self.node_dir, "EXITINFO.BBS", exit_info)
        # A COMSPEC that leaves a file behind if anything ever runs it.
        self.shell = self.write(self.top, "shell.sh", b"#!/bin/sh\ntouch \"$0.RAN\"\n")
        os.chmod(self.shell, 0o755)

    @staticmethod
    def write(directory, name, data):
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, directory, name):
        with open(os.path.join(directory, name), "rb") as f:
            return f.read()

    def place(self, line, account=None, binary=None, **specifiers):
        """A README line with the door's paths made this site's, the BBS's
        account (`bbs` in the recipes) `account` (this test's user when not
        given), and the BBS's specifiers (%f, %D, %H, ...) filled in."""
        line = line.replace("/usr/bin/qbr", binary or qbrtest.BINARY)
        line = line.replace("/usr/share/doc/qbr/examples", os.path.join(qbrtest.ROOT, "examples"))
        line = line.replace("/bbs/doors/qbr", self.door_dir)
        account = account or pwd.getpwuid(os.geteuid()).pw_name
        line = line.replace("runuser -u bbs --", "runuser -u %s --" % account)
        line = line.replace("chown -R bbs:", "chown -R %s:" % account)
        for name, value in specifiers.items():
            line = line.replace(name, value)
        return line

    def env(self, **more):
        """The BBS's environment, with `qbr` found on PATH."""
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "QBR_"))}
        env["PATH"] = BIN_DIR + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env["COMSPEC"] = self.shell
        env.update(more)
        return env

    def run_lines(self, heading, needle, **specifiers):
        """The README section's code lines holding `needle`, run by the
        shell with this site's paths, each of which must succeed."""
        lines = [line for block in code_blocks(heading) for line in block if needle in line]
        assert lines, "README section %r has no line with %r" % (heading, needle)
        for line in lines:
            r = subprocess.run(["/bin/sh", "-c", self.place(line, **specifiers)], cwd=self.top,
                               env=self.env(), capture_output=True, timeout=20)
            assert r.returncode == 0, (line, r.stdout + r.stderr)

    def check(self, test, heading, cwd=None, **specifiers):
        """The recipe's set-up's last lines, which give the door's directory
        to the BBS's account, and every `qbr --check` line of it, run as
        printed from a root shell: no problem. As root, the BBS's account is
        another one (nobody), which then owns the site and whatever else of
        the BBS's the lines name, for as long as they run."""
        lines = [line for block in code_blocks(heading) for line in block if "--check" in line]
        test.assertTrue(lines, heading)
        owned = [line for block in code_blocks(heading) for line in block
                 if line.startswith(("chown -R bbs: ", "chmod 700 /bbs/doors/qbr"))]
        test.assertEqual(len(owned), 2, heading)
        account, binary = None, None
        if os.geteuid() == 0:
            account = "nobody"
            # Where the door is built may be closed to nobody: a copy of it.
            with open(qbrtest.BINARY, "rb") as f:
                binary = self.write(self.top, "qbr", f.read())
            os.chmod(binary, 0o755)
            named = [v for v in specifiers.values() if os.path.isabs(v) and os.path.exists(v)]
            trees = [self.top] + [v if os.path.isdir(v) else os.path.dirname(v) for v in named]
            # A device the lines name by a link (a modem's pseudo-terminal), too.
            trees += [os.path.realpath(v) for v in named if os.path.islink(v)]
            for tree in trees:
                if not os.path.isdir(tree):
                    os.chown(tree, 65534, 65534)
                    continue
                os.chmod(tree, os.stat(tree).st_mode | 0o755)
                for at, dirs, files in os.walk(tree):
                    for name in [""] + dirs + files:
                        os.lchown(os.path.join(at, name), 65534, 65534)
            test.addCleanup(self.give_back, trees)
        env = self.env()
        if binary:
            # Lines that find qbr on PATH find the copy too.
            env["PATH"] = self.top + os.pathsep + env["PATH"]
        for line in owned + lines:
            r = subprocess.run(["/bin/sh", "-c",
                                self.place(line, account=account, binary=binary, **specifiers)],
                               cwd=cwd or self.top, env=env, capture_output=True, timeout=20)
            test.assertEqual(r.returncode, 0, (line, r.stdout.decode("latin-1") + r.stderr.decode()))
            if "--check" in line:
                test.assertTrue(r.stdout.endswith(b"qbr --check: no problems\n"), r.stdout)
        if account:
            self.give_back(trees)
        return lines

    @staticmethod
    def give_back(trees):
        """The site root's again, for the rest of the test."""
        for tree in trees:
            if not os.path.isdir(tree):
                os.chown(tree, 0, 0)
                continue
            for at, dirs, files in os.walk(tree):
                for name in [""] + dirs + files:
                    os.lchown(os.path.join(at, name), 0, 0)

    def shell_ran(self):
        return os.path.exists(self.shell + ".RAN")

    def cleanup(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def the_address_went_in(self, test, name, calls=1):
        """The letters of `calls` calls, each with the street typed, ESC j
        having been refused; the log has the same."""
        lines = [line.strip() for line in
                 self.read(self.door_dir, "QBRLTRS.TXT").decode("latin-1").split("\r\n")]
        test.assertEqual(lines.count(name), calls)
        test.assertEqual(lines.count("J1 Elm St"), calls)
        test.assertFalse(self.shell_ran())


class SocketCaller:
    """The caller's end of a socket the BBS hands the door."""

    def __init__(self):
        self.ours, self.theirs = socket.socketpair()
        os.set_inheritable(self.theirs.fileno(), True)
        self.output = _Pump(lambda: self.ours.recv(65536))
        self._at = 0

    def handed_over(self):
        self.theirs.close()

    def send(self, data):
        self.ours.sendall(data)

    def expect(self, pattern, timeout=5):
        self._at = self.output.expect(pattern, timeout, self._at)

    def close(self):
        self.theirs.close()
        self.ours.close()


def type_line(caller, prompt, text):
    """Types a line at the prompt key by key, each once the one before has
    been echoed."""
    caller.expect(prompt)
    for key in text:
        caller.send(bytes([key]))
        if key >= 32:
            caller.expect(bytes([key]))
    caller.send(b"\r")


def call(caller, code=None, city=False, told=RAISED):
    """A caller's whole call: the instructions question, then menu E, or menu
    R with `code`, and Q. In the street he types ESC j, what a terminal sends
    for Alt-J: the sysop's shell key, were he wrongly put on the console.
    With `city`, the door asks for his city (a DOOR32.SYS has none)."""
    caller.expect(INSTRUCTIONS, 10)  # a loaded machine may be slow to start it
    caller.send(b"n")
    if code is None:
        caller.expect(MENU_END)
        caller.send(b"e")
        type_line(caller, STREET_PROMPT, b"\x1bj1 Elm St")
        if city:
            type_line(caller, CITY_PROMPT, b"Shelbyville, IL")
        type_line(caller, ZIP_PROMPT, b"62701")
        type_line(caller, CORRECT, b"y")
    else:
        caller.expect(MENU_END)
        caller.send(b"r")
        type_line(caller, CODE_PROMPT, code.encode("latin-1"))
        caller.expect(told)
    caller.expect(MENU_END)
    caller.send(b"q")


class TheTwoCommands(unittest.TestCase):
    def test_the_readme_starts_with_demo_and_test_and_ci_runs_the_same(self):
        first = code_blocks("Try it")[0]
        commands = [line.split("#")[0].strip() for line in first]
        self.assertEqual(commands, ["make demo", "make test"])
        with open(os.path.join(qbrtest.ROOT, ".ci/run")) as f:
            ci = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        self.assertEqual(ci[-1], "make test")
        for name in re.findall(r"`deps/(\w+)`", SECTIONS["Try it"]):
            self.assertTrue(os.path.isfile(os.path.join(qbrtest.ROOT, "deps", name)), name)


class InstallStep(unittest.TestCase):
    """deps/install.sh, which the Makefile and .ci/run run first."""

    SCRIPT = os.path.join(qbrtest.ROOT, "deps", "install.sh")

    def setUp(self):
        self.lists = tempfile.mkdtemp(prefix="qbr-lists-")
        self.addCleanup(shutil.rmtree, self.lists, True)

    def package_list(self, text):
        path = os.path.join(self.lists, "list")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)
        os.chmod(self.lists, 0o755)
        return path

    def test_nothing_is_said_or_done_when_all_are_there(self):
        listed = self.package_list("# always there\ndpkg\ncoreutils   # twice\ncoreutils\n\n")
        r = subprocess.run([self.SCRIPT, listed], capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))

    def test_an_unknown_list_fails(self):
        r = subprocess.run([self.SCRIPT, "no-such-list"], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"no-such-list", r.stderr)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to act as another user")
    def test_a_user_without_sudo_is_told_the_line_to_run(self):
        listed = self.package_list("coreutils\nqbr-no-such-package\n")
        # A copy the other user can read wherever the tree is, and a PATH
        # with the script's tools and no sudo.
        script = os.path.join(self.lists, "install.sh")
        shutil.copy(self.SCRIPT, script)
        os.chmod(script, 0o755)
        tools = os.path.join(self.lists, "bin")
        os.mkdir(tools)
        for tool in ("sh", "sed", "grep", "id", "dirname", "dpkg-query", "env"):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            "/usr/bin/env", "-i", "PATH=" + tools, "sh", script, listed],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertIn(b"\n  apt-get install qbr-no-such-package\n", r.stderr)


class Synchronet(unittest.TestCase):
    """The recipe as Synchronet 3.22a runs it, with the drop file it wrote for
    a telnet caller: a caller at level 50 with flags A and B enters his
    address, then registers and is at level 60 with flag A cleared, and the
    LIMITS.CTL line the recipe adds leaves nothing not found."""

    def setUp(self):
        drop = ["MY BBS", "SYSOP", "", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH",
                "SPRINGFIELD, IL", "1", "50", "239"]
        self.site = Site("DORINFO1.DEF", drop, config(unvalidated=50, validated=60, flag="A1"),
                         exitinfo(level=50, flags=(0x03, 0, 0, 0)))
        self.addCleanup(self.site.cleanup)
        # The recipe's LIMITS.CTL line, added to the example's.
        limits = [line for block in code_blocks("Synchronet") for line in block
                  if re.match(r"^60 \d+ ", line)]
        self.assertEqual(len(limits), 1)
        with open(os.path.join(self.site.door_dir, "LIMITS.CTL"), "ab") as f:
            f.write(limits[0].encode() + b"\r\n")

    def scfg(self, field):
        """A field of the SCFG form."""
        line = code_line("Synchronet", field + "  ")
        return line[len(field):].strip()

    def run_standard(self, **call_args):
        """The door started as Synchronet starts a Standard I/O door: the
        command line split at blanks, no shell, in the start-up directory."""
        argv = self.site.place(self.scfg("Command Line"),
                               **{"%f": self.site.drop, "%1": "1"}).split()
        with PtyProgram(argv, cwd=self.site.place(self.scfg("Start-up Directory")),
                        env=self.site.env()) as caller:
            call(caller, **call_args)
            self.assertEqual(caller.wait(10), 0)
        self.assertFalse(self.site.shell_ran())

    def test_the_xtrn_ini_entry_is_the_scfg_one(self):
        cmd = code_line("Synchronet", "cmd=")
        self.assertEqual(cmd[len("cmd="):], self.scfg("Command Line"))
        self.assertEqual(self.scfg("I/O Method"), "Standard")
        self.assertEqual(self.scfg("Native Executable"), "Yes")
        self.assertEqual(self.scfg("Modify User Data"), "Yes")
        # As SCFG writes it: hexadecimal, Multiple Concurrent Users 1,
        # Standard I/O 4, Modify User Data 8, Use Real Names 0x80, Native 0x4000.
        settings = code_line("Synchronet", "settings=")
        self.assertEqual(int(settings[len("settings="):], 16), 0x4000 | 0x80 | 8 | 4 | 1)
        self.assertEqual(code_line("Synchronet", "type="), "type=4")

    def test_a_caller_registers_and_is_raised(self):
        self.site.check(self, "Synchronet", **{"/tmp/qbr-check/DORINFO1.DEF": self.site.drop})
        self.run_standard()
        self.site.the_address_went_in(self, "John Smith")
        code = letter_code(self.site.read(self.site.door_dir, "QBRLTRS.TXT"))
        self.run_standard(code=code)
        record = self.site.read(self.site.node_dir, "EXITINFO.BBS")
        self.assertEqual(int.from_bytes(record[373:375], "little"), 60)
        self.assertEqual(record[361:365], bytes([0x02, 0, 0, 0]))
        log = self.site.read(self.site.door_dir, "QBR.LOG")
        self.assertIn(b"User's Security Level Raised From 50 To 60", log)
        self.assertNotIn(b"Not Found", log)

    def test_io_method_socket(self):
        line = code_line("Synchronet", "fd:%H")
        caller = SocketCaller()
        self.addCleanup(caller.close)
        argv = self.site.place(line, **{"%f": self.site.drop, "%1": "1",
                                        "%H": str(caller.theirs.fileno())}).split()
        door = subprocess.Popen(argv, cwd=self.site.door_dir, env=self.site.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, pass_fds=(caller.theirs.fileno(),))
        caller.handed_over()
        try:
            call(caller)
            self.assertEqual(door.wait(10), 0)
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()
        self.site.the_address_went_in(self, "John Smith")


class Enigma(unittest.TestCase):
    """The abracadabra entry run as ENiGMA½ runs it: cmd with args in cwd, on
    a pseudo-terminal, with nothing in the environment but the entry's env,
    PWD and TERM; ENiGMA½'s DOOR32.SYS, and no EXITINFO.BBS. The raise goes
    through examples/raise/enigma-raise, copied as the recipe copies it, to a
    stand-in for oputil.js whose users are ENiGMA½'s: "Ed" and "Ed.", the
    caller, whom ENiGMA½ writes as "Ed" on line 7."""

    def test_the_submit_line_reaches_the_entry_and_the_right_caller_is_raised(self):
        entry, submit = ("\n".join(block) for block in code_blocks("ENiGMA½")[:2])
        name = re.match(r"(\w+): \{", entry).group(1)
        self.assertEqual(re.search(r"action: @menu:(\w+)", submit).group(1), name)
        field = lambda key: re.search(r"^\s*%s: (.*)$" % key, entry, re.M).group(1).strip()
        self.assertEqual(field("io"), "stdio")
        self.assertEqual(field("dropFileType"), "DOOR32")
        # Closed to callers already validated.
        self.assertEqual(field("acs"), '"!GM[validated]"')
        # As ENiGMA½ writes it for a new user: comm type 2, no handle, its
        # own level 30 (the group "users", every user's), the cleaned user
        # name, the user number 3.
        drop = ["2", "-1", "57600", "QBR Test BBS", "3", "Ed Jones", "Ed", "30", "546", "1", "1"]
        levels = re.search(r"`QBR.CFG`'s line 1 is (\d+).* line 2 any level above it, say (\d+)",
                           " ".join(SECTIONS["ENiGMA½"].split()))
        site = Site("DOOR32.SYS", drop, config(unvalidated=int(levels.group(1)),
                                               validated=int(levels.group(2))))
        self.addCleanup(site.cleanup)
        bbs = os.path.join(site.top, "enigma-bbs")
        node_dir = os.path.join(site.top, "node-bin")
        os.mkdir(bbs)
        os.mkdir(node_dir)
        os.symlink(shutil.which("true"), os.path.join(node_dir, "node"))
        bbs_tools.install(bbs, "oputil.js", bbs_tools.OPUTIL)
        bbs_tools.save(bbs, "users.json",
                       [{"id": 1, "name": "sysop", "groups": ["sysops", "users"]},
                        {"id": 2, "name": "Ed", "groups": ["users"]},
                        {"id": 3, "name": "Ed.", "groups": ["users"]}])
        places = {"NODE_DIR": node_dir, "{dropFilePath}": site.drop,
                  "/tmp/qbr-check/DOOR32.SYS": site.drop}
        site.run_lines("ENiGMA½", "cp -p")
        set_settings(os.path.join(site.door_dir, "enigma-raise"), ENIGMA_DIR=bbs)
        site.check(self, "ENiGMA½", **places)

        args = re.findall(r'"([^"]*)"', field("args"))
        argv = [site.place(field("cmd"))] + [site.place(a, **places) for a in args]
        env = {k: site.place(v, **places) for k, v in re.findall(r'(\w+): "([^"]*)"', field("env"))}
        cwd = site.place(field("cwd"))
        env.update({"PWD": cwd, "TERM": "ansi"})
        with PtyProgram(argv, cwd=cwd, env=env, env_only=True) as caller:
            call(caller, city=True)
            self.assertEqual(caller.wait(10), 0)
        site.the_address_went_in(self, "Ed Jones")
        code = letter_code(site.read(site.door_dir, "QBRLTRS.TXT"))
        with PtyProgram(argv, cwd=cwd, env=env, env_only=True) as caller:
            call(caller, code=code, told=PENDING)
            self.assertEqual(caller.wait(10), 0)
        self.assertEqual(calls(bbs)[-2], ["user", "group", "3", "+validated"])
        groups = {u["id"]: u["groups"] for u in bbs_tools.load(bbs, "users.json")}
        self.assertEqual(groups, {1: ["sysops", "users"], 2: ["users"], 3: ["users", "validated"]})
        log = site.read(site.door_dir, "QBR.LOG")
        self.assertIn(b"User's Security Level Raise From 30 To 31 Pending for Ed Jones (#3 Ed)",
                      log)
        # His next log-in: still at 30, and the door remembers him.
        runs = len(calls(bbs))
        with PtyProgram(argv, cwd=cwd, env=env, env_only=True) as caller:
            caller.expect(INSTRUCTIONS, 10)
            caller.send(b"n")
            for key in (b"r", b"e"):
                caller.expect(MENU_END)
                caller.send(key)
                caller.expect(b"You are already validated!")
            caller.expect(MENU_END)
            caller.send(b"q")
            self.assertEqual(caller.wait(10), 0)
        self.assertEqual(len(calls(bbs)), runs)


class Wwiv(unittest.TestCase):
    """The chains run as WWIV 5.9 runs them, through /bin/bash -c, with the
    lower-case door32.sys it wrote for a telnet caller; run-qbr and
    wwiv-raise set up by the recipe's own commands, the raise going to a
    stand-in wwivutil whose preset 1 gives SL 20."""

    def setUp(self):
        drop = ["0", "4", "38400", "WWIV 5.9.0", "2", "Jane Q Doe", "TEST CALLER", "10", "540",
                "0", "1"]
        self.site = Site("door32.sys", drop, config(unvalidated=10, validated=20))
        self.addCleanup(self.site.cleanup)
        self.bbs = os.path.join(self.site.top, "wwiv")
        os.mkdir(self.bbs)
        bbs_tools.install(self.bbs, "wwivutil", bbs_tools.WWIVUTIL)
        self.set_state({"2": 10})
        script = "\n".join(code_blocks("WWIV")[0]) + "\n"
        self.assertTrue(script.startswith("#!/bin/sh\n"))
        Site.write(self.site.door_dir, "run-qbr", self.site.place(script).encode())
        self.site.run_lines("WWIV", "chmod ")
        self.site.run_lines("WWIV", "cp -p")
        set_settings(os.path.join(self.site.door_dir, "wwiv-raise"), WWIV_DIR=self.bbs)
        self.site.check(self, "WWIV", **{"/tmp/door32.sys": self.site.drop})

    def set_state(self, sl):
        bbs_tools.save(self.bbs, "state.json", {"sl": sl, "presets": {"1": 20}})

    def sl(self):
        return bbs_tools.load(self.bbs, "state.json")["sl"]

    def test_stdio_chains(self):
        prose = re.search(r"`(cd /bbs/doors/qbr && [^`]*)`", SECTIONS["WWIV"], re.S).group(1)
        prose = " ".join(prose.split())
        for line in (code_line("WWIV", "run-qbr stdio"), prose):
            with self.subTest(line):
                self.set_state({"2": 10})
                # Each chain's caller anew: no letter, and no raise the log remembers.
                for name in ("QBRLTRS.TXT", "QBR.LOG"):
                    if os.path.exists(os.path.join(self.site.door_dir, name)):
                        os.unlink(os.path.join(self.site.door_dir, name))
                chain = self.site.place(line, **{"%E": self.site.drop})
                with PtyProgram(["/bin/bash", "-c", chain], cwd=self.site.top,
                                env=self.site.env()) as caller:
                    call(caller, city=True)
                    self.assertEqual(caller.wait(10), 0)
                self.site.the_address_went_in(self, "Jane Q Doe")
                code = letter_code(self.site.read(self.site.door_dir, "QBRLTRS.TXT"))
                with PtyProgram(["/bin/bash", "-c", chain], cwd=self.site.top,
                                env=self.site.env()) as caller:
                    call(caller, code=code)
                    self.assertEqual(caller.wait(10), 0)
                self.assertEqual(calls(self.bbs)[-2:], [["users", "asv", "--user=2", "--asv=1"],
                                                        ["acs", "--user=2", "user.sl == 20"]])
                self.assertEqual(self.sl(), {"2": 20})

    def test_socket_chain(self):
        caller = SocketCaller()
        self.addCleanup(caller.close)
        chain = self.site.place(code_line("WWIV", "run-qbr telnet:%H"),
                                **{"%E": self.site.drop, "%H": str(caller.theirs.fileno())})
        door = subprocess.Popen(["/bin/bash", "-c", chain], cwd=self.site.top,
                                env=self.site.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                pass_fds=(caller.theirs.fileno(),))
        caller.handed_over()
        try:
            call(caller, city=True)
            self.assertEqual(door.wait(10), 0)
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()
        self.site.the_address_went_in(self, "Jane Q Doe")


class Magicka(unittest.TestCase):
    """The door as MagickaBBS runs a STDIO door: the doors.ini command exec'd
    with no shell as COMMAND NODE SOCKET on a pseudo-terminal, with the
    door32.sys MagickaBBS writes in BBS_PATH/node1/; magicka-raise set up by
    the recipe's commands, on a users.sq3 with MagickaBBS's table, raising
    the caller once he is off the node."""

    def test_a_caller_is_raised_once_he_is_off(self):
        doors = "\n".join(code_blocks("MagickaBBS")[0])
        command = re.search(r"^command = (.*)$", doors, re.M).group(1)
        self.assertIn("stdio = true", doors)
        self.assertEqual(code_blocks("MagickaBBS")[1], ["HOTKEY V", "COMMAND RUNDOOR", "DATA QBR"])
        bbs = tempfile.mkdtemp(prefix="qbr-magicka-")
        self.addCleanup(shutil.rmtree, bbs, True)
        node = os.path.join(bbs, "node1")
        os.makedirs(node)
        os.makedirs(os.path.join(bbs, "config"))
        Site.write(os.path.join(bbs, "config"), "s10.ini", b"[main]\nTime Per Day = 60\n")
        # The recipe's s20.ini: a copy of s10.ini.
        shutil.copy(os.path.join(bbs, "config", "s10.ini"), os.path.join(bbs, "config", "s20.ini"))
        db = sqlite3.connect(os.path.join(bbs, "users.sq3"))
        db.execute("CREATE TABLE users (Id INTEGER PRIMARY KEY, loginname TEXT, firstname TEXT,"
                   " lastname TEXT, sec_level INTEGER)")
        db.executemany("INSERT INTO users VALUES (?, ?, ?, ?, ?)",
                       [(1, "sysop", "The", "Sysop", 99), (2, "carl", "Carl", "Jones", 10)])
        db.commit()
        db.close()
        drop = ["2", "4", "38400", "Magicka 0.9", "2", "Carl Jones", "carl", "10", "60", "1", "1"]
        site = Site("door32.sys", drop, config(unvalidated=10, validated=20))
        self.addCleanup(site.cleanup)
        site.drop = Site.write(node, "door32.sys", crlf(drop))
        places = {"/home/bbs/magicka": bbs}
        run_qbr = "\n".join(code_blocks("MagickaBBS")[2]) + "\n"
        Site.write(site.door_dir, "run-qbr", site.place(run_qbr, **places).encode())
        site.run_lines("MagickaBBS", "chmod ")
        site.run_lines("MagickaBBS", "cp -p")
        log = os.path.join(site.top, "magicka-raise.log")
        set_settings(os.path.join(site.door_dir, "magicka-raise"), BBS_PATH=bbs,
                     CONFIG_PATH=os.path.join(bbs, "config"), LOG=log, POLL="0.1")
        site.check(self, "MagickaBBS", **places)

        # MagickaBBS's own environment, and the caller's record marked on node 1.
        Site.write(bbs, "nodeinuse.1", b"carl")
        argv = [site.place(command), "1", "4"]
        with PtyProgram(argv, cwd=bbs, env=site.env()) as caller:
            call(caller, city=True)
            self.assertEqual(caller.wait(10), 0)
        site.the_address_went_in(self, "Carl Jones")
        code = letter_code(site.read(site.door_dir, "QBRLTRS.TXT"))
        with PtyProgram(argv, cwd=bbs, env=site.env()) as caller:
            call(caller, code=code, told=PENDING)
            self.assertEqual(caller.wait(10), 0)
        level = lambda: sqlite3.connect(os.path.join(bbs, "users.sq3")).execute(
            "SELECT sec_level FROM users WHERE Id = 2").fetchone()[0]
        time.sleep(0.5)
        self.assertEqual(level(), 10)  # he is still on: his log-off would undo it
        os.unlink(os.path.join(bbs, "nodeinuse.1"))
        deadline = time.monotonic() + 10
        while level() != 20:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)
        self.assertIn(b"User's Security Level Raise From 10 To 20 Pending",
                      site.read(site.door_dir, "QBR.LOG"))
        with open(log) as f:
            self.assertTrue(f.read().endswith("user 2 (carl) raised to level 20\n"))


class Mystic(unittest.TestCase):
    def test_the_command_line_through_sh(self):
        site = Site("DORINFO1.DEF", ["MYSTIC BBS", "SYSOP", "", "COM1", "38400 BAUD,N,8,1", "0",
                                     "JOHN", "SMITH", "SPRINGFIELD, IL", "1", "10", "60"],
                    config(unvalidated=10))
        self.addCleanup(site.cleanup)
        places = {"/mystic/temp1/DORINFO1.DEF": site.drop}
        site.check(self, "Mystic", **places)
        line = site.place(code_line("Mystic", "qbr /mystic/temp1/"), **places)
        with PtyProgram(["/bin/sh", "-c", line], cwd=site.top, env=site.env()) as caller:
            call(caller)
            self.assertEqual(caller.wait(10), 0)
        site.the_address_went_in(self, "John Smith")


# A stand-in for lp: keeps a copy of each file it is given to print, as
# printed-0, printed-1..., or, with LP_FAILS set, fails as a printer that is
# down does.
LP = b"""#!/bin/sh
[ -n "$LP_FAILS" ] && exit 1
dir=$(dirname "$0")
for f; do cp "$f" "$dir/printed-$(ls "$dir" | grep -c '^printed-')"; done
"""


def pdf_text(path):
    r = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode("utf-8")


@unittest.skipUnless(shutil.which("pdftotext"), "needs poppler-utils")
class WeeklyRound(unittest.TestCase):
    """The sysop's round, its lines run as the README gives them in a scratch
    door directory where callers entered their addresses; lp is a stand-in."""

    def setUp(self):
        drop = ["MY BBS", "SYSOP", "", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH",
                "SPRINGFIELD, IL", "1", "10", "60"]
        self.site = Site("DORINFO1.DEF", drop, config(), exitinfo(level=10))
        self.addCleanup(self.site.cleanup)
        self.tools = os.path.join(self.site.top, "tools")
        os.mkdir(self.tools)
        os.chmod(Site.write(self.tools, "lp", LP), 0o755)

    def enter_address(self):
        with PtyProgram([qbrtest.BINARY, self.site.drop], cwd=self.site.door_dir,
                        env=self.site.env(QBR_LINK="stdio")) as caller:
            call(caller)
            self.assertEqual(caller.wait(10), 0)
        return self.site.read(self.site.door_dir, "QBRLTRS.TXT")

    def run_round(self, **env):
        lines = [self.site.place(line) for line in code_blocks("The weekly round")[0]]
        env = self.site.env(**env)
        env["PATH"] = self.tools + os.pathsep + env["PATH"]
        return subprocess.run(["/bin/sh", "-e", "-c", "\n".join(lines)], cwd=self.site.top,
                              env=env, capture_output=True, timeout=60)

    def printed(self):
        return sorted(n for n in os.listdir(self.tools) if n.startswith("printed-"))

    def test_the_report_then_the_letters_printed_and_taken(self):
        self.enter_address()
        code = letter_code(self.site.read(self.site.door_dir, "QBRLTRS.TXT"))
        # The printer is down: the letters wait in letters.pdf, none lost.
        r = self.run_round(LP_FAILS="1")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = r.stdout.decode("latin-1").split("\n")
        self.assertTrue(report[0].startswith("Entered  Name"), report)
        self.assertRegex(report[1], r"^\d\d-\d\d-\d\d John Smith +J1 Elm St +Springfield~ 62701 "
                                    r"pending 0 days$")
        self.assertEqual(self.site.read(self.site.door_dir, "QBRLTRS.TXT"), b"")
        kept = os.path.join(self.site.door_dir, "letters.pdf")
        text = pdf_text(kept)
        self.assertEqual(text.count("\f"), 1)
        self.assertIn("John Smith", text)
        self.assertIn(code, text)
        self.assertEqual(self.printed(), [])
        # As the README says: printed once the printer works, before the
        # next round.
        env = dict(os.environ, PATH=self.tools + os.pathsep + os.environ["PATH"])
        self.assertEqual(subprocess.run(["lp", kept], env=env).returncode, 0)
        # Next week the printer works: this week's letter printed.
        self.enter_address()
        second = letter_code(self.site.read(self.site.door_dir, "QBRLTRS.TXT"))
        r = self.run_round()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.decode("latin-1").split("\n")), 4)  # heading, 2 rows
        self.assertEqual(self.site.read(self.site.door_dir, "QBRLTRS.TXT"), b"")
        first_week, second_week = (pdf_text(os.path.join(self.tools, n)) for n in self.printed())
        self.assertIn(code, first_week)
        self.assertIn(second, second_week)
        self.assertEqual(second_week.count("\f"), 1)
        # A week without letters prints nothing and ends well.
        r = self.run_round()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.printed()), 2)
        self.assertEqual(self.site.read(self.site.door_dir, "letters.pdf"), b"")


@unittest.skipIf(SOCAT is None, "socat is not installed")
class Modem(unittest.TestCase):
    """The modem lines, the device being one end of a null-modem cable that
    socat makes of two linked pseudo-terminals."""

    def lines(self):
        return [line for block in code_blocks("A modem") for line in block]

    def test_every_line(self):
        for line in self.lines():
            # The calls: not the check, nor the lines that give the directory away.
            if "--check" not in line and not line.startswith(("chown ", "chmod ")):
                with self.subTest(line):
                    self.one_call(line)

    def places(self, site, modem):
        return {"/dev/ttyUSB0": modem, "/dev/ttyS0": modem, "/bbs/node1/DORINFO1.DEF": site.drop}

    def test_the_check(self):
        modem, _ = qbrtest.null_modem(self)
        site = Site("DORINFO1.DEF", qbrtest.dorinfo(port="COM1").split(b"\r\n")[:-1], config())
        self.addCleanup(site.cleanup)
        site.write(site.node_dir, "EXITINFO.BBS", exitinfo(level=10))
        # Run in the door's directory, as the section's other lines are.
        lines = site.check(self, "A modem", cwd=site.door_dir, **self.places(site, modem))
        self.assertEqual(len(lines), 1)

    def one_call(self, line):
        modem, terminal = qbrtest.null_modem(self)
        site = Site("DORINFO1.DEF", qbrtest.dorinfo(port="COM1").split(b"\r\n")[:-1],
                    config())
        self.addCleanup(site.cleanup)
        fd = os.open(terminal, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        tty.setraw(fd)
        caller = _Pump(lambda: os.read(fd, 65536))
        command = site.place(line, **self.places(site, modem))
        with PtyProgram(["/bin/sh", "-c", command], cwd=site.door_dir, env=site.env()) as console:
            at = caller.expect(INSTRUCTIONS, 5)
            os.write(fd, b"n")
            at = caller.expect(MENU_END, 5, at)
            os.write(fd, b"q")
            self.assertEqual(console.wait(10), 0)


def EnvyNode(argv, cwd, env, stderr):
    """A door started as Envy starts one: a pseudo-terminal of 80x24 with both
    ends raw, the program exec'd on it as its session's terminal with Envy's
    environment and standard error."""
    return PtyProgram(argv, env=env, cwd=cwd, rows=24, env_only=True, raw=True, stderr=stderr)


class Envy(unittest.TestCase):
    """The door as Envy 0.1 runs one: the doors.toml entry's script exec'd
    with no shell as SCRIPT NODE on a raw pseudo-terminal, in Envy's run
    directory, with Envy's own environment (here the least a daemon has) and
    the door32.sys Envy writes in tmp/NODE/; run-qbr and envy-raise set up by
    the recipe's commands, the raise going with the real sqlite3 to a
    users.sqlite3 with Envy's tables and the recipe's seclevels.toml entry."""

    ENV = {"PATH": "/usr/bin:/bin"}

    def setUp(self):
        self.envy = tempfile.mkdtemp(prefix="qbr-envy-")
        self.addCleanup(shutil.rmtree, self.envy, True)
        data = os.path.join(self.envy, "data")
        os.makedirs(os.path.join(self.envy, "tmp", "1"))
        os.mkdir(data)
        blocks = code_blocks("Envy")
        self.door = tomllib.loads("\n".join(blocks[0]))["door"]
        entry = tomllib.loads("\n".join(blocks[3]))["seclevel"]
        self.assertEqual(len(entry), 1)
        self.level = entry[0]["level"]
        # Envy's example levels, with the recipe's entry added.
        with open(os.path.join(data, "seclevels.toml"), "w") as f:
            f.write('[[seclevel]]\nlevel = 10\nname = "New User"\ntimeout = 15\ntime = 120\n\n'
                    '[[seclevel]]\nlevel = 99\nname = "Sysop"\ntimeout = 15\ntime = 240\n'
                    'visible = false\n\n' + "\n".join(blocks[3]) + "\n")
        self.db = os.path.join(data, "users.sqlite3")
        db = sqlite3.connect(self.db)
        db.executescript("""
            CREATE TABLE users(id INTEGER PRIMARY KEY, username TEXT COLLATE NOCASE UNIQUE,
                               password TEXT, salt TEXT);
            CREATE TABLE details(uid INTEGER, attrib TEXT COLLATE NOCASE,
                                 value TEXT COLLATE NOCASE);
            INSERT INTO users VALUES (1, 'sysop', 'h', 's'), (2, 'carl', 'h', 's');
            INSERT INTO details VALUES (1, 'seclevel', '99'), (2, 'fullname', 'Carl Jones'),
                                       (2, 'seclevel', '10');
        """)
        db.commit()
        db.close()
        # As Envy writes it for user 2 on node 1: comm type 0, its socket.
        drop = ["0", "5", "38400", "Envy 0.1-6c10b02", "2", "Carl Jones", "carl", "10", "120", "1",
                "1"]
        self.site = Site("door32.sys", drop, config(unvalidated=10, validated=self.level))
        self.addCleanup(self.site.cleanup)
        self.site.drop = Site.write(os.path.join(self.envy, "tmp", "1"), "door32.sys", crlf(drop))
        self.places = {"/home/bbs/envy": self.envy}
        run_qbr = "\n".join(blocks[1]) + "\n"
        self.assertTrue(run_qbr.startswith("#!/bin/sh\n"))
        Site.write(self.site.door_dir, "run-qbr", self.site.place(run_qbr, **self.places).encode())
        self.site.run_lines("Envy", "chmod 755")
        self.site.run_lines("Envy", "cp -p")
        set_settings(os.path.join(self.site.door_dir, "envy-raise"), DATA_DIR=data)
        # The account Envy runs as: ours here.
        account = " %s: " % pwd.getpwuid(os.getuid()).pw_name
        self.site.run_lines("Envy", "chown -R", **{" bbs: ": account})
        self.site.run_lines("Envy", "chmod 700")
        self.stderr = open(os.path.join(self.envy, "stderr"), "wb")
        self.addCleanup(self.stderr.close)

    def script(self):
        self.assertEqual(len(self.door), 1)
        self.assertEqual(set(self.door[0]), {"key", "name", "script", "category"})
        return self.site.place(self.door[0]["script"])

    def seclevels(self):
        db = sqlite3.connect(self.db)
        try:
            return dict(db.execute("SELECT uid, value FROM details WHERE attrib = 'seclevel'"))
        finally:
            db.close()

    def test_a_caller_is_raised_at_once_in_envys_user_file(self):
        self.site.check(self, "Envy", **self.places)
        argv = [self.script(), "1"]
        with EnvyNode(argv, self.envy, self.ENV, self.stderr) as caller:
            call(caller, city=True)
            self.assertEqual(caller.wait(10), 0)
        self.site.the_address_went_in(self, "Carl Jones")
        code = letter_code(self.site.read(self.site.door_dir, "QBRLTRS.TXT"))
        self.assertEqual(self.seclevels(), {1: "99", 2: "10"})
        with EnvyNode(argv, self.envy, self.ENV, self.stderr) as caller:
            call(caller, code=code)
            self.assertEqual(caller.wait(10), 0)
        self.assertEqual(self.seclevels(), {1: "99", 2: str(self.level)})
        log = self.site.read(self.site.door_dir, "QBR.LOG")
        self.assertIn(b"User's Security Level Raised From 10 To %d" % self.level, log)
        self.assertIn(b"user 2: seclevel %d in " % self.level, log)
        self.assertEqual(self.site.read(self.envy, "stderr"), b"")

    def test_run_qbr_refuses_a_node_that_is_no_number(self):
        for node in ("", "1 ", "-1", "../1", "1;id"):
            with self.subTest(node=node):
                r = subprocess.run([self.script(), node], cwd=self.envy, env=self.ENV,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.decode().splitlines()), 1, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.site.door_dir, "QBR.LOG")))


if __name__ == "__main__":
    qbrtest.main()
