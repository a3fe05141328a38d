#include "validation/address_entry.h"

#include <gtest/gtest.h>

#include "validation/mailer.h"
#include "validation/testing/validation_fixture.h"

namespace qbr {
namespace {

const char kStamp[] = "03-14-91 19:05";

// The code from the last log block's last line.
std::string LoggedCode(ValidationNode& n) {
  const std::string label = "               User Given Following Code : ";
  std::string code;
  for (const std::string& line : n.LogLines())
    if (line.rfind(label, 0) == 0) code = line.substr(label.size());
  return code;
}

TEST(EnterAddressTest, ConfirmedAddressIsLoggedAndMailed) {
  ValidationNode n;
  std::string exitinfo = n.p.FileData("EXITINFO.BBS");
  n.Lines({"123 main st\r", "62701\r", "y\r"});
  EnterAddress(ThisCall);
  EXPECT_EQ(n.p.sent,
            " \r\n"
            "This will determine your full postal address so that you may be validated.\r\n"
            "On the next line, please enter your STREET address : \r\n"
            "123 main st \r\n\r\n"
            "What is your zipcode?  62701 \r\n\r\n"
            " \r\n"
            "John Smith\r\n"
            "123 Main St\r\n"
            "Springfield, IL 62701\r\n"
            "Is the above address correct?  y \r\n");
  std::string code = LoggedCode(n);
  ASSERT_EQ(code.size(), 11u);
  EXPECT_EQ(code.substr(0, 10), kJohnSmithLetters);
  EXPECT_EQ(n.Log(),
            DosLines({"               Entered Following Address:", "                 John Smith",
                      "                 123 Main St", "                 Springfield, IL 62701",
                      "               User Given Following Code : " + code}));
  EXPECT_EQ(n.p.FileData("QBRLTRS.TXT"),
            MailerLetter("John Smith", "123 Main St", "Springfield, IL 62701", "Quibrel Test BBS",
                         "123 Main Street", "Springfield, IL 62701", "Attn: Sysop", code));
  EXPECT_TRUE(ThisCall.AddressEntered);
  EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), exitinfo);  // only read
  EXPECT_EQ(n.p.screen, n.p.sent);                    // the sysop sees what the caller sees
  EXPECT_EQ(n.p.FileData("QBR.KEY"), TestKeyBytes());
}

// An address another name gave before: the letter as ever, and for the
// sysop alone one line, written with the block, and the same on his screen.
TEST(EnterAddressTest, AnAddressAnotherNameGaveIsToldToTheSysop) {
  const std::string mary =
      DosLines({"03-12-91 10:00 Mary Jones on.",
                "               Entered Following Address:", "                 Mary Jones",
                "                 123 Main St", "                 Springfield, Il 62701",
                "               User Given Following Code : XJREHADJGT4"});
  const struct {
    int mode;
    std::string note;
  } kCases[] = {
      {0600, "Same address as Mary Jones, entered 03-12-91 10:00!"},
      // A log others may write could name anybody: nothing is compared.
      {0666, "QBR.LOG can be written by group or others: addresses not compared."},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    n.p.files["QBR.LOG"].data = mary;
    n.p.files["QBR.LOG"].mode = c.mode;
    n.Lines({"123 MAIN ST.\r", "62701\r", "y\r"});
    EnterAddress(ThisCall);
    std::string code = LoggedCode(n);
    EXPECT_EQ(
        n.Log(),
        mary + DosLines({"               Entered Following Address:", "                 John Smith",
                         "                 123 Main St.", "                 Springfield, IL 62701",
                         "               User Given Following Code : " + code,
                         std::string(kStamp) + " " + c.note}));
    EXPECT_NE(n.p.screen.find("\a" + c.note + "\r\n"), std::string::npos) << n.p.screen;
    EXPECT_EQ(n.p.sent.find(c.note.substr(0, 10)), std::string::npos);
    EXPECT_EQ(
        n.p.FileData("QBRLTRS.TXT"),
        MailerLetter("John Smith", "123 Main St.", "Springfield, IL 62701", "Quibrel Test BBS",
                     "123 Main Street", "Springfield, IL 62701", "Attn: Sysop", code));
    EXPECT_TRUE(ThisCall.AddressEntered);
  }
}

