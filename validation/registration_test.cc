#include "validation/registration.h"

#include <gtest/gtest.h>

#include "validation/logged_codes.h"
#include "validation/testing/validation_fixture.h"
#include "validation/validation_code.h"

namespace qbr {
namespace {

const std::string kStamp = "03-14-91 19:05";
// John Smith's code under the test key, less its random last character.
const std::string kStem = kJohnSmithLetters;
// His code of the old derivation with CodeShift 3, likewise.
const std::string kLegacyStem = "WNAKP[LZG";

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
  Register();
  EXPECT_EQ(n.p.sent, "Please enter your validation security code : " + kStem +
                          "5 \r\n\r\nThank you.  Raising your access now...\r\n");
  EXPECT_EQ(n.Log(), DosLines({kStamp + " User entered correct code.",
                               kStamp + " User's Security Level Raised From 10 To 20"}));
  const std::string& after = n.p.FileData("EXITINFO.BBS");
  ASSERT_EQ(after.size(), 453u);
  // The level, the allowance (60 - 15) and flag A1; nothing else.
  EXPECT_EQ(Differences(before, after), (std::vector<size_t>{361, 373, 435}));
  EXPECT_EQ(WordAt(after, 373), 20);
  EXPECT_EQ(WordAt(after, 435), 45);
  EXPECT_EQ(static_cast<uint8_t>(after[361]), 0xFE);
  EXPECT_EQ(SecurityLevel(ExitInfo), 20);

  // A second R in the same call finds the raised level.
  n.p.sent.clear();
  Register();
  EXPECT_EQ(n.p.sent, "\aYou are already validated!\r\n");
}

TEST(RegisterTest, AnsiColours) {
  ValidationNode n(/*ansi=*/true);
  n.Lines({"nope\r"});
  Register();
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
      {"xjrehadjgt5", true},  // letter case does not count
      {"XjReHaDjGt5", true}, {"XJREHADJGU5", false},
      {"", false},           {kLegacyStem + "5", false},  // the old code, never handed out here
  };
  for (const auto& c : kCases) {
    ValidationNode n;
    std::string before = n.p.FileData("EXITINFO.BBS");
    n.Lines({c.typed + "\r"});
    Register();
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
  Register();
  Register();
  Register();
  EXPECT_EQ(n.Log(), DosLines({kStamp + " Entered invalid code!", kStamp + " Entered invalid code!",
                               kStamp + " User entered correct code.",
                               kStamp + " User's Security Level Raised From 10 To 20"}));
}

TEST(RegisterTest, ThreeWrongCodesEndCodeEntryForTheCall) {
  for (bool ansi : {false, true}) {
    ValidationNode n(ansi);
    std::string before = n.p.FileData("EXITINFO.BBS");
    n.Lines({"first\r", "second\r", "third\r", kStem + "x\r"});
    for (int i = 0; i < kMaxInvalidCodes; ++i) Register();
    EXPECT_EQ(n.Log(),
              DosLines({kStamp + " Entered invalid code!", kStamp + " Entered invalid code!",
                        kStamp + " Entered invalid code!",
                        kStamp + " Code entry locked after 3 invalid codes."}));
    // Every R after that in the call: no prompt, so the right code is not read.
    for (int i = 0; i < 2; ++i) {
      n.p.sent.clear();
      Register();
      EXPECT_EQ(n.p.sent, std::string(ansi ? "\x1b[0;1;31;5m" : "") +
                              "Too many invalid codes. Please try again on your next call.\r\n");
    }
    EXPECT_EQ(n.LogLines().size(), 4u);
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), before);
  }
  ValidationNode next_call;  // a later call may try again
  next_call.Lines({kStem + "x\r"});
  Register();
  EXPECT_EQ(WordAt(next_call.p.FileData("EXITINFO.BBS"), 373), 20);
}

