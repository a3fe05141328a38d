#include "validation/registration.h"

#include <gtest/gtest.h>

#include <functional>

#include "validation/logged_codes.h"
#include "validation/raise_command.h"
#include "validation/testing/validation_fixture.h"
#include "validation/validation_code.h"

namespace qbr {
namespace {

const std::string kStamp = "03-14-91 19:05";
// John Smith's code under the test key, less its random last character.
const std::string kStem = kJohnSmithLetters;
// His code of the old derivation with CodeShift 3, likewise.
const std::string kLegacyStem = "WNAKP[LZG";
// His code of the older keyed derivation, from the name alone.
const std::string kNameStem = kJohnSmithNameLetters;
const std::string kRaised = kStamp + " User's Security Level Raised From 10 To 20 for John Smith";

// A log holding an address block for `name` with `code`, as menu E wrote it.
std::string LogWithBlock(const std::string& name, const std::string& code) {
  std::string log = DosLines({std::string(58, '*'), kStamp + " " + name + " on."});
  for (const std::string& line : AddressBlockLines(name, "1 Elm", "Springfield, Il 1", code))
    log += line + "\r\n";
  return log;
}

TEST(RegisterTest, MatchingCodeRaisesTheAccess) {
  ValidationNode n;
  std::string before = n.p.FileData("EXITINFO.BBS");
  n.Lines({kStem + "5\r"});
  Register(ThisCall);
  EXPECT_EQ(n.p.sent, "Please enter your validation security code : " + kStem +
                          "5 \r\n\r\nThank you.  Raising your access now...\r\n");
  EXPECT_EQ(n.Log(), DosLines({kStamp + " User entered correct code.", kRaised}));
  const std::string& after = n.p.FileData("EXITINFO.BBS");
  ASSERT_EQ(after.size(), 453u);
  // The level, the allowance (60 - 15) and flag A1; nothing else.
  EXPECT_EQ(Differences(before, after), (std::vector<size_t>{361, 373, 435}));
  EXPECT_EQ(WordAt(after, 373), 20);
  EXPECT_EQ(WordAt(after, 435), 45);
  EXPECT_EQ(static_cast<uint8_t>(after[361]), 0xFE);
  EXPECT_EQ(SecurityLevel(ThisCall.ExitInfo), 20);

  // A second R in the same call finds the raised level.
  n.p.sent.clear();
  Register(ThisCall);
  EXPECT_EQ(n.p.sent, "\aYou are already validated!\r\n");
}

TEST(RegisterTest, AnsiColours) {
  ValidationNode n(/*ansi=*/true);
  n.Lines({"nope\r"});
  Register(ThisCall);
  EXPECT_EQ(n.p.sent,
            "\x1b[0;1;37mPlease enter your validation security code : \x1b[0;1;31m"
            "nope \r\n\r\n\a\x1b[0;1;31;5mInvalid validation security code!\r\n");
}

TEST(RegisterTest, OnlyTheLastCharacterMayDiffer) {
  const struct {
    std::string typed;
    bool raised;
  } kCases[] = {
      {kStem + "0", true},   {kStem + "~", true},
      {kStem, false},         // the last character left out
      {kStem + "55", false},  // one more
      {"klqbpwtpmd5", true},  // letter case does not count
      {"KlQbPwTpMd5", true}, {"KLQBPWTPME5", false},
      {"", false},           {kLegacyStem + "5", false},  // the old code, never handed out here
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    std::string before = n.p.FileData("EXITINFO.BBS");
    n.Lines({c.typed + "\r"});
    Register(ThisCall);
    if (c.raised) {
      EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), 20) << c.typed;
      continue;
    }
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), before) << c.typed;
    EXPECT_EQ(n.Log(), kStamp + " Entered invalid code!\r\n") << c.typed;
    EXPECT_TRUE(n.p.sent.ends_with(" \r\n\r\n\aInvalid validation security code!\r\n")) << c.typed;
  }
}

TEST(RegisterTest, WrongCodesMayBeRetried) {
  ValidationNode n;
  n.Lines({"first\r", "second\r", kStem + "x\r"});
  Register(ThisCall);
  Register(ThisCall);
  Register(ThisCall);
  EXPECT_EQ(n.Log(), DosLines({kStamp + " Entered invalid code!", kStamp + " Entered invalid code!",
                               kStamp + " User entered correct code.", kRaised}));
}

TEST(RegisterTest, ThreeWrongCodesEndCodeEntryForTheCall) {
  for (bool ansi : {false, true}) {
    ValidationNode n(ansi);
    std::string before = n.p.FileData("EXITINFO.BBS");
    n.Lines({"first\r", "second\r", "third\r", kStem + "x\r"});
    for (int i = 0; i < kMaxInvalidCodes; ++i) Register(ThisCall);
    EXPECT_EQ(n.Log(),
              DosLines({kStamp + " Entered invalid code!", kStamp + " Entered invalid code!",
                        kStamp + " Entered invalid code!",
                        kStamp + " Code entry locked for John Smith after 3 invalid codes."}));
    // Every R after that in the call: no prompt, so the right code is not read.
    for (int i = 0; i < 2; ++i) {
      n.p.sent.clear();
      Register(ThisCall);
      EXPECT_EQ(n.p.sent, std::string(ansi ? "\x1b[0;1;31;5m" : "") +
                              "Too many invalid codes. Please try again on your next call.\r\n");
    }
    EXPECT_EQ(n.LogLines().size(), 4u);
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), before);
  }
  ValidationNode next_call;  // a later call may try again
  next_call.Lines({kStem + "x\r"});
  Register(ThisCall);
  EXPECT_EQ(WordAt(next_call.p.FileData("EXITINFO.BBS"), 373), 20);
}

