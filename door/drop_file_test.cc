#include "door/drop_file.h"

#include <gtest/gtest.h>

#include "common/state.h"
#include "door/testing/door_fixture.h"
#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

int ReadDrop(FakePlatform& p, const std::string& text) {
  p.PutFile("DORINFO1.DEF", text);
  return ExitCodeOf([] { ReadDropFile(ThisCall); });
}

int ReadDoor32(FakePlatform& p, const std::string& text) {
  ThisCall.Node.DropFileName = "/node/door32.sys";
  ThisCall.Node.Door32 = true;
  p.PutFile("/node/door32.sys", text);
  return ExitCodeOf([] { ReadDropFile(ThisCall); });
}

// A DOOR32.SYS as WWIV writes it for a remote caller on a STDIO door.
std::string Door32Text(const std::string& real_name = "Jane Q Doe",
                       const std::string& emulation = "0", const std::string& comm = "0") {
  return DosLines({comm, "4", "38400", "WWIV 5.9.0", "2", real_name, "TEST CALLER", "10", "540",
                   emulation, "1"});
}

TEST(ReadDoor32Test, FillsTheCallerRecord) {
  TestPlatform p;
  ASSERT_EQ(ReadDoor32(p, Door32Text()), -1);
  EXPECT_EQ(Drop.CallerFirstName.str(), "Jane");
  EXPECT_EQ(Drop.CallerLastName.str(), "Q Doe");
  EXPECT_EQ(Drop.Alias.str(), "TEST CALLER");
  EXPECT_EQ(Drop.UserNumber.str(), "2");
  EXPECT_EQ(Drop.SecurityLevel, 10);
  EXPECT_EQ(Drop.MinutesAllowed, 540);
  EXPECT_FALSE(Drop.AnsiEnabled);
  EXPECT_EQ(Drop.NodeNumber.str(), "1");
  // What the format does not carry.
  EXPECT_EQ(Drop.SysopFirstName.str(), "Sysop");
  EXPECT_EQ(Drop.CallerCity.str(), "");
  EXPECT_TRUE(Drop.AskCity);
  // Comm type 0 is the caller on standard input and output, never local use.
  EXPECT_EQ(Drop.PortNumber, 1);
  EXPECT_EQ(p.stdio_links, 1);
  EXPECT_EQ(p.opened_ports, std::vector<int>{1});
  EXPECT_TRUE(p.line_settings.empty());
}

