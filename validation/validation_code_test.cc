#include "validation/validation_code.h"

#include <gtest/gtest.h>

#include <set>

#include "common/state.h"
#include "common/testing/test_platform.h"
#include "platform/fake_platform.h"
#include "platform/random.h"

namespace qbr {
namespace {

// The code without its random last character.
std::string Stem(const Text255& code) {
  return code.str().substr(0, code.size() - 1);
}

bool IsTrailing(char c) {
  return c >= kTrailingFirst && c <= kTrailingLast && c > ' ' && c < 127;
}

TEST(CodeAlphabetTest, IsAPermutationOfTheCapitals) {
  std::set<char> letters(kCodeAlphabet, kCodeAlphabet + 26);
  EXPECT_EQ(sizeof(kCodeAlphabet), 27u);
  EXPECT_EQ(letters.size(), 26u);
  EXPECT_EQ(*letters.begin(), 'A');
  EXPECT_EQ(*letters.rbegin(), 'Z');
}

TEST(ValidationCodeTest, KnownName) {
  TestPlatform p;
  Config.CodeShift = 3;
  Text255 code = MakeValidationCode("John Smith");
  // J O H N S M I T H substituted to Y O A J N X H U A, then + position - 3.
  EXPECT_EQ(Stem(code), "WNAKP[LZG");
  EXPECT_TRUE(IsTrailing(code[9]));
  EXPECT_EQ(code.size(), 10u);
}

TEST(ValidationCodeTest, OneCharacterPerNonBlankPlusOne) {
  TestPlatform p;
  const struct {
    const char* name;
    size_t size;
  } kCases[] = {{"John Smith", 10}, {" ", 1}, {"A  B  C", 4}, {"O'Brien-Smith Jr.", 17}};
  for (const auto& c : kCases) EXPECT_EQ(MakeValidationCode(c.name).size(), c.size) << c.name;
}

TEST(ValidationCodeTest, BlanksAndCaseDoNotCount) {
  TestPlatform p;
  Config.CodeShift = 3;
  std::string stem = Stem(MakeValidationCode("ABCDEF"));
  for (const char* name : {"Ab Cd Ef", "Abcd Ef", "abcdef", "  aBc   DeF  ", "ABCDEF"})
    EXPECT_EQ(Stem(MakeValidationCode(name)), stem) << name;
  EXPECT_NE(Stem(MakeValidationCode("Abcd Eg")), stem);
}

TEST(ValidationCodeTest, TrailingCharacterIsRandomAndPrintable) {
  TestPlatform p;
  SeedRandom(12345);
  std::set<char> seen;
  std::string stem = Stem(MakeValidationCode("John Smith"));
  for (int i = 0; i < 200; ++i) {
    Text255 code = MakeValidationCode("John Smith");
    EXPECT_EQ(Stem(code), stem);
    EXPECT_TRUE(IsTrailing(code[code.size() - 1]));
    seen.insert(code[code.size() - 1]);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kTrailingLast - kTrailingFirst + 1));
}

TEST(ValidationCodeTest, ShiftByPosition) {
  TestPlatform p;
  auto sub = [](char letter) { return static_cast<uint8_t>(kCodeAlphabet[letter - 'A']); };
  auto at = [](const Text255& code, size_t i) { return static_cast<uint8_t>(code[i - 1]); };

  Config.CodeShift = 0;  // position i adds i
  Text255 code = MakeValidationCode("Quibrel");
  for (size_t i = 1; i <= 7; ++i) EXPECT_EQ(at(code, i), sub("QUIBREL"[i - 1]) + i);

  Config.CodeShift = 1;  // position 1 holds the substitute itself
  EXPECT_EQ(at(MakeValidationCode("Quibrel"), 1), sub('Q'));

  // The letter whose substitute is A, B, Z ...
  auto letter_for = [](char substitute) {
    for (char c = 'A'; c <= 'Z'; ++c)
      if (kCodeAlphabet[c - 'A'] == substitute) return c;
    return '?';
  };
  Config.CodeShift = 100;  // 65 + 1 - 100 wraps to 222
  EXPECT_EQ(at(MakeValidationCode(std::string(1, letter_for('A'))), 1), 222);

  Config.CodeShift = -10;  // 90 + 30 + 10 = 130
  std::string name = std::string(29, 'A') + letter_for('Z');
  EXPECT_EQ(at(MakeValidationCode(name), 30), 130);

  Config.CodeShift = 300;  // a sum far below zero wraps too: 65 + 1 - 300 = -234
  EXPECT_EQ(at(MakeValidationCode(std::string(1, letter_for('A'))), 1), 22);
}

TEST(ValidationCodeTest, OtherCharactersKeepTheirOwnCodes) {
  TestPlatform p;
  Config.CodeShift = 1;  // position 1: the substituted character itself
  const struct {
    std::string name;
    uint8_t first;
  } kCases[] = {{"1", '1'}, {"'", '\''}, {"-", '-'}, {"\xe9", 0xE9}, {"@", '@'}, {"[", '['}};
  for (const auto& c : kCases)
    EXPECT_EQ(static_cast<uint8_t>(MakeValidationCode(c.name)[0]), c.first) << c.name;
  // So names that differ only in punctuation keep different codes.
  EXPECT_NE(Stem(MakeValidationCode("O'Brien")), Stem(MakeValidationCode("O-Brien")));
}

TEST(ValidationCodeTest, NamesAgreeingInTheirFirst35CharactersShareACode) {
  TestPlatform p;
  Config.CodeShift = 3;
  Drop.FullName = "Alexandrina Maximiliana Featherstonehaugh";
  std::string first = Stem(MakeValidationCode(Drop.FullName));
  Drop.FullName = "Alexandrina Maximiliana Featherstonehaughs-Smythe";
  EXPECT_EQ(Drop.FullName.size(), 35u);
  EXPECT_EQ(Stem(MakeValidationCode(Drop.FullName)), first);
  EXPECT_EQ(first.size(), 33u);  // 35 less the two blanks
}

TEST(ValidationCodeTest, StepsOneByOne) {
  TestPlatform p;
  EXPECT_EQ(StripSpaces("  a b  c ").str(), "abc");
  EXPECT_EQ(StripSpaces("").str(), "");
  Text255 text = "AZ1 z";
  SubstituteLetters(text);
  EXPECT_EQ(text.str(), std::string(1, kCodeAlphabet[0]) + kCodeAlphabet[25] + "1 z");
  Config.CodeShift = 2;
  text = "aaa";
  ShiftByPosition(text);
  EXPECT_EQ(text.str(), "`ab");
}

TEST(CodeMatchesTest, LastCharacterNeverCounts) {
  const struct {
    const char* code;
    const char* typed;
    bool match;
  } kCases[] = {
      {"WNAKP[LZG7", "WNAKP[LZG7", true},
      {"WNAKP[LZG7", "WNAKP[LZG0", true},
      {"WNAKP[LZG7", "WNAKP[LZGx", true},
      {"WNAKP[LZG7", "WNAKP[LZG", false},
      {"WNAKP[LZG7", "WNAKP[LZG77", false},
      {"WNAKP[LZG7", "wNAKP[LZG7", false},
      {"WNAKP[LZG7", "", false},
      {"7", "", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(CodeMatches(c.code, c.typed), c.match) << c.typed;
}

}  // namespace
}  // namespace qbr
