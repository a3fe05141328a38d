/*
 * Pins the edge cases of the shared value types: control characters, word starts, full texts and
 * 16-bit and 8-bit wrap-around.
 */
#include "common/types.h"

#include <gtest/gtest.h>

namespace qbr {
namespace {

TEST(CaretNotationTest, ControlCharactersOnly) {
  const struct {
    // A std::string here, because a case holds a NUL that a plain C string would end at.
    std::string in;
    const char* out;
  } kCases[] = {
      {"John Smith", "John Smith"},
      {"\x1b[2JEvil", "^[[2JEvil"},
      {std::string("a\0b", 3), "a^@b"},
      {"\x01\x1f\x7f", "^A^_^?"},
      {"\r\n\t", "^M^J^I"},
      // Printable ASCII, the caret itself and the upper half stay as they are.
      {"^ ~\x80\xdc\xff", "^ ~\x80\xdc\xff"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(CaretNotation(c.in), c.out) << c.in;
}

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
  // The text is full, so this x is dropped; DropLast then makes room for the next one.
  s.Append('x');
  EXPECT_EQ(s.str(), "abcde");
  s.DropLast();
  s.Append('x');
  EXPECT_EQ(s.str(), "abcdx");
}

TEST(Wrap16Test, WrapsLikeSixteenBitArithmetic) {
  EXPECT_EQ(Wrap16(-15), -15);
  // 45 - 60 is -15, whose low 16 bits read without a sign are 65536 - 15 = 65521.
  EXPECT_EQ(static_cast<uint16_t>(Wrap16(45 - 60)), 65521);
  EXPECT_EQ(Wrap16(32768), -32768);
  // 65 + 1 - 100 is -34, and 256 - 34 = 222.
  EXPECT_EQ(Wrap8(65 + 1 - 100), 222);
}

}  // namespace
}  // namespace qbr