TEST(RegisterTest, AfterTheLockTheRecordIsStillReadFirst) {
  ValidationNode n;
  n.Lines({"first\r", "second\r", "third\r"});
  for (int i = 0; i < kMaxInvalidCodes; ++i) Register();
  // Validated meanwhile (by the sysop, say): that answer, not the refusal.
  n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(20));
  n.p.sent.clear();
  Register();
  EXPECT_EQ(n.p.sent, "\aYou are already validated!\r\n");
  // A missing record is reported and logged as ever.
  n.p.files.erase("EXITINFO.BBS");
  Config.UnvalidatedLevel = 0;
  n.p.sent.clear();
  Register();
  EXPECT_EQ(n.p.sent,
            "Sorry, unable to raise your access right now.\r\n"
            "Please notify your SysOp...\r\n"
            "Too many invalid codes. Please try again on your next call.\r\n");
  EXPECT_EQ(n.LogLines().back(), kStamp + " EXITINFO.BBS not found!");
}

TEST(RegisterTest, AlreadyValidatedIsNotAsked) {
  for (bool ansi : {false, true}) {
    ValidationNode n(ansi);
    n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(20));
    Register();
    EXPECT_EQ(n.p.sent,
              std::string(ansi ? "\x1b[0;1;31;5m" : "") + "\aYou are already validated!\r\n");
    EXPECT_EQ(n.Log(), "");
    EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), ExitInfoBytes(20));
  }
}

TEST(RegisterTest, MissingExitInfo) {
  ValidationNode n;
  n.p.files.erase("EXITINFO.BBS");
  Register();
  EXPECT_EQ(n.p.screen.rfind("\a\x1b[0;1;31;5mEXITINFO.BBS not found!\x1b[0;1;37m\r\n", 0), 0u);
  EXPECT_EQ(n.p.sent,
            "Sorry, unable to raise your access right now.\r\n"
            "Please notify your SysOp...\r\n"
            "\aYou are already validated!\r\n");
  EXPECT_EQ(n.Log(), kStamp + " EXITINFO.BBS not found!\r\n");
  EXPECT_FALSE(n.p.HasFile("EXITINFO.BBS"));
}

TEST(RegisterTest, MissingExitInfoAtLevelZeroEndsInTheRaisesReport) {
  ValidationNode n;
  n.p.files.erase("EXITINFO.BBS");
  Config.UnvalidatedLevel = 0;
  n.Lines({kStem + "1\r"});
  Register();
  EXPECT_EQ(n.Log(),
            DosLines({kStamp + " EXITINFO.BBS not found!", kStamp + " User entered correct code.",
                      kStamp + " EXITINFO.BBS not found!"}));
  EXPECT_TRUE(n.p.screen.ends_with("\r\n\aEXITINFO.BBS not found!\r\n"));
  EXPECT_TRUE(n.p.sent.ends_with(kStem + "1 \r\n\r\n"));  // told nothing more
  EXPECT_FALSE(n.p.HasFile("EXITINFO.BBS"));
}

TEST(RegisterTest, ExitInfoVanishingBeforeTheRaise) {
  ValidationNode n;
  n.p.At(50, [&n] { n.p.files.erase("EXITINFO.BBS"); });
  n.Lines({kStem + "1\r"});
  Register();
  EXPECT_EQ(n.Log(), DosLines({kStamp + " User entered correct code.",
                               kStamp + " EXITINFO.BBS not found!"}));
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
    EXPECT_EQ(ExitCodeOf(Register), c.code) << c.what;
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
      {"no block", "", kLegacyStem + "2", false},
      {"another caller's block", LogWithBlock("Mary Jones", kLegacyStem + "7"), kLegacyStem + "2",
       false},
      {"his block with the keyed code", LogWithBlock("John Smith", kStem + "7"), kLegacyStem + "2",
       false},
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
    Register();
    EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), c.raised ? 20 : 10) << c.what;
    EXPECT_EQ(n.LogLines().back(),
              kStamp + (c.raised ? " User's Security Level Raised From 10 To 20"
                                 : " Entered invalid code!"))
        << c.what;
  }
}

TEST(RegisterTest, CodesComputedFromTheNameAloneNeverRaise) {
  // Every shift QBR.CFG could hold, as a caller with the source would try.
  ValidationNode n;
  std::string before = n.p.FileData("EXITINFO.BBS");
  for (int shift = -300; shift <= 300; ++shift) {
    Config.CodeShift = static_cast<int16_t>(shift);
    InvalidCodes = 0;
    n.p.TypeRemote(LegacyCodeStem(Drop.FullName).str() + "0\r", 100);
    Register();
    ASSERT_EQ(n.p.FileData("EXITINFO.BBS"), before) << shift;
  }
  EXPECT_EQ(n.p.sent.find("Thank you"), std::string::npos);
}