TEST(ReadDoor32Test, Files) {
  const struct {
    const char* name;
    std::string text;
    int exit_code;
    std::string first, last;
    int16_t level, minutes;
    bool ansi;
  } kCases[] = {
      // Emulation: ANSI, Avatar, RIP and Max Graphics all mean ANSI.
      {"ascii", Door32Text("Jane Doe", "0"), -1, "Jane", "Doe", 10, 540, false},
      {"ansi", Door32Text("Jane Doe", "1"), -1, "Jane", "Doe", 10, 540, true},
      {"avatar", Door32Text("Jane Doe", "2"), -1, "Jane", "Doe", 10, 540, true},
      {"rip", Door32Text("Jane Doe", "3"), -1, "Jane", "Doe", 10, 540, true},
      {"max graphics", Door32Text("Jane Doe", "4"), -1, "Jane", "Doe", 10, 540, true},
      {"unknown emulation", Door32Text("Jane Doe", "5"), -1, "Jane", "Doe", 10, 540, false},
      {"no emulation", Door32Text("Jane Doe", ""), -1, "Jane", "Doe", 10, 540, false},
      {"word emulation", Door32Text("Jane Doe", "ANSI"), -1, "Jane", "Doe", 10, 540, false},
      // Names: the alias stands in for an empty real name; blanks around go.
      {"empty real name", Door32Text(""), -1, "TEST", "CALLER", 10, 540, false},
      {"blank real name", Door32Text("   "), -1, "TEST", "CALLER", 10, 540, false},
      {"one word", Door32Text("Cher"), -1, "Cher", "", 10, 540, false},
      {"padded", Door32Text("  Jane   Doe  "), -1, "Jane", "Doe", 10, 540, false},
      {"long", Door32Text(std::string(25, 'F') + " " + std::string(25, 'L')), -1,
       std::string(20, 'F'), std::string(20, 'L'), 10, 540, false},
      // Short files: what is missing is empty or 0.
      {"comm type only", DosLines({"0"}), -1, "", "", 0, 0, false},
      {"up to the name", DosLines({"0", "-1", "0", "BBS", "7", "Jane Doe"}), -1, "Jane", "Doe", 0,
       0, false},
      {"no line end", "0\r\n-1\r\n0\r\nB\r\n1\r\nJane Doe\r\nj\r\n30", -1, "Jane", "Doe", 30, 0,
       false},
      // Damaged files.
      {"word level", DosLines({"0", "0", "0", "B", "1", "Jane Doe", "j", "high", "x", "1", "1"}),
       -1, "Jane", "Doe", 0, 0, true},
      {"empty file", "", 1, "", "", 0, 0, false},
      {"word comm type", DosLines({"telnet", "0", "0"}), 1, "", "", 0, 0, false},
      {"comm type 3", Door32Text("Jane Doe", "1", "3"), 1, "", "", 0, 0, false},
      {"negative comm type", Door32Text("Jane Doe", "1", "-1"), 1, "", "", 0, 0, false},
      {"binary", std::string("\x01\xff\x00\x1a", 4), 1, "", "", 0, 0, false},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    EXPECT_EQ(ReadDoor32(p, c.text), c.exit_code) << c.name;
    if (c.exit_code != -1) {
      EXPECT_EQ(p.screen, "FATAL ERROR!  Invalid comm type in DOOR32.SYS! Must be 0 - 2!\r\n")
          << c.name;
      EXPECT_TRUE(p.opened_ports.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(Drop.CallerFirstName.str(), c.first) << c.name;
    EXPECT_EQ(Drop.CallerLastName.str(), c.last) << c.name;
    EXPECT_EQ(Drop.SecurityLevel, c.level) << c.name;
    EXPECT_EQ(Drop.MinutesAllowed, c.minutes) << c.name;
    EXPECT_EQ(Drop.AnsiEnabled, c.ansi) << c.name;
  }
}

TEST(ReadDoor32Test, TheLinkForEachCommType) {
  const struct {
    const char* comm;
    bool link_set;
    int exit_code;
    int stdio_links;
    size_t opened;
  } kCases[] = {
      {"0", false, -1, 1, 1},  // WWIV's STDIO doors, Mystic
      {"0", true, -1, 0, 1},   // QBR_LINK names the link
      {"1", false, 1, 0, 0},   // a serial handle the door cannot use
      {"2", false, 1, 0, 0},   // a socket handle, never opened on a guess
      {"2", true, -1, 0, 1},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    if (c.link_set) p.environment = {"QBR_LINK=fd:3"};
    EXPECT_EQ(ReadDoor32(p, Door32Text("Jane Doe", "1", c.comm)), c.exit_code) << c.comm;
    EXPECT_EQ(p.stdio_links, c.stdio_links) << c.comm;
    EXPECT_EQ(p.opened_ports.size(), c.opened) << c.comm;
    if (c.exit_code == 1) {
      EXPECT_NE(p.screen.find("Fossil driver is not loaded."), std::string::npos);
      EXPECT_NE(p.screen.find("comm type " + std::string(c.comm) + ": set QBR_LINK"),
                std::string::npos)
          << p.screen;
    }
  }
}

TEST(ReadDoor32Test, MissingFileNamesIt) {
  TestPlatform p;
  ThisCall.Node.DropFileName = "/node/door32.sys";
  ThisCall.Node.Door32 = true;
  ThisCall.Node.Named = true;
  EXPECT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), 3);
  EXPECT_EQ(p.screen, "\aDOOR32.SYS not found!\r\n");
}