// Two accounts of one name: the block is his postal name, the line written
// before it whose account it is, and an address the other account gave is
// told to the sysop as that account's.
TEST(EnterAddressTest, AnAccountsBlockSaysWhoseItIs) {
  const std::string three =
      DosLines({"03-12-91 10:00 Address entered by John Smith (#3 jsmith):",
                "               Entered Following Address:", "                 John Smith",
                "                 123 Main St", "                 Springfield, Il 62701",
                "               User Given Following Code : XJREHADJGT4"});
  const struct {
    const char* what;
    std::string number, alias;
    std::vector<std::string> before;  // the lines before the block
    std::string note;
  } kCases[] = {
      {"another account of his name",
       "4",
       "jsmith2",
       {std::string(kStamp) + " Address entered by John Smith (#4 jsmith2):"},
       "Same address as John Smith (#3 jsmith), entered 03-12-91 10:00!"},
      {"his own account again",
       "3",
       "jsmith",
       {std::string(kStamp) + " Address entered by John Smith (#3 jsmith):"},
       ""},
      // Without an account he is known by name alone, and that is another.
      {"a caller without an account",
       "",
       "",
       {},
       "Same address as John Smith (#3 jsmith), entered 03-12-91 10:00!"},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    n.p.files["QBR.LOG"].data = three;
    Drop.UserNumber = c.number;
    Drop.Alias = c.alias;
    Drop.Account = {!c.number.empty(), c.number, c.alias, "JOHN SMITH"};
    n.Lines({"123 main st\r", "62701\r", "y\r"});
    EnterAddress(ThisCall);
    std::vector<std::string> expected = c.before;
    for (const std::string& line :
         {std::string("               Entered Following Address:"),
          std::string("                 John Smith"), std::string("                 123 Main St"),
          std::string("                 Springfield, IL 62701"),
          "               User Given Following Code : " + LoggedCode(n)})
      expected.push_back(line);
    if (!c.note.empty()) expected.push_back(std::string(kStamp) + " " + c.note);
    std::string written;
    for (const std::string& line : expected) written += line + "\r\n";
    EXPECT_EQ(n.Log(), three + written) << c.what;
  }
}

TEST(LoggedNameTest, TheAccountAfterTheNameAsTheLogShowsIt) {
  ValidationNode n;
  EXPECT_EQ(LoggedName(Drop), "John Smith");
  Drop.UserNumber = "3";
  EXPECT_EQ(LoggedName(Drop), "John Smith (#3)");
  // An alias in UTF-8 (Envy) as its letters; a control character as carets.
  Drop.Alias = "j\xc3\xb6rg\x1b";
  EXPECT_EQ(LoggedName(Drop), "John Smith (#3 j\x94rg^[)");
}

TEST(EnterAddressTest, KeyIsMadeAtTheFirstConfirmedAddress) {
  ValidationNode n;
  n.p.files.erase("QBR.KEY");
  n.Lines({"1 elm\r", "1\r", "n\r", "1 elm\r", "1\r", "y\r"});
  EnterAddress(ThisCall);  // a refused address needs no key
  EXPECT_FALSE(n.p.HasFile("QBR.KEY"));
  for (int i = 0; i < 32; ++i) n.p.random_bytes.push_back(static_cast<uint8_t>(0xA5));
  EnterAddress(ThisCall);
  EXPECT_EQ(n.p.FileData("QBR.KEY"), std::string(32, '\xa5'));
  // John Smith's code under the key of 32 bytes A5.
  EXPECT_EQ(LoggedCode(n).substr(0, 10), "FRAHYKRADB");
  // The key is never shown, logged or written into the letter.
  for (const std::string& out : {n.p.screen, n.p.sent, n.Log(), n.p.FileData("QBRLTRS.TXT")})
    EXPECT_EQ(out.find(std::string(4, '\xa5')), std::string::npos);
}