TEST(RegisterTest, AfterTheLockTheRecordIsStillReadFirst) {
  ValidationNode n;
  n.Lines({"first\r", "second\r", "third\r"});
  for (int i = 0; i < kMaxInvalidCodes; ++i) Register(ThisCall);
  // Validated meanwhile (by the sysop, say): that answer, not the refusal.
  n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(20));
  n.p.sent.clear();
  Register(ThisCall);
  EXPECT_EQ(n.p.sent, "\aYou are already validated!\r\n");
  // Without a record the drop file's level counts: the lock still holds.
  n.p.files.erase("EXITINFO.BBS");
  Drop.SecurityLevel = 10;
  n.p.sent.clear();
  Register(ThisCall);
  EXPECT_EQ(n.p.sent, "Too many invalid codes. Please try again on your next call.\r\n");
  EXPECT_EQ(n.LogLines().size(), 4u);
}

TEST(RegisterTest, AlreadyValidatedIsNotAsked) {
  for (bool ansi : {false, true}) {
    ValidationNode n(ansi);
    n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(20));
    Register(ThisCall);
    EXPECT_EQ(n.p.sent,
              std::string(ansi ? "\x1b[0;1;31;5m" : "") + "\aYou are already validated!\r\n");
    EXPECT_EQ(n.Log(), "");
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), ExitInfoBytes(20));
  }
}

TEST(RegisterTest, WithoutExitInfoTheDropFilesLevelCounts) {
  const struct {
    int16_t drop_level, unvalidated;
    bool asked;
  } kCases[] = {{10, 10, true}, {30, 30, true}, {0, 0, true}, {0, 10, false}, {20, 10, false}};
  for (const auto& c : kCases) {
    ValidationNode n;
    n.p.files.erase("EXITINFO.BBS");
    Drop.SecurityLevel = c.drop_level;
    Config.UnvalidatedLevel = c.unvalidated;
    n.Lines({"nope\r"});
    Register(ThisCall);
    // No report of the missing record anywhere: it is not missing, there is none.
    EXPECT_EQ(n.p.screen.find("not found"), std::string::npos) << c.drop_level;
    EXPECT_EQ(n.p.sent.find("Sorry"), std::string::npos) << c.drop_level;
    if (c.asked) {
      EXPECT_TRUE(n.p.sent.starts_with("Please enter your validation security code : "));
      EXPECT_EQ(n.Log(), kStamp + " Entered invalid code!\r\n");
    } else {
      EXPECT_EQ(n.p.sent, "\aYou are already validated!\r\n") << c.drop_level;
      EXPECT_EQ(n.Log(), "");
    }
    EXPECT_FALSE(n.p.HasFile("EXITINFO.BBS"));
  }
}

TEST(RegisterTest, WithoutExitInfoOrRaiseProgramTheCallerIsToldItCannotBeDone) {
  ValidationNode n;
  n.p.files.erase("EXITINFO.BBS");
  Drop.SecurityLevel = 10;
  n.Lines({kStem + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(n.Log(), DosLines({kStamp + " User entered correct code.",
                               kStamp + " EXITINFO.BBS not found!"}));
  EXPECT_NE(n.p.screen.find("\r\n\aEXITINFO.BBS not found!\r\n"), std::string::npos);
  EXPECT_TRUE(n.p.sent.ends_with(kStem +
                                 "1 \r\n\r\nSorry, unable to raise your access right now.\r\n"
                                 "Please notify your SysOp...\r\n"));
  EXPECT_FALSE(n.p.HasFile("EXITINFO.BBS"));
  EXPECT_TRUE(n.p.quiet_runs.empty());
}

TEST(RegisterTest, ExitInfoVanishingBeforeTheRaise) {
  ValidationNode n;
  n.p.At(50, [&n] { n.p.files.erase("EXITINFO.BBS"); });
  n.Lines({kStem + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(n.Log(), DosLines({kStamp + " User entered correct code.",
                               kStamp + " EXITINFO.BBS not found!"}));
  EXPECT_TRUE(n.p.sent.ends_with("Please notify your SysOp...\r\n"));
  EXPECT_FALSE(n.p.HasFile("EXITINFO.BBS"));
}

TEST(RegisterTest, BadExitInfoEndsTheDoor) {
  const struct {
    const char* what;
    std::string data;
    bool directory, read_only;
    int code;
  } kCases[] = {
      {"short", ExitInfoBytes(10, 0, 0, 0, 452), false, false, 100},
      {"read-only", ExitInfoBytes(), false, true, 5},
      {"directory", "", true, false, 5},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    n.p.PutFile("EXITINFO.BBS", c.data);
    n.p.files["EXITINFO.BBS"].directory = c.directory;
    n.p.files["EXITINFO.BBS"].read_only = c.read_only;
    EXPECT_EQ(ExitCodeOf([] { Register(ThisCall); }), c.code) << c.what;
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), c.data) << c.what;
    EXPECT_EQ(n.p.sent, "") << c.what;
  }
}

TEST(RegisterTest, OldCodeCountsOnlyWhereTheLogHandedItOut) {
  const struct {
    const char* what;
    std::string log;
    std::string typed;
    bool raised;
  } kCases[] = {
      {"his block with the old code", LogWithBlock("John Smith", kLegacyStem + "7"),
       kLegacyStem + "2", true},
      {"his block with the name's keyed code", LogWithBlock("John Smith", kNameStem + "7"),
       kNameStem + "2", true},
      {"the name's keyed code in small letters", LogWithBlock("John Smith", kNameStem + "7"),
       "xjrehadjgt2", true},
      {"no block", "", kLegacyStem + "2", false},
      {"no block for the name's keyed code", "", kNameStem + "2", false},
      {"another caller's block", LogWithBlock("Mary Jones", kLegacyStem + "7"), kLegacyStem + "2",
       false},
      {"his block with the account's code", LogWithBlock("John Smith", kStem + "7"),
       kLegacyStem + "2", false},
      {"the old code in other letters", LogWithBlock("John Smith", kLegacyStem + "7"), "wnakp[lzg2",
       false},
      // The street line is the caller's own text: it never counts as a code.
      {"a street typed as the code line",
       std::string(kBlockHeader) + "\r\n" + kBlockIndent + "John Smith\r\n" + kBlockIndent +
           "User Given Following Code : " + kLegacyStem + "7\r\n" + kBlockIndent +
           "Springfield, Il 1\r\n" + kCodeLabel + kStem + "4\r\n",
       kLegacyStem + "2", false},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    n.p.PutFile("QBR.LOG", c.log);
    n.Lines({c.typed + "\r"});
    Register(ThisCall);
    EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), c.raised ? 20 : 10) << c.what;
    std::vector<std::string> lines = n.LogLines();
    if (c.raised) {
      // The raise names the block whose letter it used up.
      ASSERT_GE(lines.size(), 2u) << c.what;
      EXPECT_EQ(lines[lines.size() - 2], kRaised) << c.what;
      EXPECT_EQ(lines.back(),
                std::string(kSpentLabel) + kStamp + ", Code : " +
                    c.log.substr(c.log.rfind(kCodeLabel) + sizeof kCodeLabel - 1, c.typed.size()))
          << c.what;
    } else {
      EXPECT_EQ(lines.back(), kStamp + " Entered invalid code!") << c.what;
    }
  }
}