TEST(ReadDropFileTest, LevelFromLineEleven) {
  TestPlatform p;
  ASSERT_EQ(ReadDrop(p, DropFileText()), -1);
  EXPECT_EQ(Drop.SecurityLevel, 10);
  EXPECT_FALSE(Drop.AskCity);
  EXPECT_EQ(Drop.Alias.str(), "");
}

TEST(ReadDropFileTest, FillsTheCallerRecord) {
  TestPlatform p;
  ASSERT_EQ(ReadDrop(p, DropFileText("COM0", "1", "60")), -1);
  EXPECT_EQ(Drop.SysopFirstName.str(), "SYSOP");
  EXPECT_EQ(Drop.CallerFirstName.str(), "JOHN");
  EXPECT_EQ(Drop.CallerLastName.str(), "SMITH");
  EXPECT_EQ(Drop.CallerCity.str(), "SPRINGFIELD, IL");
  EXPECT_EQ(Drop.PortNumber, 0);
  EXPECT_TRUE(Drop.AnsiEnabled);
  EXPECT_EQ(Drop.MinutesAllowed, 60);
  EXPECT_TRUE(p.opened_ports.empty());  // local use touches no link
}

TEST(ReadDropFileTest, FieldCapacitiesSkipTheRestOfTheLine) {
  TestPlatform p;
  std::string text = DosLines({"BBS", "S", "O", "COM0", "24", "", std::string(25, 'F'),
                               std::string(30, 'L'), std::string(50, 'C'), "0", "x", "60"});
  ASSERT_EQ(ReadDrop(p, text), -1);
  EXPECT_EQ(Drop.CallerFirstName.str(), std::string(20, 'F'));
  EXPECT_EQ(Drop.CallerLastName.str(), std::string(20, 'L'));
  EXPECT_EQ(Drop.CallerCity.str(), std::string(40, 'C'));
  EXPECT_EQ(Drop.MinutesAllowed, 60);
  // The code and the letter take the names whole.
  EXPECT_EQ(Drop.WholeName, std::string(25, 'F') + " " + std::string(30, 'L'));
  EXPECT_FALSE(Drop.Account.Numbered);
  EXPECT_EQ(Drop.Account.RealName, Drop.WholeName);
}

TEST(ReadDropFileTest, TheAccountAsEachFileNamesIt) {
  TestPlatform p;
  ASSERT_EQ(ReadDrop(p, DropFileText()), -1);
  EXPECT_EQ(Drop.Account.RealName, "JOHN SMITH");
  EXPECT_EQ(Drop.Account.UserNumber, "");
  EXPECT_EQ(Drop.Account.Alias, "");

  TestPlatform q;
  ASSERT_EQ(ReadDoor32(q, DosLines({"0", "4", "38400", "WWIV", " 12 ",
                                    "Mary Elizabeth "
                                    "Worthington-Smythe",
                                    "  mews ", "10", "540", "0", "1"})),
            -1);
  EXPECT_TRUE(Drop.Account.Numbered);
  EXPECT_EQ(Drop.Account.UserNumber, "12");
  EXPECT_EQ(Drop.Account.Alias, "  mews ");
  EXPECT_EQ(Drop.Account.RealName, "Mary Elizabeth Worthington-Smythe");
  EXPECT_EQ(Drop.WholeName, "Mary Elizabeth Worthington-Smythe");
  EXPECT_EQ(Drop.CallerLastName.str(), "Elizabeth Worthingto");  // cut at 20, as ever
}