TEST(EnterAddressTest, DamagedKeyEndsTheDoorBeforeAnythingIsLogged) {
  ValidationNode n;
  n.p.PutFile("QBR.KEY", "short");
  n.Lines({"1 elm\r", "1\r", "y\r"});
  EXPECT_EQ(ExitCodeOf([] { EnterAddress(ThisCall); }), 100);
  EXPECT_EQ(n.Log(), "");
  EXPECT_FALSE(n.p.HasFile("QBRLTRS.TXT"));
  EXPECT_EQ(n.p.FileData("QBR.KEY"), "short");
  EXPECT_FALSE(ThisCall.AddressEntered);
}

TEST(EnterAddressTest, BlankNameIsRefused) {
  for (const char* name : {"", " ", "          "}) {
    ValidationNode n;
    n.p.files.erase("QBR.KEY");
    Drop.FullName = name;
    Drop.WholeName = name;
    n.Lines({"1 elm\r", "1\r", "y\r"});
    EnterAddress(ThisCall);
    EXPECT_EQ(n.p.sent,
              "Sorry, unable to use this option right now.\r\n"
              "Please notify your SysOp...\r\n")
        << '"' << name << '"';
    EXPECT_EQ(n.Log(), std::string(kStamp) + " No caller name in the drop file!\r\n");
    EXPECT_FALSE(n.p.HasFile("QBRLTRS.TXT"));
    EXPECT_FALSE(n.p.HasFile("QBR.KEY"));
    EXPECT_FALSE(ThisCall.AddressEntered);
  }
}

TEST(EnterAddressTest, AnsiColours) {
  ValidationNode n(/*ansi=*/true);
  n.Lines({"1 elm\r", "1\r", "n\r"});
  EnterAddress(ThisCall);
  EXPECT_EQ(n.p.sent,
            " \r\n"
            "\x1b[0;1;33m"
            "This will determine your full postal address so that you may be validated.\r\n"
            "On the next line, please enter your STREET address : \r\n"
            "\x1b[0;1;37m"
            "1 elm \r\n\r\n"
            "\x1b[0;1;33mWhat is your zipcode?  \x1b[0;1;37m1 \r\n\r\n"
            " \r\n"
            "John Smith\r\n"
            "1 Elm\r\n"
            "Springfield, IL 1\r\n"
            "\x1b[0;1;33mIs the above address correct?  \x1b[0;1;37mn \r\n");
}

TEST(EnterAddressTest, AlreadyValidated) {
  for (bool ansi : {false, true}) {
    ValidationNode n(ansi);
    n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(20));
    EnterAddress(ThisCall);
    EXPECT_EQ(n.p.sent,
              std::string(ansi ? "\x1b[0;1;31;5m" : "") + "\aYou are already validated!\r\n");
    EXPECT_EQ(n.Log(), "");
    EXPECT_FALSE(n.p.HasFile("QBRLTRS.TXT"));
    EXPECT_FALSE(ThisCall.AddressEntered);
  }
}