// A log whose blocks each mailed a letter with John Smith's old code.
std::string LogOfOldLetters(const std::vector<std::string>& stamps) {
  std::string log;
  for (const std::string& stamp : stamps) {
    log += DosLines({std::string(58, '*'), stamp + " John Smith on."});
    for (const std::string& line :
         AddressBlockLines("John Smith", "1 Elm", "Springfield, Il 1", kLegacyStem + "7"))
      log += line + "\r\n";
  }
  return log;
}

TEST(RegisterTest, EachOldLetterRaisesOnce) {
  ValidationNode n;
  n.p.PutFile("QBR.LOG", LogOfOldLetters({"11-02-26 18:12", "11-09-26 09:30"}));
  auto try_code = [&n] {
    n.p.PutFile("EXITINFO.BBS", ExitInfoBytes());
    ThisCall.Raised = false;
    n.Lines({kLegacyStem + "1\r"});
    Register(ThisCall);
    return WordAt(n.p.FileData("EXITINFO.BBS"), 373) == 20;
  };
  // Two letters, two raises (another account of his name, say), each using
  // up its own block, oldest first; then none is left.
  EXPECT_TRUE(try_code());
  EXPECT_EQ(n.LogLines().back(),
            std::string(kSpentLabel) + "11-02-26 18:12, Code : " + kLegacyStem + "7");
  EXPECT_TRUE(try_code());
  EXPECT_EQ(n.LogLines().back(),
            std::string(kSpentLabel) + "11-09-26 09:30, Code : " + kLegacyStem + "7");
  EXPECT_FALSE(try_code());
  EXPECT_EQ(n.LogLines().back(), kStamp + " Entered invalid code!");
}

TEST(RegisterTest, ALetterUsedUpElsewhereInTheLogStaysUsed) {
  const struct {
    const char* what;
    std::string spent;
    bool raised;
  } kCases[] = {
      {"its spent line", std::string(kSpentLabel) + "11-02-26 18:12, Code : " + kLegacyStem + "7",
       false},
      {"another date's", std::string(kSpentLabel) + "11-03-26 18:12, Code : " + kLegacyStem + "7",
       true},
      {"another code's", std::string(kSpentLabel) + "11-02-26 18:12, Code : " + kLegacyStem + "8",
       true},
      // Indented as a caller's street is: nobody's spent line.
      {"a street that says so",
       std::string(kBlockIndent) + "Spent Letter Of 11-02-26 18:12, Code : " + kLegacyStem + "7",
       true},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    n.p.PutFile("QBR.LOG", LogOfOldLetters({"11-02-26 18:12"}) + c.spent + "\r\n");
    n.Lines({kLegacyStem + "1\r"});
    Register(ThisCall);
    EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), c.raised ? 20 : 10) << c.what;
  }
}

TEST(RegisterTest, ALogAnotherCouldHaveWrittenGivesNoOldLetter) {
  const struct {
    const char* what;
    bool foreign;
    int mode;
    bool raised;
  } kCases[] = {
      {"the door's own", false, 0600, true},       {"readable by others", false, 0644, true},
      {"another user's", true, 0600, false},       {"writable by the group", false, 0660, false},
      {"writable by anybody", false, 0602, false},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    n.p.PutFile("QBR.LOG", LogOfOldLetters({"11-02-26 18:12"}));
    n.p.files["QBR.LOG"].ours = !c.foreign;
    n.p.files["QBR.LOG"].mode = c.mode;
    n.Lines({kLegacyStem + "1\r"});
    Register(ThisCall);
    EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), c.raised ? 20 : 10) << c.what;
    EXPECT_EQ(n.p.screen.find("letters mailed before the key are refused") != std::string::npos,
              !c.raised)
        << c.what;
  }
}

TEST(RegisterTest, TheAccountsCodeIsNoOtherAccounts) {
  // The letter of a DOOR32.SYS account: user 2, alias JDOE, Jane Doe.
  const AccountName jane{true, "2", "JDOE", "Jane Doe"};
  std::string letters;
  {
    ValidationNode n;
    CodeKey key;
    ASSERT_TRUE(ReadDoorKey(&key));
    letters = AccountCodeLetters(jane, key).str();
  }
  const struct {
    const char* what;
    AccountName account;
    bool raised;
  } kCases[] = {
      {"her own account", jane, true},
      {"her own, other blanks and letters", {true, " 2 ", "jdoe", " JANE   DOE "}, true},
      {"another user number", {true, "3", "JDOE", "Jane Doe"}, false},
      {"another alias", {true, "2", "JDOE2", "Jane Doe"}, false},
      {"another real name", {true, "2", "JDOE", "Ja Nedoe"}, false},
      {"her name from a DORINFO file", {false, "", "", "Jane Doe"}, false},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    Drop.Account = c.account;
    n.Lines({letters + "1\r"});
    Register(ThisCall);
    EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), c.raised ? 20 : 10) << c.what;
  }
}