TEST(ReadDropFileTest, ADorinfoCallersAccountFromTheRunScript) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    bool numbered;
    std::string number, alias;  // as the drop record keeps them
  } kCases[] = {
      {"none given", {}, false, "", ""},
      {"number and alias", {"QBR_USER_NUMBER=3", "QBR_ALIAS=Jsmith2"}, true, "3", "Jsmith2"},
      {"number alone", {"QBR_USER_NUMBER= 0003 "}, true, "0003", ""},
      // An alias is no account without the number it belongs to.
      {"alias alone", {"QBR_ALIAS=Jsmith2"}, false, "", "Jsmith2"},
      {"blank number", {"QBR_USER_NUMBER=  ", "QBR_ALIAS=x"}, false, "", ""},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.environment = c.env;
    ASSERT_EQ(ReadDrop(p, DropFileText()), -1) << c.name;
    EXPECT_EQ(Drop.Account.Numbered, c.numbered) << c.name;
    EXPECT_EQ(Drop.UserNumber.str(), c.numbered ? c.number : "") << c.name;
    EXPECT_EQ(Drop.Alias.str(), c.numbered ? c.alias : "") << c.name;
    EXPECT_EQ(Drop.Account.Alias, c.numbered ? c.alias : "") << c.name;
    EXPECT_EQ(Drop.Account.RealName, "JOHN SMITH") << c.name;
  }
  // DOOR32.SYS names its own account: the variables change nothing.
  TestPlatform q;
  q.environment = {"QBR_USER_NUMBER=99", "QBR_ALIAS=other"};
  ASSERT_EQ(ReadDoor32(q, Door32Text()), -1);
  EXPECT_EQ(Drop.Account.UserNumber, "2");
  EXPECT_EQ(Drop.UserNumber.str(), "2");
}

// A name or city in UTF-8 (Envy writes what the caller typed at sign-up)
// is read as its characters for what the door shows, logs and mails; the
// account his code is made of, and the older codes' name, keep the bytes.
TEST(ReadDropFileTest, NamesInUtf8AreReadAsTheirCharacters) {
  TestPlatform p;
  ASSERT_EQ(ReadDoor32(p, DosLines({"0", "4", "38400", "Envy", "3", "J\xc3\xb6rg M\xc3\xbcller",
                                    "j\xc3\xb6rg", "10", "540", "1", "1"})),
            -1);
  EXPECT_EQ(Drop.CallerFirstName.str(), "J\x94rg");
  EXPECT_EQ(Drop.CallerLastName.str(), "M\x81ller");
  EXPECT_EQ(Drop.WholeName, "J\x94rg M\x81ller");
  EXPECT_EQ(Drop.FullName.str(), "J\xc3\xb6rg M\xc3\xbcller");
  EXPECT_EQ(Drop.Account.RealName, "J\xc3\xb6rg M\xc3\xbcller");
  EXPECT_EQ(Drop.Account.Alias, "j\xc3\xb6rg");
  EXPECT_EQ(Drop.Alias.str(), "j\xc3\xb6rg");  // what a raise program finds him by

  // A DORINFO file: the names, the city and the sysop's name; a letter code
  // page 437 lacks as its plain letter, a character without one as '?'.
  TestPlatform q;
  ASSERT_EQ(
      ReadDrop(q, DosLines({"BBS", "J\xc3\xbcrgen", "O", "COM0", "24", "", "\xc5\x81UKASZ",
                            "\xe2\x98\x83M\xc3\x9cLLER", "M\xc3\x9cNCHEN, BY", "0", "10", "60"})),
      -1);
  EXPECT_EQ(Drop.SysopFirstName.str(), "J\x81rgen");
  EXPECT_EQ(Drop.WholeName, "LUKASZ ?M\x9aLLER");
  EXPECT_EQ(Drop.CallerCity.str(), "M\x9aNCHEN, BY");
  EXPECT_EQ(Drop.Account.RealName, "\xc5\x81UKASZ \xe2\x98\x83M\xc3\x9cLLER");
  EXPECT_EQ(Drop.FullName.str(), "\xc5\x81Ukasz \xe2\x98\x83M\xc3\x9cller");

  // Code page 437, as the BBSes write it: the bytes as they are, and the
  // older codes' name as the door always made it.
  TestPlatform r;
  ASSERT_EQ(ReadDrop(r, DosLines({"BBS", "S", "O", "COM0", "24", "", "J\x99RG", "M\x9aLLER",
                                  "M\x9aNCHEN", "0", "10", "60"})),
            -1);
  EXPECT_EQ(Drop.WholeName, "J\x99RG M\x9aLLER");
  EXPECT_EQ(Drop.CallerCity.str(), "M\x9aNCHEN");
  EXPECT_EQ(Drop.FullName.str(), "J\x99rg M\x9aller");
  EXPECT_EQ(Drop.Account.RealName, "J\x99RG M\x9aLLER");
}

