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
  for (const auto& c : kCases) {
    EXPECT_EQ(ProperCase(c.in), c.out) << c.in;
    // A to Z alone, the older codes' names are cased the same.
    EXPECT_EQ(AsciiProperCase(c.in), c.out) << c.in;
  }
}

// Code page 437 names and streets, in its bytes.
TEST(ProperCaseTest, TheCodePagesLetterPairs) {
  const struct {
    const char* in;
    const char* out;
    const char* ascii_only;  // as the older codes' names are cased
  } kCases[] = {
      // JÖRG MÜLLER, Jörg Müller
      {"J\x99RG M\x9aLLER", "J\x94rg M\x81ller", "J\x99rg M\x9aller"},
      // AVENIDA PEÑA 12, ÇA ÉTÉ, ÄPPLE ÅS ÆRØ: a pair's capital begins a word
      {"AVENIDA PE\xa5"
       "A 12",
       "Avenida Pe\xa4"
       "a 12",
       "Avenida Pe\xa5"
       "a 12"},
      {"\x87"
       "a \x82t\x82",
       "\x80"
       "a \x90t\x82",
       "\x87"
       "A \x82T\x82"},
      {"\x84pple \x86s \x91r", "\x8epple \x8fs \x92r", "\x84Pple \x86S \x91R"},
      // A small letter without a capital begins its word all the same: ástor,
      // STRAßE
      {"\xa0stor", "\xa0stor", "\xa0Stor"},
      {"STRA\xe1"
       "E 7",
       "Stra\xe1"
       "e 7",
       "Stra\xe1"
       "e 7"},
      // Other characters from 128 up are no letters: a box, a Greek capital.
      {"\xe2x \xb3y", "\xe2X \xb3Y", "\xe2X \xb3Y"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ProperCase(c.in), c.out) << c.in;
    EXPECT_EQ(AsciiProperCase(c.in), c.ascii_only) << c.in;
  }
  for (const auto& pair : {"\x80\x87", "\x9a\x81", "\x90\x82", "\x8e\x84", "\x8f\x86", "\x92\x91",
                           "\x99\x94", "\xa5\xa4", "Aa", "Zz"}) {
    EXPECT_EQ(SmallLetter(pair[0]), pair[1]);
    EXPECT_EQ(CapitalLetter(pair[1]), pair[0]);
  }
  EXPECT_EQ(CapitalLetter('\xe1'), '\xe1');  // ß
  EXPECT_EQ(SmallLetter('\xe2'), '\xe2');    // Γ
}

TEST(ProperCaseTest, AStateAfterACommaKeepsItsCapitals) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"SPRINGFIELD, IL", "Springfield, IL"},
      {"TORONTO, ON M5V", "Toronto, ON M5v"},
      {"springfield,IL", "Springfield,IL"},
      {"Shelbyville, Il", "Shelbyville, Il"},
      {"SHELBYVILLE, il", "Shelbyville, Il"},
      {"PARIS, FRANCE", "Paris, France"},
      {"K\x99LN, NRW", "K\x94ln, Nrw"},
      {"WASHINGTON, D.C.", "Washington, D.c."},
      {"ST. LOUIS, MO, USA", "St. Louis, MO, Usa"},
      {"IL, SPRINGFIELD", "Il, Springfield"},  // a state before the comma is a word as any
      {"SPRINGFIELD,", "Springfield,"},
      {"A, B", "A, B"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ProperCaseCity(c.in), c.out) << c.in;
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
