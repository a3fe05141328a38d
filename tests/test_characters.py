"""Whole-program tests of the caller's characters and keys: a caller abroad
typing his address on a code page 437 terminal and on a UTF-8 one, names in
either character set in the drop file, and the keys a terminal sends for
Backspace and its cursor and function keys, on every link form."""

import time
import unittest

import qbrtest
import test_validation as tv
from qbrtest import Clock, Door, Node, config, door32, dorinfo, exitinfo
from test_bbs_links import CallerSide, caller_node

INSTRUCTIONS = b"Do you need instructions?  "
STREET = b"please enter your STREET address : \r\n"
CITY = b"What is your city and state?  "
ZIP = b"What is your zipcode?  "
CORRECT = b"Is the above address correct?  "
MENU_END = b"uit? \x1b[33m"


def cp437(data):
    """Code page 437 bytes as the str that qbrtest writes them from."""
    return data.decode("latin-1")


class CallersAbroad(unittest.TestCase):
    """A caller of a DOOR32.SYS BBS (so he types his city too) gives a street
    and a city with ü ß ñ é, in capitals and small letters, and one caller a
    Ł, which code page 437 lacks."""

    STREET = {"cp437": b"m\x81hlenstra\xe1e 5", "utf-8": "mühlenstraße 5".encode()}
    CITY = {"cp437": b"PE\xa5A CAF\x90, QC", "utf-8": "ŁA PEÑA CAFÉ, QC".encode()}
    # What the log, the letter and the confirmation hold, in code page 437.
    SHOWN_STREET = b"M\x81hlenstra\xe1e 5"
    SHOWN_CITY = {"cp437": b"Pe\xa4a Caf\x82, QC H2X 1Y4",
                  "utf-8": b"La Pe\xa4a Caf\x82, QC H2X 1Y4"}

    def call(self, typed_in, charset=None):
        """One call that enters the address; what the caller got."""
        node = Node({"DORINFO1.DEF": None, "DOOR32.SYS": door32(comm="2", emulation="1"),
                     "EXITINFO.BBS": exitinfo(), "QBR.KEY": qbrtest.TEST_KEY})
        self.addCleanup(node.cleanup)
        env = {"QBR_LINK": "fd:3"}
        if charset:
            env["QBR_CHARSET"] = charset
        with Door(node, link="socket", args=["DOOR32.SYS"], env=env) as door:
            door.expect_remote(INSTRUCTIONS)
            door.send_remote(b"N")
            door.expect_remote(MENU_END)
            door.send_remote(b"E")
            door.expect_remote(STREET)
            door.send_remote(self.STREET[typed_in] + b"\r")
            door.expect_remote(CITY)
            door.send_remote(self.CITY[typed_in] + b"\r")
            door.expect_remote(ZIP)
            door.send_remote(b"H2X 1Y4\r")
            door.expect_remote(CORRECT)
            door.send_remote(b"y\r")
            door.expect_remote(MENU_END)
            door.send_remote(b"Q")
            self.assertEqual(door.wait(), 0)
            seen = door.remote_output()
        return node, seen

    def check_files(self, node, city):
        name, street = "Jane Q Doe", cp437(self.SHOWN_STREET)
        lines = node.log_lines()
        at = lines.index("               Entered Following Address:")
        self.assertEqual(lines[at + 1:at + 4],
                         [" " * 17 + name, " " * 17 + street, " " * 17 + cp437(city)])
        code = lines[at + 4][len(tv.CODE_LABEL):]
        # Nothing but code page 437 in the files: the letter byte for byte.
        self.assertEqual(node.read("QBRLTRS.TXT"), tv.letter(name, street, cp437(city), code))

    def test_a_code_page_437_caller(self):
        node, seen = self.call("cp437")
        self.check_files(node, self.SHOWN_CITY["cp437"])
        self.assertIn(b"\r\nJane Q Doe\r\n" + self.SHOWN_STREET + b"\r\n"
                      + self.SHOWN_CITY["cp437"] + b"\r\n", seen)
        self.assertIn(b"\xdc", seen)  # the title's half blocks as ever

    def test_a_utf8_caller_of_a_bbs_that_converts(self):
        # Without QBR_CHARSET the door answers in code page 437, as
        # Synchronet and ENiGMA½ want it, his echo included.
        node, seen = self.call("utf-8")
        self.check_files(node, self.SHOWN_CITY["utf-8"])
        self.assertIn(b"m\x81hlenstra\xe1e 5 \r\n", seen)
        self.assertIn(b"\r\nJane Q Doe\r\n" + self.SHOWN_STREET + b"\r\n"
                      + self.SHOWN_CITY["utf-8"] + b"\r\n", seen)

    def test_a_utf8_caller_with_qbr_charset_utf8(self):
        node, seen = self.call("utf-8", charset="UTF-8")
        self.check_files(node, self.SHOWN_CITY["utf-8"])
        # Every byte he got is UTF-8, the title's blocks, his echo and his
        # address among them.
        text = seen.decode("utf-8")
        self.assertIn("▄", text)
        self.assertIn("mühlenstraße 5 \r\n", text)
        self.assertIn("\r\nJane Q Doe\r\nMühlenstraße 5\r\nLa Peña Café, QC H2X 1Y4\r\n", text)