// A DORINFO caller whom the run script gives his account: John Smith,
// user 3, alias JSMITH.
void MakeUserThree() {
  Drop.Account = {true, "3", "JSMITH", "JOHN SMITH"};
  Drop.UserNumber = "3";
  Drop.Alias = "JSMITH";
}

// His account's own code, once the account is his.
std::string UserThreesLetters() {
  CodeKey key;
  EXPECT_TRUE(ReadDoorKey(&key));
  return AccountCodeLetters(Drop.Account, key).str();
}

TEST(RegisterTest, ALetterMailedUnderTheNameAloneRaisesItsAccountOnce) {
  // Before the BBS gave the door his user number, his letter's code was his
  // name's alone; it still raises, once, with its block.
  const std::string by_name = LogWithBlock("John Smith", kStem + "7");
  const struct {
    const char* what;
    std::string log;
    bool raised;
  } kCases[] = {
      {"its block", by_name, true},
      {"no block", "", false},
      {"its block spent",
       by_name + DosLines({std::string(kSpentLabel) + kStamp + ", Code : " + kStem + "7"}), false},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    MakeUserThree();
    n.p.PutFile("QBR.LOG", c.log);
    n.Lines({kStem + "1\r"});
    Register(ThisCall);
    EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), c.raised ? 20 : 10) << c.what;
    if (!c.raised) continue;
    std::vector<std::string> lines = n.LogLines();
    EXPECT_EQ(lines[lines.size() - 2], kRaised + " (#3 JSMITH)") << c.what;
    EXPECT_EQ(lines.back(), std::string(kSpentLabel) + kStamp + ", Code : " + kStem + "7");
    EXPECT_EQ(n.p.turns_taken, 1);
    EXPECT_TRUE(n.p.turns.empty());
  }
}

TEST(RegisterTest, ANameOnlyLetterLoggedUnderTheNamesOldCasing) {
  // JÖRG MÜLLER in code page 437: the door once cased his name "JÖrg
  // MÜller", as his block shows it; now it writes "Jörg Müller".
  ValidationNode n;
  Drop.Account = {true, "3", "JM", "J\x99RG M\x9aLLER"};
  Drop.UserNumber = "3";
  Drop.WholeName = "J\x94rg M\x81ller";
  CodeKey key;
  ASSERT_TRUE(ReadDoorKey(&key));
  const std::string letters = NameOnlyCodeLetters(Drop.Account, key).str();
  n.p.PutFile("QBR.LOG", LogWithBlock("J\x99rg M\x9aller", letters + "7"));
  n.Lines({letters + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), 20);
  EXPECT_EQ(n.LogLines().back(), std::string(kSpentLabel) + kStamp + ", Code : " + letters + "7");
}