TEST(ReadDropFileTest, TheFileOpenedAsSpeltOnDisk) {
  for (const char* on_disk : {"DORINFO1.DEF", "dorinfo1.def", "Dorinfo1.Def"}) {
    TestPlatform p;
    p.PutFile(on_disk, DropFileText());
    ASSERT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), -1);
    EXPECT_EQ(ThisCall.Node.DropFileOpened, on_disk);
  }
  TestPlatform p;
  ThisCall.Node.DropFileName = "/node2/DORINFO2.DEF";
  p.PutFile("/node2/dorinfo2.def", DropFileText());
  ASSERT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), -1);
  EXPECT_EQ(ThisCall.Node.DropFileOpened, "/node2/dorinfo2.def");
}

TEST(ReadDropFileTest, ShortFiles) {
  TestPlatform p;
  ASSERT_EQ(ReadDrop(p, DosLines({"BBS", "S", "O", "COM0"})), -1);
  EXPECT_EQ(Drop.CallerFirstName.str(), "");
  EXPECT_EQ(Drop.CallerCity.str(), "");
  EXPECT_FALSE(Drop.AnsiEnabled);
  EXPECT_EQ(Drop.MinutesAllowed, 0);

  TestPlatform q;
  EXPECT_EQ(ReadDrop(q, DosLines({"BBS", "S", "O"})), 1);  // no port line at all
  EXPECT_EQ(q.screen, "FATAL ERROR!  Invalid Comport! Must be 0 - 4!\r\n");
}

TEST(ReadDropFileTest, OtherLineEnds) {
  const char* kFiles[] = {
      "B\rS\rO\rCOM0\r24\r\rJOHN\rSMITH\rCITY\r1\r\r45\r",
      "B\nS\nO\nCOM0\n24\n\nJOHN\nSMITH\nCITY\n1\n\n45",
      "B\r\nS\r\nO\r\nCOM0\r\n24\r\n\r\nJOHN\r\nSMITH\r\nCITY\r\n1\r\n\r\n45\x1a\r\nrubbish",
  };
  for (const char* text : kFiles) {
    TestPlatform p;
    ASSERT_EQ(ReadDrop(p, text), -1) << text;
    EXPECT_EQ(Drop.CallerLastName.str(), "SMITH");
    EXPECT_TRUE(Drop.AnsiEnabled);
    EXPECT_EQ(Drop.MinutesAllowed, 45);
  }
}

TEST(ReadDropFileTest, PortLine) {
  const struct {
    const char* line;
    int exit_code;
    int16_t port;
  } kCases[] = {
      {"COM0", -1, 0}, {"COM1", -1, 1}, {"COM4", -1, 4}, {"com1", 1, 0},
      {"COM1 ", 1, 0}, {"COM5", 1, 0},  {"", 1, 0},      {" COM1", 1, 0},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    EXPECT_EQ(ReadDrop(p, DropFileText(c.line)), c.exit_code) << c.line;
    if (c.exit_code == -1) {
      EXPECT_EQ(Drop.PortNumber, c.port);
    } else {
      EXPECT_EQ(p.screen, "FATAL ERROR!  Invalid Comport! Must be 0 - 4!\r\n");
    }
  }
}