class NamesOfTheDropFile(tv.ValidationCase):
    """JÖRG MÜLLER as a BBS writes him in code page 437, and Jörg Müller in
    UTF-8 as Envy writes what he typed: Jörg Müller on the screen, in the log
    and on the letter, and his code made of the drop file's bytes as before."""

    files = {"DORINFO1.DEF": dorinfo(first="J\x99RG", last="M\x9aLLER")}
    NAME = "J\x94rg M\x81ller"

    def test_a_code_page_437_name(self):
        first = self.call()
        first.enter_address("1 elm", "62701")
        first.quit()
        # The console in the C locale: the letters 0x81 and 0x94 are C1 codes
        # to such a terminal, and are shown, not sent.
        self.assertIn(b"\r\nJ<94>rg M<81>ller\r\n1 Elm\r\n"
                      b"Springfield, IL 62701\r\n", first.door.local_output())
        lines = self.node.log_lines()
        self.assertTrue(lines[1].endswith(" " + self.NAME + " on."), lines)
        self.assertEqual(lines[3:6], [" " * 17 + self.NAME, " " * 17 + "1 Elm",
                                      " " * 17 + "Springfield, IL 62701"])
        code = lines[6][len(tv.CODE_LABEL):]
        self.assertEqual(code[:10], qbrtest.account_code("J\x99RG M\x9aLLER"))
        self.assertEqual(self.node.read("QBRLTRS.TXT"),
                         tv.letter(self.NAME, "1 Elm", "Springfield, IL 62701", code))
        # And it raises him.
        second = self.call()
        second.register(code)
        second.door.expect_local(b"Thank you.  Raising your access now...\r\n")
        second.quit()

    def test_an_old_letter_to_a_code_page_437_name_still_raises_him(self):
        # The old door logged and made his code from the name as it cased
        # it then, JÖrg MÜller; that letter is good as it was.
        old_name = "J\x99rg M\x9aller"
        legacy = qbrtest.legacy_code(old_name, 3).decode("latin-1")
        self.node.write("QBR.LOG", qbrtest.crlf([
            "*" * 58, "11-02-26 18:12 " + old_name + " on.",
            "               Entered Following Address:", " " * 17 + old_name,
            " " * 17 + "1 Elm", " " * 17 + "Springfield, Il 62701", tv.CODE_LABEL + legacy + "4"]))
        # Its code has bytes from 128 up, which a caller types (the sysop's
        # console gives UTF-8 as bytes, and rings at them).
        self.node.write("DORINFO1.DEF", dorinfo(first="J\x99RG", last="M\x9aLLER", port="COM1"))
        with Door(self.node, link="socket") as door:
            door.expect_remote(INSTRUCTIONS)
            door.send_remote(b"N")
            door.expect_remote(b"uit?  ")
            door.send_remote(b"R")
            door.expect_remote(b"Please enter your validation security code : ")
            door.send_remote(legacy.encode("latin-1") + b"4\r")
            door.expect_remote(b"Thank you.  Raising your access now...\r\n")
            door.send_remote(b"Q")
            self.assertEqual(door.wait(), 0)
        self.assertEqual(self.node.read("EXITINFO.BBS")[373:375], (20).to_bytes(2, "little"))

    def test_a_utf8_name_in_door32_sys(self):
        jorg = "Jörg Müller".encode()
        self.node.remove("DORINFO1.DEF")
        self.node.write("DOOR32.SYS", qbrtest.crlf(
            [b"0", b"4", b"38400", b"Envy", b"3", jorg, b"jorg", b"10", b"540", b"0", b"1"]))
        c = self.call(args=["DOOR32.SYS"])
        c.choose(b"E")
        c.answer(STREET, "1 elm")
        c.answer(CITY, "bonn")
        c.answer(ZIP, "53111")
        c.answer(CORRECT, "y")
        c.quit()
        lines = self.node.log_lines()
        self.assertTrue(lines[1].endswith(" " + self.NAME + " (#3 jorg) on."), lines)
        self.assertEqual(lines[4], " " * 17 + self.NAME)
        code = lines[7][len(tv.CODE_LABEL):]
        self.assertEqual(code[:10], qbrtest.account_code(jorg, number="3", alias="jorg"))
        letter = self.node.read("QBRLTRS.TXT")
        self.assertIn(b" " * 33 + self.NAME.encode("latin-1") + b"\r\n", letter)
        self.assertNotIn(jorg, letter)