TEST(RegisterTest, AnOldLetterIsCheckedAndSpentInTheNodesTurn) {
  // Another node spends the letter while this one waits for its turn: it is
  // then answered as for a spent letter, and nothing is raised twice.
  ValidationNode n;
  n.p.PutFile("QBR.LOG", LogOfOldLetters({"11-02-26 18:12"}));
  n.p.before_turn = [&n] {
    n.p.files["QBR.LOG"].data +=
        DosLines({std::string(kSpentLabel) + "11-02-26 18:12, Code : " + kLegacyStem + "7"});
  };
  n.Lines({kLegacyStem + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), 10);
  EXPECT_EQ(n.LogLines().back(), kStamp + " Entered invalid code!");
  EXPECT_TRUE(n.p.turns.empty());
  // A turn another node keeps past the wait: nothing checked, nothing
  // counted, and the sysop is told.
  ValidationNode m;
  m.p.PutFile("QBR.LOG", LogOfOldLetters({"11-02-26 18:12"}));
  m.p.turn_refused = true;
  m.Lines({kLegacyStem + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(WordAt(m.p.FileData("EXITINFO.BBS"), 373), 10);
  EXPECT_TRUE(
      m.p.sent.ends_with("Sorry, unable to raise your access right now.\r\n"
                         "Please notify your SysOp...\r\n"));
  EXPECT_EQ(m.LogLines().back(),
            kStamp + " QBR.LCK kept by another node's raise: an old letter's code not checked.");
  EXPECT_EQ(ThisCall.InvalidCodes, 0);
  // The account's own code needs no turn.
  ValidationNode k;
  k.Lines({kStem + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(WordAt(k.p.FileData("EXITINFO.BBS"), 373), 20);
  EXPECT_EQ(k.p.turns_taken, 0);
}

TEST(RegisterTest, ARaiseTheLogHoldsIsNotAskedForAgain) {
  const std::string three = "John Smith (#3 JSMITH)";
  const struct {
    const char* what;
    std::string log;
    bool remembered;
  } kCases[] = {
      {"his raise", DosLines({kStamp + RaisedMessage(10, 20, three)}), true},
      {"his raise, pending", DosLines({kStamp + RaisedMessage(10, 20, three, true)}), true},
      {"another account's of his name",
       DosLines({kStamp + RaisedMessage(10, 20, "John Smith (#4 JSMITH2)")}), false},
      {"his name's, from before accounts", DosLines({kStamp + RaisedMessage(10, 20, "John Smith")}),
       false},
      {"his raise, then forgotten",
       DosLines({kStamp + RaisedMessage(10, 20, three), kStamp + ForgetRaiseMessage("3")}), false},
      {"another number forgotten",
       DosLines({kStamp + RaisedMessage(10, 20, three), kStamp + ForgetRaiseMessage("4")}), true},
      {"forgotten, then raised again",
       DosLines({kStamp + ForgetRaiseMessage("3"), kStamp + RaisedMessage(10, 20, three)}), true},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    MakeUserThree();
    n.p.PutFile("QBR.LOG", c.log);
    n.Lines({UserThreesLetters() + "1\r"});
    Register(ThisCall);
    EXPECT_EQ(n.p.sent.starts_with("\aYou are already validated!"), c.remembered) << c.what;
    EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), c.remembered ? 10 : 20) << c.what;
  }
  // A log another could write remembers nobody.
  ValidationNode n;
  MakeUserThree();
  n.p.PutFile("QBR.LOG", DosLines({kStamp + RaisedMessage(10, 20, three)}));
  n.p.files["QBR.LOG"].mode = 0660;
  n.Lines({UserThreesLetters() + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), 20);
}

TEST(RegisterTest, ALineNotEndedByEnterIsNotActedOn) {
  // The right code typed, and then no Enter: the line ends another way.
  const struct {
    const char* what;
    std::function<void(ValidationNode&)> end;
  } kCases[] = {
      {"carrier lost", [](ValidationNode& n) { n.p.DropCarrier(500); }},
      {"inactivity", [](ValidationNode&) {}},
      {"time used up", [](ValidationNode&) { Drop.MinutesAllowed = 1; }},
      {"sent back", [](ValidationNode& n) { n.p.TypeLocal(std::string("\0", 1) + "\x13", 500); }},
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    std::string before = n.p.FileData("EXITINFO.BBS");
    c.end(n);
    n.Lines({kStem + "1"});
    Register(ThisCall);
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), before) << c.what;
    EXPECT_EQ(n.Log(), "") << c.what;
    EXPECT_EQ(ThisCall.InvalidCodes, 0) << c.what;
    EXPECT_EQ(n.p.sent.find("Invalid"), std::string::npos) << c.what;
  }
  // A half-typed code cut so counts no more than a whole one.
  ValidationNode n;
  n.p.DropCarrier(500);
  n.Lines({"KLQ"});
  Register(ThisCall);
  EXPECT_EQ(ThisCall.InvalidCodes, 0);
  EXPECT_EQ(n.Log(), "");
}

TEST(RegisterTest, CodesComputedFromTheNameAloneNeverRaise) {
  // Every shift QBR.CFG could hold, as a caller with the source would try.
  ValidationNode n;
  std::string before = n.p.FileData("EXITINFO.BBS");
  for (int shift = -300; shift <= 300; ++shift) {
    Config.CodeShift = static_cast<int16_t>(shift);
    ThisCall.InvalidCodes = 0;
    n.p.TypeRemote(LegacyCodeStem(Drop.FullName, ThisCall.Config.CodeShift).str() + "0\r", 100);
    Register(ThisCall);
    ASSERT_EQ(n.p.FileData("EXITINFO.BBS"), before) << shift;
  }
  EXPECT_EQ(n.p.sent.find("Thank you"), std::string::npos);
}

TEST(RegisterTest, WithoutAKeyOnlyLoggedOldCodesCount) {
  ValidationNode n;
  n.p.files.erase("QBR.KEY");
  n.Lines({kStem + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), 10);
  EXPECT_FALSE(n.p.HasFile("QBR.KEY"));  // R never makes a key

  ValidationNode m;
  m.p.files.erase("QBR.KEY");
  m.p.PutFile("QBR.LOG", LogWithBlock("John Smith", kLegacyStem + "7"));
  m.Lines({kLegacyStem + "1\r"});
  Register(ThisCall);
  EXPECT_EQ(WordAt(m.p.FileData("EXITINFO.BBS"), 373), 20);
}

TEST(RegisterTest, DamagedKeyEndsTheDoor) {
  ValidationNode n;
  std::string before = n.p.FileData("EXITINFO.BBS");
  n.p.PutFile("QBR.KEY", std::string(32, '\0'));
  n.Lines({kStem + "1\r"});
  EXPECT_EQ(ExitCodeOf([] { Register(ThisCall); }), 100);
  EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), before);
  EXPECT_EQ(n.p.FileData("QBR.KEY"), std::string(32, '\0'));
  EXPECT_EQ(n.Log(), "");
}

TEST(RegisterTest, BlankNameIsRefused) {
  for (const char* name : {"", " ", "   "}) {
    ValidationNode n;
    std::string before = n.p.FileData("EXITINFO.BBS");
    Drop.FullName = name;
    Drop.WholeName = name;
    n.Lines({"\r", "x\r"});
    Register(ThisCall);
    EXPECT_EQ(n.p.sent,
              "Sorry, unable to use this option right now.\r\n"
              "Please notify your SysOp...\r\n");
    EXPECT_EQ(n.Log(), kStamp + " No caller name in the drop file!\r\n");
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), before);
  }
}

// RaiseAccess alone, on John Smith's record: level 10, flags A 0xFF, 15 used.
struct Raise {
  ValidationNode n;
  std::string before;
  std::string after;
  explicit Raise(const std::string& limits, uint16_t used = 15) {
    if (limits == "-")
      n.p.files.erase("LIMITS.CTL");
    else
      n.p.PutFile("LIMITS.CTL", limits);
    n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(10, 0xFF, used));
    before = n.p.FileData("EXITINFO.BBS");
  }
  int Run() {
    int code = ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); });
    after = n.p.FileData("EXITINFO.BBS");
    return code;
  }
};