TEST(ReadDropFileTest, SpeedSetsTheLineOnlyWithAPort) {
  const struct {
    const char* line5;
    int settings;  // -1: no line set-up at all
  } kCases[] = {
      {"2400 BAUD,N,8,1", 0xA3},
      {"300", 0x43},
      {"1200", 0x83},
      {"4800", 0xC3},
      {"9600", 0xE3},
      {"19200", 0x03},
      {"600", 0x03},
      {" 2400", 0x03},
      {"0 BAUD", -1},
      {"LOCAL", -1},
      {"", -1},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    std::string text = DosLines({"B", "S", "O", "COM2", c.line5, "", "J", "S", "C", "0", "", "60"});
    ASSERT_EQ(ReadDrop(p, text), -1) << c.line5;
    ASSERT_EQ(p.opened_ports, std::vector<int>{2});
    if (c.settings < 0) {
      EXPECT_TRUE(p.line_settings.empty()) << c.line5;
    } else {
      EXPECT_EQ(p.line_settings, std::vector<uint8_t>{static_cast<uint8_t>(c.settings)}) << c.line5;
    }
  }
  EXPECT_EQ(DropFileSpeed("19200"), 19);
  EXPECT_EQ(DropFileSpeed("38400"), 38);
  EXPECT_EQ(DropFileSpeed("600"), 60);
}

TEST(ReadDropFileTest, AnsiAndMinutesLines) {
  const struct {
    const char* ansi;
    bool enabled;
  } kAnsi[] = {{"1", true}, {"0", false}, {"2", false}, {"", false}, {"1 ", false}, {"11", false}};
  for (const auto& c : kAnsi) {
    TestPlatform p;
    ASSERT_EQ(ReadDrop(p, DropFileText("COM0", c.ansi)), -1);
    EXPECT_EQ(Drop.AnsiEnabled, c.enabled) << '"' << c.ansi << '"';
  }
  const struct {
    const char* line;
    int16_t minutes;
  } kMinutes[] = {{"60", 60}, {"   60", 60},    {"60 ", 0},  {"60 minutes", 0},
                  {"-5", -5}, {"99999", 32767}, {"$3C", 60}, {"", 0}};
  for (const auto& c : kMinutes) {
    TestPlatform p;
    ASSERT_EQ(ReadDrop(p, DropFileText("COM0", "0", c.line)), -1);
    EXPECT_EQ(Drop.MinutesAllowed, c.minutes) << '"' << c.line << '"';
  }
}

TEST(ReadDropFileTest, MissingFileAndSilentLink) {
  TestPlatform p;
  EXPECT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), 3);
  EXPECT_EQ(p.screen,
            "\x07"
            "DORINFO1.DEF not found!\r\n");
  EXPECT_EQ(p.sleeps, std::vector<int>{2000});

  TestPlatform q;
  q.link_answers = false;
  EXPECT_EQ(ReadDrop(q, DropFileText("COM1")), 1);
  EXPECT_EQ(q.screen, "\r\n\x04 Fossil driver is not loaded.\r\n");
  EXPECT_TRUE(q.line_settings.empty());
}

TEST(ReadDropFileTest, QbrLinkMakesEveryCallARemoteOne) {
  // One row per port line and environment: the port the link is opened on.
  static const struct {
    const char* port_line;
    std::vector<std::string> environment;
    int16_t port;
  } kCases[] = {
      {"COM0", {"QBR_LINK=stdio"}, 1},
      {"COM0", {"QBR_LINK="}, 1},  // set, if empty: the link then fails to open
      {"COM3", {"QBR_LINK=fd:3"}, 3},
      {"COM0", {"QBR_LINKS=stdio", "XQBR_LINK=stdio"}, 0},
      {"COM0", {}, 0},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.environment = c.environment;
    EXPECT_EQ(ReadDrop(p, DropFileText(c.port_line)), -1) << c.port_line;
    EXPECT_EQ(Drop.PortNumber, c.port) << c.port_line;
    EXPECT_EQ(p.opened_ports.size(), c.port > 0 ? 1u : 0u) << c.port_line;
  }
}

TEST(ReadDropFileTest, LowerCaseNameIsFound) {
  TestPlatform p;
  p.PutFile("dorinfo1.def", DropFileText());
  EXPECT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), -1);
  EXPECT_EQ(Drop.CallerLastName.str(), "SMITH");
}

