/*
 * Runs the allowance lookup over small LIMITS.CTL texts and checks which number wins, how far the
 * text is read and how a failure ends the door. Each test sets up its file on a TestPlatform and
 * calls FindLevelAllowance inside ExitCodeOf, so the exit code tells a lookup that returned from
 * one that ended the door.
 */
#include "validation/limits.h"

#include <gtest/gtest.h>

#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

TEST(FindLevelAllowanceTest, FirstLineOfTheLevelWins) {
  const struct {
    const char* what;
    std::string file;
    int16_t level;
    bool found;
    // A level alone on its line takes the next number in the file, even past a line end: "20"
    // above "30 90 300" gives 30, and "20" as the last line gives 0.
    int16_t allowance;
  } kCases[] = {
      {"the example", DosLines({"10 30 100", "20 60 200"}), 20, true, 60},
      {"first line", DosLines({"10 30 100", "20 60 200"}), 10, true, 30},
      {"two lines for the level", DosLines({"20 60 200", "20 99 999"}), 20, true, 60},
      {"level alone on its line", DosLines({"20", "30 90 300"}), 20, true, 30},
      {"level alone at the end", DosLines({"10 30", "20"}), 20, true, 0},
      {"level missing", DosLines({"10 30 100", "30 90 300"}), 20, false, 0},
      {"empty file", "", 20, false, 0},
      {"empty lines, blanks and tabs", "\r\n\r\n  \t10 30\r\n\r\n \t20\t61 x\r\n", 20, true, 61},
      {"bare LF line ends", "10 30 100\n20 62 200\n", 20, true, 62},
      {"rest of earlier lines unread", DosLines({"10 thirty words", "20 63"}), 20, true, 63},
      {"after the match unread", DosLines({"20 64", "junk here"}), 20, true, 64},
      {"signs and hex", DosLines({"-5 1", "+20 $10"}), 20, true, 16},
      {"a negative level", DosLines({"10 1", "-3 -7"}), -3, true, -7},
      {"stops at a Ctrl-Z",
       "10 30\r\n\x1a"
       "20 60\r\n",
       20, false, 0},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile("LIMITS.CTL", c.file);
    int16_t allowance = 0;
    bool found = false;
    // -1 means the lookup returned, so `found` holds its answer.
    EXPECT_EQ(ExitCodeOf([&] { found = FindLevelAllowance(c.level, &allowance); }), -1) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
    // Without a match the lookup writes no allowance, so there is none to compare.
    if (c.found) {
      EXPECT_EQ(allowance, c.allowance) << c.what;
    }
  }
}

// 70000 does not fit an int16_t, so that case fails on its first line although level 20 stands on
// the second.
TEST(FindLevelAllowanceTest, TextWhereANumberMustStand) {
  const struct {
    const char* what;
    std::string file;
  } kCases[] = {
      {"first item of a line", DosLines({"10 30", "level 20 60"})},
      {"the allowance", DosLines({"20 sixty"})},
      {"a number and text run together", DosLines({"10 30", "20, 60"})},
      {"beyond 16 bits", DosLines({"70000 30", "20 60"})},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile("LIMITS.CTL", c.file);
    int16_t allowance = 0;
    EXPECT_EQ(ExitCodeOf([&] { FindLevelAllowance(20, &allowance); }), 106) << c.what;
    EXPECT_EQ(p.screen.rfind("Runtime error 106", 0), 0u) << c.what;
  }
}

// A directory in the file's place fails at the open, and its error 5 becomes the exit code.
TEST(FindLevelAllowanceTest, UnreadableFile) {
  TestPlatform p;
  p.files["LIMITS.CTL"].directory = true;
  int16_t allowance = 0;
  EXPECT_EQ(ExitCodeOf([&] { FindLevelAllowance(20, &allowance); }), 5);
}

}  // namespace
}  // namespace qbr
