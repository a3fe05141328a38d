/*
 * Runs ReadConfig on QBR.CFG texts held by a test platform, then checks the settings or the exit
 * code. Most cases go through ReadCfg, which stores the text and starts the read. Several cases
 * build a second or third platform, so that each text is read from its own set of files.
 */
#include "door/config.h"

#include <gtest/gtest.h>

#include "common/state.h"
#include "door/testing/door_fixture.h"
#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

// Gives -1 when ReadConfig returns normally, otherwise the code the door ended with.
int ReadCfg(FakePlatform& p, const std::string& text) {
  p.PutFile("QBR.CFG", text);
  return ExitCodeOf([] { ReadConfig(ThisCall.Config); });
}

TEST(ReadConfigTest, FillsTheSettings) {
  TestPlatform p;
  ASSERT_EQ(ReadCfg(p, ConfigText()), -1);
  EXPECT_EQ(Config.UnvalidatedLevel, 10);
  EXPECT_EQ(Config.ValidatedLevel, 20);
  EXPECT_EQ(Config.CodeShift, 3);
  EXPECT_EQ(Config.InactivityLimit, 5);
  EXPECT_EQ(Config.FlagToReset.str(), "A1");
  EXPECT_EQ(Config.ReturnAddress[0].str(), "Quibrel Test BBS");
  EXPECT_EQ(Config.ReturnAddress[3].str(), "Springfield, IL 62701");
}

TEST(ReadConfigTest, NumberLines) {
  TestPlatform p;
  // Text after a blank is dropped, a sign is kept, "$" marks hexadecimal ($10 is 16) and leading
  // blanks are skipped.
  ASSERT_EQ(ReadCfg(p, DosLines({"10 unvalidated level", "-20", "$10", "  7", "NO"})), -1);
  EXPECT_EQ(Config.UnvalidatedLevel, 10);
  EXPECT_EQ(Config.ValidatedLevel, -20);
  EXPECT_EQ(Config.CodeShift, 16);
  EXPECT_EQ(Config.InactivityLimit, 7);

  TestPlatform q;
  // The comma touches the digits, so the whole word fails as a number.
  EXPECT_EQ(ReadCfg(q, DosLines({"10,", "20", "3", "5", "A1"})), 106);
  EXPECT_EQ(q.screen.rfind("Runtime error 106", 0), 0u);

  TestPlatform r;  // beyond 16 bits is no number either
  EXPECT_EQ(ReadCfg(r, DosLines({"70000", "20", "3", "5", "A1"})), 106);
}

TEST(ReadConfigTest, EmptyLineShiftsTheNumbers) {
  TestPlatform p;
  // The empty second line is passed over, so 20 is still the second number and A1 still the flag.
  ASSERT_EQ(ReadCfg(p, DosLines({"10", "", "20", "3", "5", "A1"})), -1);
  EXPECT_EQ(Config.ValidatedLevel, 20);
  EXPECT_EQ(Config.CodeShift, 3);
  EXPECT_EQ(Config.InactivityLimit, 5);
  EXPECT_EQ(Config.FlagToReset.str(), "A1");

  TestPlatform q;  // now line 5's NO stands where a number must
  EXPECT_EQ(ReadCfg(q, DosLines({"10", "", "20", "3", "NO"})), 106);
}

TEST(ReadConfigTest, FlagLine) {
  const struct {
    const char* line;
    const char* flag;
  } kCases[] = {{"no", "NO"}, {"a1", "A1"}, {"NONE", "NO"}, {" a1", " A"}, {"", ""}, {"d8x", "D8"}};
  // The flag is the first two characters as they stand: " a1" keeps its blank and loses the 1.
  for (const auto& c : kCases) {
    TestPlatform p;
    ASSERT_EQ(ReadCfg(p, DosLines({"1", "2", "3", "4", c.line})), -1);
    EXPECT_EQ(Config.FlagToReset.str(), c.flag) << c.line;
  }
}

TEST(ReadConfigTest, ReturnAddressLines) {
  TestPlatform p;
  ASSERT_EQ(ReadCfg(p, DosLines({"1", "2", "3", "4", "A1"})), -1);
  for (const Text255& line : Config.ReturnAddress) EXPECT_EQ(line.str(), " ");

  TestPlatform q;
  // The one empty line replaces the first default blank; the lines after it are absent and keep
  // theirs.
  ASSERT_EQ(ReadCfg(q, DosLines({"1", "2", "3", "4", "A1", ""})), -1);
  EXPECT_EQ(Config.ReturnAddress[0].str(), "");
  EXPECT_EQ(Config.ReturnAddress[1].str(), " ");
  EXPECT_EQ(Config.ReturnAddress[3].str(), " ");

  TestPlatform r;
  // The 45 characters beyond 255 are dropped and do not spill into the next address line.
  ASSERT_EQ(ReadCfg(r, DosLines({"1", "2", "3", "4", "A1", std::string(300, 'x'), "second"})), -1);
  EXPECT_EQ(Config.ReturnAddress[0].str(), std::string(255, 'x'));
  EXPECT_EQ(Config.ReturnAddress[1].str(), "second");
  EXPECT_EQ(Config.ReturnAddress[2].str(), " ");
}

TEST(ReadConfigTest, ShortFileGivesZeros) {
  TestPlatform p;
  // Numbers missing at the end of the file read as 0 without an error.
  ASSERT_EQ(ReadCfg(p, DosLines({"12"})), -1);
  EXPECT_EQ(Config.UnvalidatedLevel, 12);
  EXPECT_EQ(Config.ValidatedLevel, 0);
  EXPECT_EQ(Config.InactivityLimit, 0);
  EXPECT_EQ(Config.FlagToReset.str(), "");
  EXPECT_EQ(Config.ReturnAddress[0].str(), " ");
}

TEST(ReadConfigTest, MissingFile) {
  TestPlatform p;
  EXPECT_EQ(ExitCodeOf([] { ReadConfig(ThisCall.Config); }), 2);
  EXPECT_EQ(p.screen, "\x07\x07\x07\x1b[0;1;31;5mQBR.CFG not found!\r\n");
  EXPECT_EQ(p.sleeps, std::vector<int>{3000});
}

TEST(ReadConfigTest, ReadsNoFurtherThanLineNine) {
  TestPlatform p;
  // A megabyte of NULs follows the ninth line; the byte count below shows that just one chunk was
  // fetched.
  ASSERT_EQ(ReadCfg(p, ConfigText() + std::string(1 << 20, '\0')), -1);
  EXPECT_EQ(Config.ReturnAddress[3].str(), "Springfield, IL 62701");
  EXPECT_EQ(p.bytes_read, static_cast<int64_t>(kReadChunk));
}

TEST(ReadConfigTest, NoiseNeverCrashes) {
  std::string noise;
  // The fixed seed makes the noise the same on every run.
  uint32_t x = 777;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  // The last text needs its length, 9, because it holds a NUL that would otherwise end it early.
  const std::string kFiles[] = {
      noise,
      std::string(100 * 1024, '7'),
      std::string(100 * 1024, ' '),
      std::string("1\0 2\r\n3\r\n", 9),
  };
  for (const std::string& text : kFiles) {
    TestPlatform p;
    int code = ReadCfg(p, text);
    EXPECT_TRUE(code == -1 || code == 106) << code;
  }
}

}  // namespace
}  // namespace qbr
