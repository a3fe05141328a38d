#include "common/types.h"

#include <gtest/gtest.h>

namespace qbr {
namespace {

TEST(ProperCaseTest, CapitalAtEachWordStart) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"123 main st", "123 Main St"},
      {"o'brien", "O'brien"},
      {"1st ave", "1St Ave"},
      {"JOHN SMITH", "John Smith"},
      {"  two  blanks", "  Two  Blanks"},
      {"", ""},
      {"tab\tword", "Tab\tword"},
      {"mc-donald", "Mc-donald"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ProperCase(c.in), c.out) << c.in;
}

TEST(ShortStringTest, KeepsFirstCapacityCharacters) {
  ShortString<5> s("abcdefgh");
  EXPECT_EQ(s.str(), "abcde");
  s.Append('x');
  EXPECT_EQ(s.str(), "abcde");
  s.DropLast();
  s.Append('x');
  EXPECT_EQ(s.str(), "abcdx");
}

TEST(Wrap16Test, WrapsLikeSixteenBitArithmetic) {
  EXPECT_EQ(Wrap16(-15), -15);
  EXPECT_EQ(static_cast<uint16_t>(Wrap16(45 - 60)), 65521);
  EXPECT_EQ(Wrap16(32768), -32768);
  EXPECT_EQ(Wrap8(65 + 1 - 100), 222);
}

}  // namespace
}  // namespace qbr