class TheCallersKeys(unittest.TestCase):
    """His terminal's Backspace key (DEL) and his cursor and function keys
    in a typed line, on each link form: what the line and the log hold."""

    def check_form(self, form):
        with caller_node() as node:
            caller = CallerSide(form, node)
            try:
                door = caller.door
                caller.past_the_instructions()
                # Backspace: "12 Max", DEL, "in St".
                caller.send(b"e")
                caller.until(lambda seen: seen.endswith(STREET))
                caller.send(b"12 Max\x7fin St\r")
                caller.until(lambda seen: seen.endswith(ZIP))
                caller.send(b"62701\r")
                caller.until(lambda seen: seen.endswith(CORRECT))
                caller.send(b"n\r")
                caller.back_at_the_menu()
                # Up, Ctrl-Insert's kind, F1 and Left between the letters.
                caller.send(b"e")
                caller.until(lambda seen: seen.count(STREET) == 2)
                caller.send(b"12 Ma\x1b[A\x1b[2;5~\x1bOP\x1b[Din St\r")
                caller.until(lambda seen: seen.count(ZIP) == 2)
                caller.send(b"62701\r")
                caller.until(lambda seen: seen.count(CORRECT) == 2)
                caller.send(b"y\r")
                caller.back_at_the_menu()
                caller.send(b"q")
                self.assertEqual(door.wait(), 0)
                seen = caller.output()
            finally:
                caller.door.close()
            self.assertIn(b"12 Max\b \bin St \r\n", seen)
            self.assertIn(b"12 Main St \r\n", seen)
            self.assertEqual(seen.count(b"\r\nJohn Smith\r\n12 Main St\r\nSpringfield, IL"), 2)
            self.assertNotIn(b"\x07", seen[seen.index(STREET):])
            self.assertIn(" " * 17 + "12 Main St", node.log_lines())

    def test_socket_handed_over(self):
        self.check_form("fd")

    def test_telnet(self):
        self.check_form("telnet")

    def test_standard_input_and_output(self):
        self.check_form("stdio")


class AStreetNeverEntered(unittest.TestCase):
    """The inactivity time-out ends the street prompt after "12 Ma": that
    street was never entered, and no address with it or without it is."""

    def test_nothing_of_it_is_shown_logged_or_mailed(self):
        with Node({"DORINFO1.DEF": dorinfo(port="COM1"), "QBR.CFG": config(inactivity=1),
                   "EXITINFO.BBS": exitinfo(), "QBR.KEY": qbrtest.TEST_KEY}) as node, \
                Clock() as clock, Door(node, link="socket", env=clock.env()) as door:
            offset = 1 - int(time.time()) % 60  # a minute's start, as at_a_minute_start
            clock.jump(offset)
            door.expect_remote(INSTRUCTIONS)
            door.send_remote(b"N")
            door.expect_remote(b"uit?  ")
            door.send_remote(b"E")
            door.expect_remote(STREET)
            door.send_remote(b"12 Ma")
            door.expect_remote(b"12 Ma")
            clock.jump(offset + 150)  # two minutes of the day pass, and more
            door.expect_remote(b"User inactivity time out!\r\n")
            # The menu again: what he typed then is his next choice.
            door.expect_remote(b"uit?  ")
            door.send_remote(b"Q")
            self.assertEqual(door.wait(), 0)
            seen = door.remote_output()
            after = seen[seen.index(b"User inactivity time out!"):]
            self.assertNotIn(ZIP, after)
            self.assertNotIn(CORRECT, after)
            self.assertNotIn(b"12 Ma", node.read("QBR.LOG"))
            self.assertFalse(node.exists("QBRLTRS.TXT"))


if __name__ == "__main__":
    qbrtest.main()