TEST(EnterAddressTest, WithoutExitInfoTheDropFilesLevelCounts) {
  for (int16_t drop_level : {10, 0, 20}) {
    ValidationNode n;
    n.p.files.erase("EXITINFO.BBS");
    Drop.SecurityLevel = drop_level;
    SetSecurityLevel(ThisCall.ExitInfo, 10);  // an earlier read's level does not count
    n.Lines({"1 elm\r", "1\r", "Y\r"});
    EnterAddress(ThisCall);
    EXPECT_EQ(n.p.screen.find("not found"), std::string::npos);
    EXPECT_EQ(n.p.sent.find("Sorry"), std::string::npos);
    bool asked = drop_level == 10;
    EXPECT_EQ(ThisCall.AddressEntered, asked) << drop_level;
    EXPECT_EQ(n.p.HasFile("QBRLTRS.TXT"), asked) << drop_level;
    EXPECT_EQ(n.LogLines().size(), asked ? 5u : 0u) << drop_level;
    if (!asked) {
      EXPECT_EQ(n.p.sent, "\aYou are already validated!\r\n");
    }
    EXPECT_FALSE(n.p.HasFile("EXITINFO.BBS"));
  }
}

TEST(EnterAddressTest, ADropFileWithoutACityAsksForIt) {
  ValidationNode n;
  Drop.CallerCity = "";
  Drop.AskCity = true;
  n.Lines({"1 elm\r", "SHELBYVILLE, il\r", "62701\r", "Y\r"});
  EnterAddress(ThisCall);
  EXPECT_NE(n.p.sent.find("1 elm \r\n\r\nWhat is your city and state?  SHELBYVILLE, il \r\n\r\n"
                          "What is your zipcode?  "),
            std::string::npos);
  EXPECT_NE(n.p.sent.find("\r\n1 Elm\r\nShelbyville, Il 62701\r\n"), std::string::npos);
  std::vector<std::string> log = n.LogLines();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3], std::string(17, ' ') + "Shelbyville, Il 62701");
  EXPECT_EQ(CrLfLines(n.p.FileData("QBRLTRS.TXT"))[18],
            std::string(33, ' ') + "Shelbyville, Il 62701");
}

// A caller abroad: his street in UTF-8, his city in code page 437, both in
// capitals; the log and the letter hold code page 437, proper-cased with
// the code page's letter pairs, the state after the comma in capitals. His
// terminal takes UTF-8, so his confirmation comes to him so.
TEST(EnterAddressTest, ACallerAbroadInEitherCharacterSet) {
  ValidationNode n;
  ThisCall.CallerUtf8 = true;
  Drop.CallerCity = "";
  Drop.AskCity = true;
  n.Lines({"M\xc3\x9cHLENWEG 5\r", "M\x9aNCHEN, BY\r", "80331\r", "y\r"});
  EnterAddress(ThisCall);
  std::vector<std::string> log = n.LogLines();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2], std::string(17, ' ') + "M\x81hlenweg 5");
  EXPECT_EQ(log[3], std::string(17, ' ') + "M\x81nchen, BY 80331");
  std::vector<std::string> letter = CrLfLines(n.p.FileData("QBRLTRS.TXT"));
  EXPECT_EQ(letter[17], std::string(33, ' ') + "M\x81hlenweg 5");
  EXPECT_EQ(letter[18], std::string(33, ' ') + "M\x81nchen, BY 80331");
  EXPECT_NE(n.p.sent.find("\r\nMühlenweg 5\r\nMünchen, BY 80331\r\n"), std::string::npos)
      << n.p.sent;
  EXPECT_NE(n.p.screen.find("\r\nM\x81hlenweg 5\r\nM\x81nchen, BY 80331\r\n"), std::string::npos);
}

TEST(EnterAddressTest, InputsAreCutAndProperCased) {
  ValidationNode n;
  n.Lines({"123 ANYSTREET " + std::string(26, 'X') + "OVERFLOW\r", "ab-12345-cdefgh\r", "y\r"});
  EnterAddress(ThisCall);
  std::string street = "123 Anystreet X" + std::string(25, 'x');  // 40 characters
  std::vector<std::string> log = n.LogLines();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2], std::string(17, ' ') + street);
  EXPECT_EQ(log[3], std::string(17, ' ') + "Springfield, IL ab-12345-cde");
  EXPECT_NE(n.p.sent.find("\r\n" + street + "\r\nSpringfield, IL ab-12345-cde\r\n"),
            std::string::npos);
  std::vector<std::string> letter = CrLfLines(n.p.FileData("QBRLTRS.TXT"));
  EXPECT_EQ(letter[17], std::string(33, ' ') + street);
  EXPECT_EQ(letter[18], std::string(33, ' ') + "Springfield, IL ab-12345-cde");
}

