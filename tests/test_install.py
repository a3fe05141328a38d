"""The installed tree and the Debian package: what `make install` and
`make package` put where, and that what they put there works.

The build directory is shared with the other tests, which run at the same
time, so nothing here rebuilds it: the tree is installed from it with
`cmake --install` into scratch directories, and the package is made by cpack
in a scratch directory."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import types
import unittest

import qbrtest
from qbrtest import Door

BUILD = os.path.dirname(os.path.abspath(qbrtest.BINARY))
ROOT = qbrtest.ROOT
PREFIX = "/usr/local"

# Below the prefix: every file of the tree and of the package.
INSTALLED = sorted([
    "bin/qbr",
    "libexec/qbr/qbr-letters-pdf",
    "share/man/man1/qbr.1.gz",
    "share/doc/qbr/changelog.gz",
    "share/doc/qbr/copyright",
    "share/doc/qbr/examples/README",
    "share/doc/qbr/examples/node/DORINFO1.DEF",
    "share/doc/qbr/examples/node/EXITINFO.BBS",
    "share/doc/qbr/examples/node/LIMITS.CTL",
    "share/doc/qbr/examples/node/QBR.CFG",
    "share/doc/qbr/examples/raise/enigma-raise",
    "share/doc/qbr/examples/raise/envy-raise",
    "share/doc/qbr/examples/raise/magicka-raise",
    "share/doc/qbr/examples/raise/wwiv-raise",
])
EXAMPLE_NODE = "share/doc/qbr/examples/node"

# John Smith's code under the test key, put beside the example node's files;
# the door never compares the last character, so any one will do.
CODE = qbrtest.account_code("John Smith") + "x"


def run(args, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("timeout", 120)
    return subprocess.run(args, capture_output=True, **kwargs)


def install(destdir):
    """Installs the build into destdir under PREFIX; returns CMake's list of
    what it installed (below PREFIX, as without destdir). The rules' own component writes its own manifest, so
    the install_manifest.txt of a sysop's `make install` stays as it was."""
    env = dict(os.environ, DESTDIR=destdir)
    r = run(["cmake", "--install", BUILD, "--prefix", PREFIX, "--component", "qbr"], env=env)
    if r.returncode != 0:
        raise AssertionError("cmake --install failed: %s" % r.stderr.decode(errors="replace"))
    with open(os.path.join(BUILD, "install_manifest_qbr.txt")) as f:
        return f.read().split("\n")