TEST(RaiseAccessTest, AllowanceFromLimits) {
  const std::string example = DosLines({"10 30 100", "20 60 200"});
  const struct {
    const char* what;
    std::string limits;
    uint16_t used;
    uint16_t left;  // 7 when left alone
  } kCases[] = {
      {"the example", example, 15, 45},
      {"more used than allowed wraps", example, 75, 65521},
      {"level alone on its line", DosLines({"20", "30 90 300"}), 15, 15},
      {"the first of two lines", DosLines({"20 60", "20 90"}), 15, 45},
      {"used wraps the other way", example, 0x8000, static_cast<uint16_t>(60 - 0x8000)},
  };
  for (const auto& c : kCases) {
    Raise r(c.limits, c.used);
    ASSERT_EQ(r.Run(), -1) << c.what;
    EXPECT_EQ(WordAt(r.after, 435), c.left) << c.what;
    EXPECT_EQ(WordAt(r.after, 373), 20) << c.what;
    EXPECT_EQ(r.n.p.screen.find('\a'), std::string::npos) << c.what;
  }
}

TEST(RaiseAccessTest, LevelNotInLimits) {
  Raise r(DosLines({"10 30 100", "30 90 300"}));
  ASSERT_EQ(r.Run(), -1);
  EXPECT_NE(r.n.p.screen.find("\aSecurity Level 20 Not Found In LIMITS.CTL!\r\n"),
            std::string::npos);
  EXPECT_EQ(r.n.Log(), DosLines({kStamp + " User entered correct code.",
                                 kStamp + " Security Level 20 Not Found In LIMITS.CTL!", kRaised}));
  // Still raised, the flag still reset; only the allowance is left alone.
  EXPECT_EQ(Differences(r.before, r.after), (std::vector<size_t>{361, 373}));
}

TEST(RaiseAccessTest, LimitsMissing) {
  Raise r("-");
  ASSERT_EQ(r.Run(), -1);
  EXPECT_NE(r.n.p.screen.find("\aLIMITS.CTL not found!\r\n"), std::string::npos);
  EXPECT_EQ(r.n.Log(), DosLines({kStamp + " User entered correct code.",
                                 kStamp + " LIMITS.CTL not found!", kRaised}));
  EXPECT_EQ(Differences(r.before, r.after), (std::vector<size_t>{361, 373}));
  EXPECT_FALSE(r.n.p.HasFile("LIMITS.CTL"));
}

TEST(RaiseAccessTest, NegativeLevelsInTheLog) {
  Raise r(DosLines({"-20 60"}));
  Config.UnvalidatedLevel = -1;
  Config.ValidatedLevel = -20;
  r.n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(-1));
  ASSERT_EQ(r.Run(), -1);
  EXPECT_EQ(r.n.LogLines()[1],
            kStamp + " User's Security Level Raised From -1 To -20 for John Smith");
  EXPECT_EQ(WordAt(r.after, 373), 0xFFEC);
}

TEST(RaiseAccessTest, FlagToReset) {
  const struct {
    const char* flag;
    std::vector<size_t> changed;
    bool invalid;
  } kCases[] = {
      {"A1", {361, 373, 435}, false}, {"NO", {373, 435}, false},
      {"D2", {364, 373, 435}, false},  // 0xAA loses bit 1
      {"E1", {373, 435}, true},       {"N", {373, 435}, true},
      {"", {373, 435}, true},
  };
  for (const auto& c : kCases) {
    Raise r(DosLines({"20 60"}));
    Config.FlagToReset = c.flag;
    ASSERT_EQ(r.Run(), -1) << c.flag;
    EXPECT_EQ(Differences(r.before, r.after), c.changed) << c.flag;
    EXPECT_EQ(r.n.p.screen.find("\aInvalid flag!\r\n") != std::string::npos, c.invalid) << c.flag;
    EXPECT_EQ(r.n.p.sent, "Thank you.  Raising your access now...\r\n") << c.flag;
  }
}

TEST(RaiseAccessTest, UnchangedRecordIsWrittenBackAsItWas) {
  Raise r(DosLines({"20 60"}));
  std::string file = ExitInfoBytes(30, 0xFF, 15, 7, 500);
  r.n.p.PutFile("EXITINFO.BBS", file);
  ASSERT_EQ(r.Run(), -1);
  EXPECT_EQ(r.after, file);
  EXPECT_EQ(r.n.p.sent, "Thank you...\r\n");
  EXPECT_EQ(r.n.Log(), kStamp + " User entered correct code.\r\n");
}

TEST(RaiseAccessTest, LongerFileKeepsItsTail) {
  Raise r(DosLines({"20 60"}));
  std::string file = ExitInfoBytes(10, 0xFF, 15, 7, 500);
  r.n.p.PutFile("EXITINFO.BBS", file);
  ASSERT_EQ(r.Run(), -1);
  ASSERT_EQ(r.after.size(), 500u);
  EXPECT_EQ(r.after.substr(453), file.substr(453));
  EXPECT_EQ(Differences(file, r.after), (std::vector<size_t>{361, 373, 435}));
}

TEST(RaiseAccessTest, BadLimitsLeavesTheRecordUnwritten) {
  const struct {
    const char* what;
    std::string limits;
    bool unreadable;
    int code;
  } kCases[] = {
      {"text where a level must stand", DosLines({"10 30", "twenty 60"}), false, 106},
      {"text where the allowance must stand", DosLines({"20 lots"}), false, 106},
      {"unreadable", DosLines({"20 60"}), true, 5},
  };
  for (const auto& c : kCases) {
    Raise r(c.limits);
    r.n.p.files["LIMITS.CTL"].unreadable = c.unreadable;
    EXPECT_EQ(r.Run(), c.code) << c.what;
    EXPECT_EQ(r.after, r.before) << c.what;
    // No raise is logged that never reached the record.
    EXPECT_EQ(r.n.Log(), kStamp + " User entered correct code.\r\n") << c.what;
    EXPECT_NE(r.n.p.screen.find("Runtime error " + std::to_string(c.code)), std::string::npos);
  }
}