TEST(EnterAddressTest, OnlyYAccepts) {
  const struct {
    const char* answer;
    bool accepted;
  } kCases[] = {{"y\r", true},   {"Y\r", true}, {"yes please\r", true}, {"n\r", false},
                {" y\r", false}, {"\r", false}, {"7\r", false},         {"N\r", false}};
  for (const auto& c : kCases) {
    ValidationNode n;
    n.Lines({"1 elm\r", "1\r", c.answer});
    EnterAddress(ThisCall);
    EXPECT_EQ(ThisCall.AddressEntered, c.accepted) << c.answer;
    EXPECT_EQ(n.p.HasFile("QBRLTRS.TXT"), c.accepted) << c.answer;
    EXPECT_EQ(n.LogLines().size(), c.accepted ? 5u : 0u) << c.answer;
  }
}

TEST(EnterAddressTest, RefusedThenEnteredAgain) {
  ValidationNode n;
  n.Lines({"1 wrong way\r", "1\r", "n\r", "2 right rd\r", "2\r", "y\r"});
  EnterAddress(ThisCall);
  EXPECT_FALSE(ThisCall.AddressEntered);
  EnterAddress(ThisCall);
  EXPECT_TRUE(ThisCall.AddressEntered);
  EXPECT_EQ(n.LogLines()[2], std::string(17, ' ') + "2 Right Rd");
  EXPECT_EQ(CrLfLines(n.p.FileData("QBRLTRS.TXT")).size(), 65u);
}

TEST(EnterAddressTest, LostCarrierWritesNothing) {
  ValidationNode n;
  n.p.TypeRemote("123 main st\r", 100);
  n.p.TypeRemote("62701\r", 200);
  n.p.TypeRemote("y", 300);  // the answer is Y when the line drops
  n.p.DropCarrier(400);
  EnterAddress(ThisCall);
  EXPECT_NE(n.p.sent.find("Is the above address correct?  y"), std::string::npos);
  EXPECT_EQ(n.Log(), "");
  EXPECT_FALSE(n.p.HasFile("QBRLTRS.TXT"));
  EXPECT_FALSE(ThisCall.AddressEntered);

  // Dropped before the zip code: nothing more is asked.
  ValidationNode m;
  m.p.TypeRemote("123 main st\r", 100);
  m.p.DropCarrier(150);
  EnterAddress(ThisCall);
  EXPECT_TRUE(m.p.sent.ends_with("What is your zipcode?  \r\n")) << m.p.sent;
  EXPECT_EQ(m.Log(), "");
  EXPECT_FALSE(m.p.HasFile("QBRLTRS.TXT"));
}

// A line that inactivity or the time limit ends was never entered, at
// every prompt of the address: what the caller had typed is in neither a
// confirmation, nor the log, nor a letter, and the menu is back.
TEST(EnterAddressTest, ALineTheTimeOutEndedWasNeverEntered) {
  const struct {
    const char* what;
    bool ask_city;
    std::vector<std::string> lines;  // entered before the one cut short
    const char* typed;               // of the one cut short
  } kCases[] = {
      {"the street", false, {}, "12 Ma"},
      {"the city", true, {"1 elm\r"}, "12 Ma"},
      {"the zip", false, {"1 elm\r"}, "12 Ma"},
      {"the confirmation", false, {"1 elm\r", "62701\r"}, "y"},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    Config.InactivityLimit = 0;
    Drop.AskCity = c.ask_city;
    int64_t at = 0;
    for (const std::string& line : c.lines) n.p.TypeRemote(line, at += 100);
    n.p.TypeRemote(c.typed, at += 100);
    // Typed after the time-out: the menu's keys, never this address.
    n.p.TypeRemote("9 elm\r62701\ry\r", at + 61000);
    EnterAddress(ThisCall);
    EXPECT_NE(n.p.sent.find(std::string(c.typed) + (c.lines.size() == 2 ? "" : "\r\n") +
                            "\x07User inactivity time out!\r\n"),
              std::string::npos)
        << c.what << n.p.sent;
    EXPECT_EQ(n.p.sent.find("John Smith\r\n12 Ma"), std::string::npos) << c.what;
    EXPECT_EQ(n.Log(), "") << c.what;
    EXPECT_FALSE(n.p.HasFile("QBRLTRS.TXT")) << c.what;
    EXPECT_FALSE(ThisCall.AddressEntered) << c.what;
  }
}