def files_below(top):
    found = []
    for d, _, names in os.walk(top):
        found += [os.path.relpath(os.path.join(d, n), top) for n in names]
    return sorted(found)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(qbr VERSION (\S+)", f.read()).group(1)


def changelog_version(text):
    """The version of a Debian changelog's top entry."""
    return re.match(r"qbr \(([^)]+)\) ", text).group(1)


def check_gzip_9n(test, path):
    """Compressed as gzip -9n does it: no file name, no time stamp, the
    slowest compression."""
    with open(path, "rb") as f:
        header = f.read(10)
    test.assertEqual(header[:3], b"\x1f\x8b\x08", path)
    test.assertEqual(header[3] & 0x08, 0, "%s holds a file name" % path)
    test.assertEqual(header[4:8], b"\0\0\0\0", "%s holds a time stamp" % path)
    test.assertEqual(header[8], 2, "%s not compressed with -9" % path)


def check_version(test, binary):
    """The door at `binary` runs and names itself."""
    with tempfile.TemporaryDirectory() as empty:
        r = run([binary, "--version"], cwd=empty, timeout=10)
    out = r.stdout.decode(errors="replace")
    test.assertEqual(r.returncode, 0, out + r.stderr.decode(errors="replace"))
    test.assertEqual(out, "qbr %s\n" % project_version())


def check_letters_as_pdf(test, binary):
    """The door at `binary` finds the program installed with it that draws
    the letters, which draws them."""
    with tempfile.TemporaryDirectory() as door_dir:
        with open(os.path.join(door_dir, "QBRLTRS.TXT"), "wb") as f:
            f.write(b"\r\n" * 30 + b" " * 34 + b"- Fold Here -\r\n" + b"\r\n" * 34)
        r = run([binary, "--letters", "--pdf", "--keep", "--paper", "a4", door_dir])
    test.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
    test.assertTrue(r.stdout.startswith(b"%PDF-"))
    if shutil.which("pdftotext"):
        text = run(["pdftotext", "-", "-"], input=r.stdout, stdin=None).stdout
        test.assertIn(b"Fold Here", text)


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dest = tempfile.mkdtemp(prefix="qbr-install-")
        cls.manifest = install(cls.dest)
        cls.top = cls.dest + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dest, ignore_errors=True)

    def test_tree_holds_the_door_its_manual_and_the_examples(self):
        self.assertEqual(files_below(self.dest), [PREFIX[1:] + "/" + f for f in INSTALLED])
        self.assertEqual(sorted(self.manifest), [PREFIX + "/" + f for f in INSTALLED])
        binary = os.path.join(self.top, "bin/qbr")
        self.assertTrue(os.access(binary, os.X_OK))
        for script in ("enigma-raise", "envy-raise", "magicka-raise", "wwiv-raise"):  # ready to name in QBR_RAISE
            self.assertTrue(os.access(os.path.join(self.top, "share/doc/qbr/examples/raise", script),
                                      os.X_OK), script)
        pairs = [(binary, qbrtest.BINARY, open),
                 (os.path.join(self.top, "share/man/man1/qbr.1.gz"),
                  os.path.join(ROOT, "man/qbr.1"), gzip.open),
                 (os.path.join(self.top, "share/doc/qbr/changelog.gz"),
                  os.path.join(ROOT, "CHANGELOG"), gzip.open)]
        pairs += [(os.path.join(self.top, f), os.path.join(ROOT, "examples", f.split("/examples/")[1]),
                   open) for f in INSTALLED if "/examples/" in f]
        for installed, source, opener in pairs:
            with opener(installed, "rb") as a, open(source, "rb") as b:
                self.assertEqual(a.read(), b.read(), installed)
        for f in INSTALLED:
            if f.endswith(".gz"):
                check_gzip_9n(self, os.path.join(self.top, f))

    def test_copyright_file_holds_the_licence(self):
        """The copyright file in Debian's machine-readable form, with the
        holder and the whole text of LICENSE."""
        with open(os.path.join(self.top, "share/doc/qbr/copyright")) as f:
            header, files = f.read().rstrip("\n").split("\n\n")
        with open(os.path.join(ROOT, "LICENSE")) as f:
            licence = f.read()
        self.assertIn("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
                      header + "\n")
        self.assertIn("Upstream-Name: qbr", header.split("\n"))
        lines = files.split("\n")
        self.assertEqual(lines[:3], ["Files: *", "Copyright: 2026 the qbr authors",
                                     "License: Expat"])
        self.assertIn("Copyright (c) 2026 the qbr authors\n", licence)
        # Continuation lines: one blank in front, an empty line written as a dot.
        for line in lines[3:]:
            self.assertRegex(line, r"^ (\.|\S.*)$")
        text = "\n".join("" if line == " ." else line[1:] for line in lines[3:])
        self.assertEqual(text + "\n", licence[licence.index("Permission is hereby granted"):])

    def test_versions_agree(self):
        """The door, the changelog's top entry and the manual all name the
        project's version."""
        with gzip.open(os.path.join(self.top, "share/doc/qbr/changelog.gz"), "rt") as f:
            self.assertEqual(changelog_version(f.read()), project_version())
        with gzip.open(os.path.join(self.top, "share/man/man1/qbr.1.gz"), "rt") as f:
            page = f.read()
        self.assertIn('"qbr %s"' % project_version(), page.split("\n")[0])
        self.assertEqual(set(re.findall(r"qbr [0-9][0-9.]*[0-9]", page)),
                         {"qbr " + project_version()})

    def test_installed_door_reports_its_version(self):
        check_version(self, os.path.join(self.top, "bin/qbr"))

    def test_installed_door_draws_its_letters(self):
        check_letters_as_pdf(self, os.path.join(self.top, "bin/qbr"))

    def test_manual_page_lints_clean(self):
        with gzip.open(os.path.join(self.top, "share/man/man1/qbr.1.gz"), "rb") as f:
            page = f.read()
        self.assertIsNotNone(shutil.which("groff"), "groff is missing (Debian groff-base)")
        r = run(["groff", "-ww", "-z", "-man"], input=page, stdin=None)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, b""))
        if shutil.which("mandoc"):
            r = run(["mandoc", "-T", "lint"], input=page, stdin=None)
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, b""))

    def test_example_node_registers_a_caller(self):
        """The installed samples, remarks and all, read as they say: a caller
        at level 10 who types his code is raised to 20 with LIMITS.CTL's
        allowance for 20, and his flag A1 is cleared."""
        with tempfile.TemporaryDirectory() as work:
            node = os.path.join(work, "node")
            shutil.copytree(os.path.join(self.top, EXAMPLE_NODE), node)
            # The door's key is its user's alone, as the door makes it.
            key = os.open(os.path.join(node, "QBR.KEY"), os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(key, qbrtest.TEST_KEY)
            os.close(key)
            with open(os.path.join(node, "EXITINFO.BBS"), "rb") as f:
                before = f.read()
            with Door(types.SimpleNamespace(path=node)) as door:
                door.expect_local(b"Do you need instructions?  \x1b[0;1;33m")
                door.send_local(b"N")
                door.expect_local(b"uit? \x1b[33m")
                door.send_local(b"R")
                door.expect_local(b"Please enter your validation security code : \x1b[0;1;31m")
                for key in CODE.encode():
                    door.send_local(bytes([key]))
                    door.expect_local(bytes([key]))
                door.send_local(b"\r")
                door.expect_local(b"Thank you.  Raising your access now...\r\n")
                door.expect_local(b"uit? \x1b[33m")
                door.send_local(b"Q")
                self.assertEqual(door.wait(10), 0, door.local_output()[-400:])
            with open(os.path.join(node, "EXITINFO.BBS"), "rb") as f:
                after = f.read()
            with open(os.path.join(node, "QBR.LOG"), "rb") as f:
                log = f.read().decode("latin-1")
        self.assertEqual(before[373:375], (10).to_bytes(2, "little"))
        allowance_used = int.from_bytes(before[387:389], "little")
        expected = bytearray(before)
        expected[361] &= 0xFE
        expected[373:375] = (20).to_bytes(2, "little")
        expected[435:437] = (60 - allowance_used).to_bytes(2, "little")
        self.assertEqual(after, bytes(expected))
        self.assertIn(" User's Security Level Raised From 10 To 20 for John Smith\r\n", log)
        self.assertNotIn("LIMITS.CTL", log)


class Uninstall(unittest.TestCase):
    def test_uninstall_removes_what_the_manifest_lists(self):
        """`make uninstall` on a manifest of an install into a scratch tree:
        the files go, and with them the examples' directories, but not the
        directories the door shares with other programs."""
        with tempfile.TemporaryDirectory() as dest, tempfile.TemporaryDirectory() as build:
            manifest = install(dest)
            with open(os.path.join(build, "install_manifest.txt"), "w") as f:
                f.write("\n".join(manifest))
            stray = os.path.join(dest + PREFIX, "share/man/man1/other.1")
            open(stray, "w").close()
            r = run(["make", "-s", "-C", ROOT, "BUILD=" + build, "DESTDIR=" + dest, "uninstall"])
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
            self.assertEqual(files_below(dest), [PREFIX[1:] + "/share/man/man1/other.1"])
            self.assertFalse(os.path.exists(dest + PREFIX + "/share/doc/qbr"))
            self.assertTrue(os.path.isdir(dest + PREFIX + "/bin"))

    def test_uninstall_without_a_manifest_fails(self):
        with tempfile.TemporaryDirectory() as build:
            r = run(["make", "-s", "-C", ROOT, "BUILD=" + build, "uninstall"])
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(b"install_manifest.txt", r.stderr)


@unittest.skipUnless(all(shutil.which(t) for t in ("dpkg-deb", "dpkg-shlibdeps", "file")),
                     "packaging needs Debian's dpkg-dev and file")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="qbr-package-")
        r = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.out])
        if r.returncode != 0:
            raise AssertionError("cpack failed: %s" % (r.stdout + r.stderr).decode(errors="replace"))
        arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        cls.deb = os.path.join(cls.out, "qbr_%s_%s.deb" % (project_version(), arch))
        cls.arch = arch

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.decode().strip()

    def test_package_is_named_for_its_version_and_architecture(self):
        self.assertEqual(os.listdir(self.out).count(os.path.basename(self.deb)), 1,
                         os.listdir(self.out))
        self.assertEqual(self.field("Package"), "qbr")
        self.assertEqual(self.field("Version"), project_version())
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertTrue(self.field("Maintainer"))
        self.assertTrue(self.field("Section"))
        self.assertIn("postal mail", self.field("Description"))
        # dpkg-shlibdeps found at least the C library, and the PDF's drawing
        # libraries; the font is named beside them.
        depends = self.field("Depends")
        self.assertRegex(depends, r"(^|, )libc6 \(>= ")
        for package in ("libcairo2", "libpaper1", "fonts-dejavu-core"):
            self.assertRegex(depends, r"(^|, )%s( \(|,|$)" % package)

    def test_package_holds_the_files_of_the_tree(self):
        r = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(r.returncode, 0)
        listed = [line.split()[-1] for line in r.stdout.decode().splitlines()]
        files = sorted(p[len("./usr/"):] for p in listed if not p.endswith("/"))
        self.assertEqual(files, INSTALLED)

    def test_packaged_door_runs(self):
        with tempfile.TemporaryDirectory() as tree:
            self.assertEqual(run(["dpkg-deb", "-x", self.deb, tree]).returncode, 0)
            check_version(self, os.path.join(tree, "usr/bin/qbr"))
            check_letters_as_pdf(self, os.path.join(tree, "usr/bin/qbr"))
            with gzip.open(os.path.join(tree, "usr/share/doc/qbr/changelog.gz"), "rt") as f:
                self.assertEqual(changelog_version(f.read()), self.field("Version"))

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_finds_no_error_or_warning(self):
        r = run(["lintian", "--fail-on", "error,warning", self.deb], timeout=300)
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 0, out + r.stderr.decode(errors="replace"))
        self.assertEqual([line for line in out.splitlines() if line[:2] in ("E:", "W:")], [])


if __name__ == "__main__":
    qbrtest.main()