TEST(RaiseAccessTest, ARaiseThatCannotBeLoggedIsNotMade) {
  Raise r(DosLines({"20 60"}));
  r.n.p.disk_free = 50;  // the first line fits, the raise's does not
  EXPECT_EQ(r.Run(), 101);
  EXPECT_EQ(r.after, r.before);
  EXPECT_EQ(r.n.Log(), kStamp + " User entered correct code.\r\n");
}

TEST(RaiseAccessTest, TheRaiseAndItsLineAreWrittenWithSignalsHeld) {
  Raise r(DosLines({"20 60"}));
  ASSERT_EQ(r.Run(), -1);
  EXPECT_EQ(r.n.p.written_while_held, (std::vector<std::string>{"QBR.LOG", "EXITINFO.BBS"}));
  EXPECT_EQ(r.n.p.signals_held, 0);
}

// RaiseAccess with QBR_RAISE set, on a node whose drop file was a DOOR32.SYS
// and whose BBS writes no EXITINFO.BBS.
struct RaiseByProgram {
  ValidationNode n;
  RaiseByProgram(const std::string& command = "/bbs/raise-caller --group validated") {
    n.p.files.erase("EXITINFO.BBS");
    n.p.environment = {"PATH=/usr/bin:/bin", "QBR_RAISE=" + command, "QBR_ALIAS=stale",
                       "HOME=/home/bbs"};
    ThisCall.Node.DropFileName = "/bbs/node1/door32.sys";
    Drop.SecurityLevel = 10;
    Drop.Alias = "carl";
    Drop.UserNumber = "7";
    Drop.NodeNumber = "1";
  }
  std::vector<std::string> Env() { return n.p.quiet_runs.at(0).environment; }
};

bool HasEntry(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

TEST(RaiseAccessTest, TheProgramGetsTheFactsInItsEnvironmentOnly) {
  RaiseByProgram r("  /bbs/raise-caller\t--group   validated ");
  Drop.FullName = "-John; Rm -Rf ~ $(id)";
  Drop.WholeName = "-John; Rm -Rf ~ $(id) Junior-Worthington";
  Drop.CallerFirstName = "-John;";
  Drop.CallerLastName = "Rm -Rf ~ $(id)";
  ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1);
  ASSERT_EQ(r.n.p.quiet_runs.size(), 1u);
  // Split at blanks; nothing of the caller's among the words.
  EXPECT_EQ(r.n.p.quiet_runs[0].argv,
            (std::vector<std::string>{"/bbs/raise-caller", "--group", "validated"}));
  EXPECT_EQ(r.n.p.quiet_runs[0].limit_ms, 30000);
  std::vector<std::string> env = r.Env();
  for (const char* entry :
       {"QBR_FULL_NAME=-John; Rm -Rf ~ $(id) Junior-Worthington", "QBR_FIRST_NAME=-John;",
        "QBR_LAST_NAME=Rm -Rf ~ $(id)", "QBR_ALIAS=carl", "QBR_USER_NUMBER=7", "QBR_OLD_LEVEL=10",
        "QBR_NEW_LEVEL=20", "QBR_ALLOWANCE=60", "QBR_FLAG_RESET=A1",
        "QBR_DROP_FILE=/bbs/node1/door32.sys", "QBR_NODE=1", "HOME=/home/bbs",
        "PATH=/usr/bin:/bin"})
    EXPECT_TRUE(HasEntry(env, entry)) << entry;
  EXPECT_FALSE(HasEntry(env, "QBR_ALIAS=stale"));  // the door's own, replaced
  EXPECT_EQ(r.n.p.sent, "Thank you.  Raising your access now...\r\n");
  EXPECT_EQ(r.n.Log(), DosLines({kStamp + " User entered correct code.",
                                 kStamp + " User's Security Level Raised From 10 To 20 for " +
                                     Drop.WholeName + " (#7 carl)"}));
  EXPECT_FALSE(r.n.p.HasFile("EXITINFO.BBS"));
}

TEST(RaiseAccessTest, FactsTheDropFileDoesNotHaveAreNotSet) {
  RaiseByProgram r;
  Drop.Alias = "";
  Drop.UserNumber = "";
  Drop.NodeNumber = "";
  r.n.p.files.erase("LIMITS.CTL");
  ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1);
  for (const std::string& entry : r.Env())
    for (const char* name : {"QBR_ALIAS=", "QBR_USER_NUMBER=", "QBR_NODE=", "QBR_ALLOWANCE="})
      EXPECT_FALSE(entry.starts_with(name)) << entry;
  // Without a record to set it in, a missing LIMITS.CTL is nobody's concern.
  EXPECT_EQ(r.n.p.screen.find("LIMITS.CTL"), std::string::npos);
}

TEST(RaiseAccessTest, AProgramThatFailsRaisesNobody) {
  const struct {
    ProgramOutcome::Kind kind;
    int code;
    const char* error;
    std::string logged;
  } kCases[] = {
      {ProgramOutcome::kExited, 1, "", "exit status 1"},
      {ProgramOutcome::kExited, 255, "", "exit status 255"},
      {ProgramOutcome::kSignalled, 9, "", "killed by signal 9"},
      {ProgramOutcome::kTimedOut, 0, "", "no end after 30 seconds, stopped"},
      {ProgramOutcome::kStopped, 0, "", "stopped, the door was told to end"},
      {ProgramOutcome::kNotStarted, 0, "No such file or directory",
       "cannot run /bbs/raise-caller (No such file or directory)"},
  };
  for (const auto& c : kCases) {
    RaiseByProgram r;
    r.n.p.quiet_outcome.kind = c.kind;
    r.n.p.quiet_outcome.code = c.code;
    r.n.p.quiet_outcome.error = c.error;
    ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1) << c.logged;
    EXPECT_EQ(r.n.p.sent,
              "Sorry, unable to raise your access right now.\r\nPlease notify your SysOp...\r\n")
        << c.logged;
    EXPECT_EQ(r.n.Log(), DosLines({kStamp + " User entered correct code.",
                                   kStamp + " QBR_RAISE failed: " + c.logged}));
  }
}

