#include "validation/exit_info.h"

#include <gtest/gtest.h>

#include "platform/testing/test_platform.h"
#include "validation/testing/validation_fixture.h"

namespace qbr {
namespace {

TEST(FlagTextTest, ConvertsBothWays) {
  EXPECT_EQ(FlagsToText(0).str(), "--------");
  EXPECT_EQ(FlagsToText(255).str(), "XXXXXXXX");
  EXPECT_EQ(FlagsToText(5).str(), "X-X-----");
  EXPECT_EQ(FlagsToText(0x80).str(), "-------X");
  EXPECT_EQ(TextToFlags("-X------"), 2);
  EXPECT_EQ(TextToFlags("xxxxxxxx"), 0);  // only a capital X is set
  EXPECT_EQ(TextToFlags("X-?*X--X"), 0x91);
  EXPECT_EQ(TextToFlags("--------XXXX"), 0);  // only the first 8 count
  for (int b = 0; b < 256; ++b) EXPECT_EQ(TextToFlags(FlagsToText(static_cast<uint8_t>(b))), b);
}

TEST(ResetUserFlagTest, ChangesOneFlag) {
  const struct {
    const char* name;
    char mark;
    int set;  // 1 to 4
    uint8_t before, after;
  } kCases[] = {
      {"A1", '-', 1, 255, 254},       {"A1", '-', 1, 254, 254},  // a clear flag stays clear
      {"d8", '-', 4, 0xFF, 0x7F},     {"D8", '-', 4, 0xFF, 0x7F}, {"B3", 'X', 2, 0x00, 0x04},
      {"c5", 'x', 3, 0xFF, 0xEF},  // any mark but a capital X clears
      {"A1junk", '-', 1, 0x03, 0x02},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    for (int set = 1; set <= 4; ++set) SetUserFlags(ThisCall.ExitInfo, set, 0x5A);
    SetUserFlags(ThisCall.ExitInfo, c.set, c.before);
    ResetUserFlag(ThisCall.ExitInfo, c.name, c.mark);
    for (int set = 1; set <= 4; ++set)
      EXPECT_EQ(UserFlags(ThisCall.ExitInfo, set), set == c.set ? c.after : 0x5A) << c.name << set;
    EXPECT_EQ(p.screen, "");
  }
}

TEST(ResetUserFlagTest, BadNamesChangeNothing) {
  for (const char* name : {"E1", "A0", "A9", "AX", "A", "", "1A", " A"}) {
    TestPlatform p;
    p.PutFile("QBR.LOG", "");
    ExitInfoRecord before;
    for (size_t i = 0; i < kExitInfoSize; ++i) before.bytes[i] = static_cast<uint8_t>(i);
    ThisCall.ExitInfo = before;
    ResetUserFlag(ThisCall.ExitInfo, name, '-');
    EXPECT_EQ(ThisCall.ExitInfo.bytes, before.bytes) << name;
    EXPECT_EQ(p.screen, "\aInvalid flag!\r\n") << name;
    EXPECT_EQ(p.sent, "");
    EXPECT_EQ(p.FileData("QBR.LOG"), "");
  }
}

TEST(ExitInfoFieldsTest, LittleEndianWords) {
  TestPlatform p;
  SetSecurityLevel(ThisCall.ExitInfo, -2);
  EXPECT_EQ(ThisCall.ExitInfo.bytes[373], 0xFE);
  EXPECT_EQ(ThisCall.ExitInfo.bytes[374], 0xFF);
  EXPECT_EQ(SecurityLevel(ThisCall.ExitInfo), -2);
  SetAllowanceLeft(ThisCall.ExitInfo, 0x1234);
  EXPECT_EQ(ThisCall.ExitInfo.bytes[435], 0x34);
  EXPECT_EQ(ThisCall.ExitInfo.bytes[436], 0x12);
  ThisCall.ExitInfo.bytes[387] = 0x4B;
  ThisCall.ExitInfo.bytes[388] = 0x01;
  EXPECT_EQ(AllowanceUsed(ThisCall.ExitInfo), 331);
  SetUserFlags(ThisCall.ExitInfo, 1, 0x11);
  SetUserFlags(ThisCall.ExitInfo, 4, 0x44);
  EXPECT_EQ(ThisCall.ExitInfo.bytes[361], 0x11);
  EXPECT_EQ(ThisCall.ExitInfo.bytes[364], 0x44);
}

TEST(ReadExitInfoTest, ReadsTheFirstRecord) {
  TestPlatform p;
  std::string file = ExitInfoBytes(10, 0x81, 15, 7, 600);
  p.PutFile("EXITINFO.BBS", file);
  ASSERT_TRUE(ReadExitInfo(ThisCall.Node, ThisCall.ExitInfo));
  EXPECT_EQ(std::string(ThisCall.ExitInfo.bytes.begin(), ThisCall.ExitInfo.bytes.end()),
            file.substr(0, 453));
  EXPECT_EQ(SecurityLevel(ThisCall.ExitInfo), 10);
  EXPECT_EQ(UserFlags(ThisCall.ExitInfo, 1), 0x81);
  EXPECT_EQ(AllowanceUsed(ThisCall.ExitInfo), 15);
  EXPECT_EQ(AllowanceLeft(ThisCall.ExitInfo), 7);
  EXPECT_EQ(p.FileData("EXITINFO.BBS"), file);  // reading changes nothing

  TestPlatform q;  // the lower-case name of a Unix BBS
  q.PutFile("exitinfo.bbs", ExitInfoBytes(30));
  ASSERT_TRUE(ReadExitInfo(ThisCall.Node, ThisCall.ExitInfo));
  EXPECT_EQ(SecurityLevel(ThisCall.ExitInfo), 30);
}

TEST(ReadExitInfoTest, BesideADropFileNamedOnTheCommandLine) {
  TestPlatform p;
  ThisCall.Node.ExitInfoName = "/node2/EXITINFO.BBS";
  p.PutFile("/node2/exitinfo.bbs", ExitInfoBytes(10));
  p.PutFile("EXITINFO.BBS", ExitInfoBytes(30));  // the current directory's is not the node's
  int handle = -1;
  ASSERT_TRUE(ReadExitInfoForUpdate(ThisCall.Node, ThisCall.ExitInfo, &handle));
  EXPECT_EQ(SecurityLevel(ThisCall.ExitInfo), 10);
  SetSecurityLevel(ThisCall.ExitInfo, 20);
  WriteBackExitInfo(ThisCall.ExitInfo, handle);
  EXPECT_EQ(WordAt(p.FileData("/node2/exitinfo.bbs"), 373), 20);
  EXPECT_EQ(p.FileData("EXITINFO.BBS"), ExitInfoBytes(30));
  EXPECT_FALSE(p.HasFile("/node2/EXITINFO.BBS"));
}

TEST(ReadExitInfoTest, AbsentFileLeavesTheBuffer) {
  TestPlatform p;
  for (size_t i = 0; i < kExitInfoSize; ++i)
    ThisCall.ExitInfo.bytes[i] = static_cast<uint8_t>(i * 3);
  ExitInfoRecord before = ThisCall.ExitInfo;
  EXPECT_FALSE(ReadExitInfo(ThisCall.Node, ThisCall.ExitInfo));
  int handle = -1;
  EXPECT_FALSE(ReadExitInfoForUpdate(ThisCall.Node, ThisCall.ExitInfo, &handle));
  EXPECT_EQ(ThisCall.ExitInfo.bytes, before.bytes);
  EXPECT_FALSE(p.HasFile("EXITINFO.BBS"));  // never created
}

TEST(ReadExitInfoTest, BadFilesEndTheDoor) {
  const struct {
    const char* what;
    std::string data;
    bool directory, read_only;
    int code;
  } kCases[] = {
      {"short", ExitInfoBytes(10, 0, 0, 0, 452), false, false, 100},
      {"empty", "", false, false, 100},
      {"read-only", ExitInfoBytes(), false, true, 5},  // the read opens it for writing too
      {"directory", "", true, false, 5},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile("EXITINFO.BBS", c.data);
    p.files["EXITINFO.BBS"].directory = c.directory;
    p.files["EXITINFO.BBS"].read_only = c.read_only;
    EXPECT_EQ(ExitCodeOf([] { ReadExitInfo(ThisCall.Node, ThisCall.ExitInfo); }), c.code) << c.what;
    EXPECT_EQ(p.screen.rfind("Runtime error " + std::to_string(c.code), 0), 0u) << c.what;
    EXPECT_EQ(p.FileData("EXITINFO.BBS"), c.data) << c.what;
  }
}

TEST(PeekExitInfoTest, ReadsOnlyAndGivesTheErrorBack) {
  const struct {
    const char* what;
    bool present;
    std::string data;
    bool directory, read_only;
    int rc;
  } kCases[] = {
      {"whole", true, ExitInfoBytes(50), false, false, kDosOk},
      {"read-only", true, ExitInfoBytes(50), false, true, kDosOk},  // opened for reading
      {"absent", false, "", false, false, kDosFileNotFound},
      {"short", true, ExitInfoBytes(10, 0, 0, 0, 452), false, false, kDosDiskRead},
      {"directory", true, "", true, false, kDosAccessDenied},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    if (c.present) {
      p.PutFile("EXITINFO.BBS", c.data);
      p.files["EXITINFO.BBS"].directory = c.directory;
      p.files["EXITINFO.BBS"].read_only = c.read_only;
    }
    EXPECT_EQ(PeekExitInfo(ThisCall.Node, ThisCall.ExitInfo), c.rc) << c.what;
    if (c.rc == kDosOk) {
      EXPECT_EQ(SecurityLevel(ThisCall.ExitInfo), 50) << c.what;
    }
    EXPECT_EQ(p.screen, "") << c.what;
  }
}

TEST(ResetUserFlagTest, FlagNames) {
  for (const char* name : {"A1", "a1", "D8", "b5"}) EXPECT_TRUE(IsFlagName(name)) << name;
  for (const char* name : {"E1", "A0", "A9", "AX", "A", "", "NO", " A"})
    EXPECT_FALSE(IsFlagName(name)) << name;
}

TEST(WriteBackExitInfoTest, ReplacesOnlyTheFirstRecord) {
  TestPlatform p;
  std::string file = ExitInfoBytes(10, 0xFF, 15, 7, 500);
  p.PutFile("EXITINFO.BBS", file);
  int handle = -1;
  ASSERT_TRUE(ReadExitInfoForUpdate(ThisCall.Node, ThisCall.ExitInfo, &handle));
  SetSecurityLevel(ThisCall.ExitInfo, 0x1234);
  WriteBackExitInfo(ThisCall.ExitInfo, handle);
  const std::string& after = p.FileData("EXITINFO.BBS");
  ASSERT_EQ(after.size(), 500u);
  EXPECT_EQ(Differences(file, after), (std::vector<size_t>{373, 374}));
  EXPECT_EQ(after.substr(453), file.substr(453));

  // With nothing changed the file comes back byte for byte.
  ASSERT_TRUE(ReadExitInfoForUpdate(ThisCall.Node, ThisCall.ExitInfo, &handle));
  WriteBackExitInfo(ThisCall.ExitInfo, handle);
  EXPECT_EQ(p.FileData("EXITINFO.BBS"), after);
}

}  // namespace
}  // namespace qbr