TEST(ReadDropFileTest, LongLinesAreReadThroughNotHeld) {
  TestPlatform p;
  // A first line as long as a line may be is passed over; nothing after
  // line 12 is read.
  std::string text = std::string(kLongestTextLine, 'B') + "\r\n" + DropFileText().substr(18);
  ASSERT_EQ(ReadDrop(p, text + std::string(3 << 20, 'x')), -1);
  EXPECT_EQ(Drop.SysopFirstName.str(), "SYSOP");
  EXPECT_EQ(Drop.MinutesAllowed, 60);
  EXPECT_LT(p.bytes_read, static_cast<int64_t>(text.size() + kReadChunk));
}

TEST(ReadDropFileTest, ALineLongerThanAnyDropFileHasEndsTheDoor) {
  // A byte more, on any line the door reads through: refused once the bound
  // is passed, the rest unread.
  for (size_t line : {0, 6, 10}) {
    TestPlatform p;
    std::string text;
    for (size_t i = 0; i < 12; ++i)
      text += (i == line ? std::string(kLongestTextLine + 1, 'L') : std::string("COM0")) + "\r\n";
    text += std::string(64 << 20, 'x');
    EXPECT_EQ(ReadDrop(p, text), 100) << line;
    EXPECT_NE(p.screen.find("Runtime error 100: Disk read error: DORINFO1.DEF has a line of more "
                            "than 1048576 bytes"),
              std::string::npos)
        << line;
    EXPECT_LT(p.bytes_read, static_cast<int64_t>(kLongestTextLine * 2 + 2 * kReadChunk)) << line;
  }
  // The rest of the last line read is never read at all.
  TestPlatform p;
  std::string text = DropFileText() + std::string(64 << 20, 'x');
  text.erase(text.size() - (64 << 20) - 2, 2);  // line 12 runs on
  EXPECT_EQ(ReadDrop(p, text), -1);
  EXPECT_LT(p.bytes_read, static_cast<int64_t>(2 * kReadChunk));
}

TEST(ReadDropFileTest, NamedOnTheCommandLine) {
  TestPlatform p;
  ThisCall.Node.DropFileName = "/node2/DORINFO2.DEF";
  ThisCall.Node.Named = true;
  p.PutFile("/node2/dorinfo2.def", DropFileText());
  p.PutFile("DORINFO1.DEF", DropFileText("COM9"));  // not this node's
  EXPECT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), -1);
  EXPECT_EQ(Drop.CallerLastName.str(), "SMITH");

  // Named but unreadable there: the missing drop file's report.
  TestPlatform q;
  ThisCall.Node.DropFileName = "/node2/DORINFO2.DEF";
  ThisCall.Node.Named = true;
  q.PutFile("/node2/DORINFO2.DEF", "");
  q.files["/node2/DORINFO2.DEF"].unreadable = true;
  EXPECT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), 3);
  EXPECT_EQ(q.screen, "\aDORINFO1.DEF not found!\r\n");
  EXPECT_EQ(q.sleeps, std::vector<int>{2000});

  TestPlatform r;  // the same file in the current directory is a failed open
  r.PutFile("DORINFO1.DEF", "");
  r.files["DORINFO1.DEF"].unreadable = true;
  EXPECT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), 5);
}

TEST(ReadDropFileTest, DirectoryIsAnIoError) {
  TestPlatform p;
  p.files["DORINFO1.DEF"].directory = true;
  EXPECT_EQ(ExitCodeOf([] { ReadDropFile(ThisCall); }), 5);
  EXPECT_EQ(p.screen.rfind("Runtime error 5", 0), 0u);
}

TEST(ReadDropFileTest, NoiseNeverCrashes) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  const std::string kFiles[] = {
      noise,
      std::string(100 * 1024, 'A'),
      std::string("B\0S\r\nO\r\nCOM0\r\n24\0\r\n\r\nJ\0HN\r\n", 26),
      DosLines({"B", "S", "O", "COM0", "99999999", "", "J", "S", "C", "1", "", "-99999"}),
  };
  for (const std::string& text : kFiles) {
    TestPlatform p;
    int code = ReadDrop(p, text);
    EXPECT_TRUE(code == -1 || code == 1) << code;
  }
}

}  // namespace
}  // namespace qbr