TEST(RaiseAccessTest, AProgramThatCanOnlyRaiseLaterIsToldAsPending) {
  RaiseByProgram r;
  r.n.p.quiet_outcome.code = kRaisePendingStatus;
  r.n.p.quiet_outcome.output = "level 20 for user 7 once he is off every node\n";
  ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1);
  EXPECT_EQ(r.n.p.sent, "Thank you.  Your access will be raised from your next call.\r\n");
  EXPECT_EQ(
      r.n.Log(),
      DosLines(
          {kStamp + " User entered correct code.",
           kStamp + " QBR_RAISE: level 20 for user 7 once he is off every node",
           kStamp +
               " User's Security Level Raise From 10 To 20 Pending for John Smith (#7 carl)"}));
  EXPECT_TRUE(ThisCall.Raised);  // a second R runs nothing
  // Pending is that status alone, not any signal or time-out of that number.
  RaiseByProgram killed;
  killed.n.p.quiet_outcome.kind = ProgramOutcome::kSignalled;
  killed.n.p.quiet_outcome.code = kRaisePendingStatus;
  ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1);
  EXPECT_TRUE(killed.n.p.sent.starts_with("Sorry, unable to raise your access right now."));
}

TEST(RaiseAccessTest, TheProgramsOutputGoesToTheLogInAFewLines) {
  RaiseByProgram r;
  r.n.p.quiet_outcome.output =
      "one\r\n\n  \ntwo\x1b[2J\tx\nthree\n" + std::string(300, 'w') + "\nfive\nsix\nseven";
  ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1);
  EXPECT_EQ(r.n.Log(),
            DosLines({kStamp + " User entered correct code.", kStamp + " QBR_RAISE: one",
                      kStamp + " QBR_RAISE: two^[[2J^Ix", kStamp + " QBR_RAISE: three",
                      kStamp + " QBR_RAISE: " + std::string(200, 'w'), kStamp + " QBR_RAISE: five",
                      kStamp + " QBR_RAISE: (2 more lines not logged)", kRaised + " (#7 carl)"}));
  EXPECT_EQ(r.n.p.sent, "Thank you.  Raising your access now...\r\n");  // none to the caller
}

TEST(RaiseAccessTest, WithARecordTheProgramRunsFirst) {
  RaiseByProgram r;
  r.n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(10, 0xFF, 15));
  uint16_t level_seen = 0;
  r.n.p.on_quiet_program = [&] { level_seen = WordAt(r.n.p.FileData("EXITINFO.BBS"), 373); };
  ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1);
  EXPECT_EQ(level_seen, 10);
  EXPECT_EQ(WordAt(r.n.p.FileData("EXITINFO.BBS"), 373), 20);
  EXPECT_EQ(WordAt(r.n.p.FileData("EXITINFO.BBS"), 435), 45);
  EXPECT_EQ(r.n.LogLines().back(), kRaised + " (#7 carl)");

  // A record at another level: nothing to raise, no program.
  RaiseByProgram other;
  other.n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(30));
  ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1);
  EXPECT_TRUE(other.n.p.quiet_runs.empty());
  EXPECT_EQ(other.n.p.sent, "Thank you...\r\n");
}

TEST(RaiseAccessTest, AFailedProgramLeavesTheRecordAsItWas) {
  for (ProgramOutcome::Kind kind : {ProgramOutcome::kExited, ProgramOutcome::kSignalled,
                                    ProgramOutcome::kStopped, ProgramOutcome::kNotStarted}) {
    RaiseByProgram r;
    std::string before = ExitInfoBytes(10, 0xFF, 15);
    r.n.p.PutFile("EXITINFO.BBS", before);
    r.n.p.quiet_outcome.kind = kind;
    r.n.p.quiet_outcome.code = 3;
    ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1) << kind;
    EXPECT_EQ(r.n.p.FileData("EXITINFO.BBS"), before) << kind;
    EXPECT_EQ(SecurityLevel(ThisCall.ExitInfo), 10) << kind;
    EXPECT_TRUE(r.n.LogLines().back().starts_with(kStamp + " QBR_RAISE failed: ")) << kind;
    EXPECT_FALSE(ThisCall.Raised) << kind;
  }
}

TEST(RaiseAccessTest, OnceRaisedTheCallAsksNoMore) {
  RaiseByProgram r;
  r.n.Lines({kStem + "1\r"});
  Register(ThisCall);
  ASSERT_EQ(r.n.p.quiet_runs.size(), 1u);
  // The drop file still says 10; the call knows better.
  r.n.p.sent.clear();
  Register(ThisCall);
  EXPECT_EQ(r.n.p.sent, "\aYou are already validated!\r\n");
  EXPECT_EQ(r.n.p.quiet_runs.size(), 1u);
  EXPECT_EQ(r.n.LogLines().size(), 2u);
}

TEST(RaiseAccessTest, ABlankQbrRaiseIsNone) {
  RaiseByProgram r(" \t ");
  ASSERT_EQ(ExitCodeOf([] { RaiseAccess(ThisCall, std::nullopt); }), -1);
  EXPECT_TRUE(r.n.p.quiet_runs.empty());
  EXPECT_TRUE(r.n.p.sent.starts_with("Sorry, unable to raise your access right now."));
}

}  // namespace
}  // namespace qbr