TEST(RegisterTest, WithoutAKeyOnlyLoggedOldCodesCount) {
  ValidationNode n;
  n.p.files.erase("QBR.KEY");
  n.Lines({kStem + "1\r"});
  Register();
  EXPECT_EQ(WordAt(n.p.FileData("EXITINFO.BBS"), 373), 10);
  EXPECT_FALSE(n.p.HasFile("QBR.KEY"));  // R never makes a key

  ValidationNode m;
  m.p.files.erase("QBR.KEY");
  m.p.PutFile("QBR.LOG", LogWithBlock("John Smith", kLegacyStem + "7"));
  m.Lines({kLegacyStem + "1\r"});
  Register();
  EXPECT_EQ(WordAt(m.p.FileData("EXITINFO.BBS"), 373), 20);
}

TEST(RegisterTest, DamagedKeyEndsTheDoor) {
  ValidationNode n;
  std::string before = n.p.FileData("EXITINFO.BBS");
  n.p.PutFile("QBR.KEY", std::string(32, '\0'));
  n.Lines({kStem + "1\r"});
  EXPECT_EQ(ExitCodeOf(Register), 100);
  EXPECT_EQ(n.p.FileData("EXITINFO.BBS"), before);
  EXPECT_EQ(n.p.FileData("QBR.KEY"), std::string(32, '\0'));
  EXPECT_EQ(n.Log(), "");
}

TEST(RegisterTest, BlankNameIsRefused) {
  for (const char* name : {"", " ", "   "}) {
    ValidationNode n;
    std::string before = n.p.FileData("EXITINFO.BBS");
    Drop.FullName = name;
    n.Lines({"\r", "x\r"});
    Register();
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
    int code = ExitCodeOf(RaiseAccess);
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
  EXPECT_TRUE(r.n.p.screen.ends_with("\aSecurity Level 20 Not Found In LIMITS.CTL!\r\n"));
  EXPECT_EQ(r.n.Log(), DosLines({kStamp + " User entered correct code.",
                                 kStamp + " Security Level 20 Not Found In LIMITS.CTL!",
                                 kStamp + " User's Security Level Raised From 10 To 20"}));
  // Still raised, the flag still reset; only the allowance is left alone.
  EXPECT_EQ(Differences(r.before, r.after), (std::vector<size_t>{361, 373}));
}

TEST(RaiseAccessTest, LimitsMissing) {
  Raise r("-");
  ASSERT_EQ(r.Run(), -1);
  EXPECT_TRUE(r.n.p.screen.ends_with("\aLIMITS.CTL not found!\r\n"));
  EXPECT_EQ(r.n.Log(),
            DosLines({kStamp + " User entered correct code.", kStamp + " LIMITS.CTL not found!",
                      kStamp + " User's Security Level Raised From 10 To 20"}));
  EXPECT_EQ(Differences(r.before, r.after), (std::vector<size_t>{361, 373}));
  EXPECT_FALSE(r.n.p.HasFile("LIMITS.CTL"));
}

TEST(RaiseAccessTest, NegativeLevelsInTheLog) {
  Raise r(DosLines({"-20 60"}));
  Config.UnvalidatedLevel = -1;
  Config.ValidatedLevel = -20;
  r.n.p.PutFile("EXITINFO.BBS", ExitInfoBytes(-1));
  ASSERT_EQ(r.Run(), -1);
  EXPECT_EQ(r.n.LogLines()[1], kStamp + " User's Security Level Raised From -1 To -20");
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
    EXPECT_EQ(r.n.p.screen.ends_with("\aInvalid flag!\r\n"), c.invalid) << c.flag;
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

TEST(RaiseAccessTest, RaiseIsLoggedOnceTheRecordIsWritten) {
  Raise r(DosLines({"20 60"}));
  r.n.p.disk_free = 50;  // the first line fits, the second does not
  EXPECT_EQ(r.Run(), 101);
  EXPECT_EQ(WordAt(r.after, 373), 20);  // written back before the line
  EXPECT_EQ(r.n.Log(), kStamp + " User entered correct code.\r\n");
}

}  // namespace
}  // namespace qbr