TEST(EnterAddressTest, BadExitInfoEndsTheDoor) {
  const struct {
    const char* what;
    std::string data;
    bool directory, read_only;
    int code;
  } kCases[] = {
      {"short", ExitInfoBytes(10, 0, 0, 0, 400), false, false, 100},
      {"read-only", ExitInfoBytes(), false, true, 5},
      {"directory", "", true, false, 5},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    n.p.PutFile("EXITINFO.BBS", c.data);
    n.p.files["EXITINFO.BBS"].directory = c.directory;
    n.p.files["EXITINFO.BBS"].read_only = c.read_only;
    EXPECT_EQ(ExitCodeOf([] { EnterAddress(ThisCall); }), c.code) << c.what;
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), c.data) << c.what;
    EXPECT_EQ(n.Log(), "") << c.what;
  }
}

TEST(EnterAddressTest, FailedLetterLeavesNoPartAndNoMark) {
  ValidationNode n;
  n.p.PutFile("QBRLTRS.TXT", "earlier\r\n");
  n.Lines({"1 elm\r", "1\r", "y\r"});
  n.p.disk_free = 1000;  // room for the log block, not for a letter
  EXPECT_EQ(ExitCodeOf([] { EnterAddress(ThisCall); }), 101);
  EXPECT_EQ(n.p.FileData("QBRLTRS.TXT"), "earlier\r\n");
  // The block went first, whole; the disk had no room left for more.
  EXPECT_EQ(n.LogLines().size(), 5u);
  EXPECT_NE(n.p.screen.find("Runtime error 101"), std::string::npos);
  EXPECT_FALSE(ThisCall.AddressEntered);

  // Where the log can still be written, it says that no letter was.
  for (bool directory : {true, false}) {
    ValidationNode m;
    m.p.PutFile("QBRLTRS.TXT", "earlier\r\n");
    m.p.files["QBRLTRS.TXT"].directory = directory;
    m.p.files["QBRLTRS.TXT"].read_only = !directory;
    m.Lines({"1 elm\r", "1\r", "y\r"});
    EXPECT_EQ(ExitCodeOf([] { EnterAddress(ThisCall); }), 5);
    std::vector<std::string> log = m.LogLines();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[4].substr(0, 43), "               User Given Following Code : ");
    EXPECT_EQ(log[5], std::string(kStamp) + " No letter written to QBRLTRS.TXT, error 5!");
    EXPECT_EQ(m.p.FileData("QBRLTRS.TXT"), "earlier\r\n");
    EXPECT_FALSE(ThisCall.AddressEntered);
  }

  ValidationNode k;  // a full disk before the block: no line of it is left
  k.Lines({"1 elm\r", "1\r", "y\r"});
  k.p.disk_free = 60;
  EXPECT_EQ(ExitCodeOf([] { EnterAddress(ThisCall); }), 101);
  EXPECT_EQ(k.Log(), "");
  EXPECT_FALSE(k.p.HasFile("QBRLTRS.TXT"));
}

}  // namespace
}  // namespace qbr
