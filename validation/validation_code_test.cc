/*
 * Pins down three ways of turning a caller into a validation code: keyed letters from a whole
 * account, keyed letters from the name alone, and an unkeyed stem made by substituting letters and
 * shifting them by position. Fixed vectors hold each derivation to exact output, and the other
 * tests vary one input at a time to show what counts and what is ignored. A code as typed is the
 * derived letters plus one trailing character, which the match functions require but do not
 * compare. Tests that use Config, Drop or MakeValidationCode create a TestPlatform first; the
 * purely computed ones need none.
 */
#include "validation/validation_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/random.h"
#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

// Besides the declared range this demands a visible ASCII character, so widening the constants to
// take in the blank, DEL or a high byte would fail here. A high byte fails whether char is signed
// (it is negative) or unsigned (it is above 126).
bool IsTrailing(char c) {
  return c >= kTrailingFirst && c <= kTrailingLast && c > ' ' && c < 127;
}

// Key 01 02 ... 20, and a key of 32 bytes A5.
void CountingKey(CodeKey* key) {
  // Every byte differs, so a key read in the wrong order or cut short changes the letters; the
  // constant A5 key could not show a wrong order.
  for (size_t i = 0; i < kCodeKeySize; ++i) key->bytes[i] = static_cast<uint8_t>(i + 1);
}
void A5Key(CodeKey* key) {
  std::memset(key->bytes, 0xA5, kCodeKeySize);
}

// These strings are a contract: if one has to change, codes derived earlier no longer equal those
// derived now. The row with three empty texts shows that an empty account still yields ten
// letters.
TEST(AccountCodeTest, FixedVectors) {
  // Worked out apart from the door: HMAC-SHA256 of the kind and the
  // length-prefixed texts, its first 8 bytes big-endian in base 24, lowest
  // digit first, over ABCDEFGHJKLMNPQRSTUVWXYZ.
  const struct {
    void (*key)(CodeKey*);
    AccountName account;
    const char* letters;
  } kCases[] = {
      {CountingKey, {false, "", "", "John Smith"}, "KLQBPWTPMD"},
      {CountingKey, {true, "2", "JDOE", "Jane Doe"}, "XRNFSTPQBV"},
      {CountingKey, {true, "2", "TEST CALLER", "Jane Q Doe"}, "RVHXWZWSFR"},
      {A5Key, {true, "", "", ""}, "ZVLSPWZEWK"},
      {A5Key, {false, "", "", "Jos\xe9 M\xfcller"}, "UPDRRNSLEN"},
  };
  for (const auto& c : kCases) {
    CodeKey key;
    c.key(&key);
    EXPECT_EQ(AccountCodeLetters(c.account, key).str(), c.letters) << c.account.RealName;
  }
}

// Each row changes one thing about the same account. The user number is compared as text, so 02 is
// not 2. Without the length prefixes, "2J" + "DOE" and "2" + "JDOE" would both feed 2JDOE to the
// hash and share a code.
TEST(AccountCodeTest, WhatTellsAccountsApart) {
  CodeKey key;
  CountingKey(&key);
  const AccountName jane{true, "2", "JDOE", "Jane Doe"};
  const std::string letters = AccountCodeLetters(jane, key).str();
  const struct {
    const char* what;
    AccountName account;
    bool same;
  } kCases[] = {
      {"case and blank runs", {true, " 2", "jdoe ", "  JANE   DOE "}, true},
      {"another user number", {true, "3", "JDOE", "Jane Doe"}, false},
      {"user number 02", {true, "02", "JDOE", "Jane Doe"}, false},
      {"another alias", {true, "2", "JDOE2", "Jane Doe"}, false},
      {"the blank moved", {true, "2", "JDOE", "Ja Nedoe"}, false},
      {"the blank taken out", {true, "2", "JDOE", "JaneDoe"}, false},
      {"a longer name", {true, "2", "JDOE", "Jane Doe-Smith"}, false},
      {"texts run together otherwise", {true, "2J", "DOE", "Jane Doe"}, false},
      {"the same name from a DORINFO file", {false, "", "", "Jane Doe"}, false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(AccountCodeLetters(c.account, key).str() == letters, c.same) << c.what;
  // Names past any old cut still count to their end.
  const std::string stem = "Mary Elizabeth Worthington-Smyth";
  EXPECT_NE(AccountCodeLetters({false, "", "", stem + "e"}, key).str(),
            AccountCodeLetters({false, "", "", stem}, key).str());
}

// Blanks at the ends go, a run inside shrinks to one, and letters become capitals. Unlike
// CodeName, it keeps the single blank, which is why "Jane Doe" and "JaneDoe" are different
// accounts.
TEST(AccountCodeTest, AccountText) {
  EXPECT_EQ(AccountText("  jane   q  doe "), "JANE Q DOE");
  EXPECT_EQ(AccountText("O'Brien-Smith jr."), "O'BRIEN-SMITH JR.");
  EXPECT_EQ(AccountText("   "), "");
  EXPECT_EQ(AccountText("a\tb"), "A\tB");  // only the blank is a blank
}

TEST(KeyedCodeTest, FixedVectors) {
  // The older derivation, from the name alone: HMAC-SHA256 of the
  // upper-cased name without blanks, as above.
  const struct {
    void (*key)(CodeKey*);
    std::string name;
    const char* letters;
  } kCases[] = {
      {CountingKey, "John Smith", "XJREHADJGT"},
      {CountingKey, "Mary Jones", "TTQQNYESLE"},
      {CountingKey, "O'Brien-Smith Jr.", "RTJRUJMBXD"},
      {CountingKey, "Jos\xe9 M\xfcller", "QPACDZPJQM"},
      {CountingKey, "X", "ZZBTGVRWSZ"},
      {A5Key, "John Smith", "SQHFWWWCBT"},
      {A5Key, "Mary Jones", "MQPPZUHUYB"},
      {A5Key, "Jos\xe9 M\xfcller", "JCSBCRNJGL"},
  };
  for (const auto& c : kCases) {
    CodeKey key;
    c.key(&key);
    EXPECT_EQ(NameCodeLetters(c.name, key).str(), c.letters) << c.name;
  }
}

TEST(KeyedCodeTest, TenLettersOfTheAlphabetThenTheTrailingCharacter) {
  TestPlatform p;
  std::set<char> alphabet(kKeyedAlphabet, kKeyedAlphabet + kKeyedAlphabetSize);
  EXPECT_EQ(alphabet.size(), 24u);
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(alphabet.count(c), c == 'I' || c == 'O' ? 0u : 1u);

  CodeKey key;
  CountingKey(&key);
  std::set<char> seen;
  // Names of every length up to the full 35, and odd bytes: always 11.
  std::string name;
  for (int i = 0; i < 300; ++i) {
    // Builds 1 + i % 35 copies of a small letter and then the byte i, so i = 40 gives six times
    // 'o' and a '('. Lengths run from 2 to 36, and from i = 256 on the last byte starts again at
    // 0.
    name = std::string(1 + i % 35, static_cast<char>('a' + i % 26)) + static_cast<char>(i);
    Text255 code = MakeValidationCode({false, "", "", name}, key);
    ASSERT_EQ(code.size(), kKeyedLetters + 1) << i;
    for (size_t k = 0; k < kKeyedLetters; ++k) {
      EXPECT_EQ(alphabet.count(code[k]), 1u) << i;
      seen.insert(code[k]);
    }
    EXPECT_TRUE(IsTrailing(code[kKeyedLetters])) << i;
  }
  // The first ten characters do not depend on the random generator, so this outcome is the same on
  // every run.
  EXPECT_EQ(seen, alphabet);  // every letter is used
}

TEST(KeyedCodeTest, NameAsNormalisedKeyAndTrailingCharacter) {
  TestPlatform p;
  CodeKey key, other;
  CountingKey(&key);
  A5Key(&other);
  std::string letters = NameCodeLetters("John Smith", key).str();
  // Here blanks vanish altogether, even inside a word, so all four spellings reduce to JOHNSMITH.
  for (const char* name : {"JOHN SMITH", "john smith", "  Jo hn   Smi th ", "JohnSmith"})
    EXPECT_EQ(NameCodeLetters(name, key).str(), letters) << name;
  EXPECT_NE(NameCodeLetters("John Smyth", key).str(), letters);
  EXPECT_NE(NameCodeLetters("John Smith", other).str(), letters);
  // Only the trailing character is random.
  SeedRandom(99);
  const AccountName john{false, "", "", "John Smith"};
  const std::string account_letters = AccountCodeLetters(john, key).str();
  std::set<char> trailing;
  for (int i = 0; i < 200; ++i) {
    Text255 code = MakeValidationCode(john, key);
    EXPECT_EQ(code.str().substr(0, kKeyedLetters), account_letters);
    trailing.insert(code[kKeyedLetters]);
  }
  EXPECT_EQ(trailing.size(), static_cast<size_t>(kTrailingLast - kTrailingFirst + 1));
}

// The typed text must be exactly one character longer than the letters: 11 for 10. That last
// character may be anything, even a blank, but it must be there.
TEST(KeyedCodeTest, MatchesIgnoringCaseAndTheLastCharacter) {
  const Text255 letters = "XJREHADJGT";
  const struct {
    const char* typed;
    bool match;
  } kCases[] = {
      {"XJREHADJGT4", true},   {"XJREHADJGT~", true},  {"xjrehadjgt4", true}, {"xJrEhAdJgT ", true},
      {"XJREHADJGT", false},  // the last character left out
      {"XJREHADJGT44", false}, {"XJREHADJGU4", false}, {"", false},           {"XJREHADJG", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(KeyedCodeMatches(letters, c.typed), c.match) << c.typed;
}

TEST(NameCanHaveCodeTest, BlankNamesHaveNone) {
  EXPECT_FALSE(NameCanHaveCode(""));
  EXPECT_FALSE(NameCanHaveCode(" "));
  EXPECT_FALSE(NameCanHaveCode("     "));
  EXPECT_TRUE(NameCanHaveCode(" x "));
  EXPECT_TRUE(NameCanHaveCode("\t"));  // only the blank is no character
  EXPECT_EQ(CodeName("  Jo hn s "), "JOHNS");
}

// The old derivation, kept for letters already mailed.

TEST(CodeAlphabetTest, IsAPermutationOfTheCapitals) {
  // The range stops before the terminating NUL, which is the 27th byte counted by sizeof. 26
  // different characters with A as the lowest and Z as the highest can only be the capitals.
  std::set<char> letters(kCodeAlphabet, kCodeAlphabet + 26);
  EXPECT_EQ(sizeof(kCodeAlphabet), 27u);
  EXPECT_EQ(letters.size(), 26u);
  EXPECT_EQ(*letters.begin(), 'A');
  EXPECT_EQ(*letters.rbegin(), 'Z');
}

TEST(LegacyCodeTest, KnownName) {
  TestPlatform p;
  // The shift is written through Config and handed over from ThisCall.Config; the expected stem
  // holds only if both reach the same setting. The sixth letter shows a sum leaving the alphabet:
  // X is 88, and 88 + 6 - 3 = 91 is '['.
  Config.CodeShift = 3;
  // J O H N S M I T H substituted to Y O A J N X H U A, then + position - 3.
  EXPECT_EQ(LegacyCodeStem("John Smith", ThisCall.Config.CodeShift).str(), "WNAKP[LZG");
}

TEST(LegacyCodeTest, OneCharacterPerNonBlank) {
  // No shift is set, because it changes the values of the characters and not their number.
  TestPlatform p;
  const struct {
    const char* name;
    size_t size;
  } kCases[] = {{"John Smith", 9}, {" ", 0}, {"A  B  C", 3}, {"O'Brien-Smith Jr.", 16}};
  for (const auto& c : kCases)
    EXPECT_EQ(LegacyCodeStem(c.name, ThisCall.Config.CodeShift).size(), c.size) << c.name;
}

TEST(LegacyCodeTest, BlanksAndCaseDoNotCount) {
  TestPlatform p;
  Config.CodeShift = 3;
  std::string stem = LegacyCodeStem("ABCDEF", ThisCall.Config.CodeShift).str();
  for (const char* name : {"Ab Cd Ef", "Abcd Ef", "abcdef", "  aBc   DeF  ", "ABCDEF"})
    EXPECT_EQ(LegacyCodeStem(name, ThisCall.Config.CodeShift).str(), stem) << name;
  // Only the sixth letter differs, so the stems part at their last character.
  EXPECT_NE(LegacyCodeStem("Abcd Eg", ThisCall.Config.CodeShift).str(), stem);
}

TEST(LegacyCodeTest, ShiftByPosition) {
  TestPlatform p;
  // Both helpers go through uint8_t, since a plain char may be signed and 222 would then compare
  // as -34. Positions count from 1, as in the derivation, hence the i - 1 in the second.
  auto sub = [](char letter) { return static_cast<uint8_t>(kCodeAlphabet[letter - 'A']); };
  auto at = [](const Text255& code, size_t i) { return static_cast<uint8_t>(code[i - 1]); };

  Config.CodeShift = 0;  // position i adds i
  Text255 code = LegacyCodeStem("Quibrel", ThisCall.Config.CodeShift);
  for (size_t i = 1; i <= 7; ++i) EXPECT_EQ(at(code, i), sub("QUIBREL"[i - 1]) + i);

  Config.CodeShift = 1;  // position 1 holds the substitute itself
  EXPECT_EQ(at(LegacyCodeStem("Quibrel", ThisCall.Config.CodeShift), 1), sub('Q'));

  // The letter whose substitute is A, B, Z ...
  auto letter_for = [](char substitute) {
    for (char c = 'A'; c <= 'Z'; ++c)
      if (kCodeAlphabet[c - 'A'] == substitute) return c;
    return '?';
  };
  Config.CodeShift = 100;  // 65 + 1 - 100 wraps to 222
  EXPECT_EQ(at(LegacyCodeStem(std::string(1, letter_for('A')), ThisCall.Config.CodeShift), 1), 222);

  Config.CodeShift = -10;  // 90 + 30 + 10 = 130
  // 29 letters of padding put the one that matters at position 30. A negative shift adds, and the
  // sum passes 127 without being cut to seven bits.
  std::string name = std::string(29, 'A') + letter_for('Z');
  EXPECT_EQ(at(LegacyCodeStem(name, ThisCall.Config.CodeShift), 30), 130);

  // Adding 256 to -234 gives 22.
  Config.CodeShift = 300;  // a sum far below zero wraps too: 65 + 1 - 300 = -234
  EXPECT_EQ(at(LegacyCodeStem(std::string(1, letter_for('A')), ThisCall.Config.CodeShift), 1), 22);
}

TEST(LegacyCodeTest, OtherCharactersKeepTheirOwnCodes) {
  TestPlatform p;
  // '@' and '[' are the neighbours of A and Z, so a range test that is off by one would show here.
  // Byte E9 also stays as it is: capitals are made of ASCII letters only.
  Config.CodeShift = 1;  // position 1: the substituted character itself
  const struct {
    std::string name;
    uint8_t first;
  } kCases[] = {{"1", '1'}, {"'", '\''}, {"-", '-'}, {"\xe9", 0xE9}, {"@", '@'}, {"[", '['}};
  for (const auto& c : kCases)
    EXPECT_EQ(static_cast<uint8_t>(LegacyCodeStem(c.name, ThisCall.Config.CodeShift)[0]), c.first)
        << c.name;
  // So names that differ only in punctuation keep different codes.
  EXPECT_NE(LegacyCodeStem("O'Brien", ThisCall.Config.CodeShift).str(),
            LegacyCodeStem("O-Brien", ThisCall.Config.CodeShift).str());
}

TEST(LegacyCodeTest, NamesAgreeingInTheirFirst35CharactersShareACode) {
  TestPlatform p;
  Config.CodeShift = 3;
  CodeKey key;
  CountingKey(&key);
  // The cut happens when the field is assigned. Both names become "Alexandrina Maximiliana
  // Featherston", so either derivation sees the same text.
  Drop.FullName = "Alexandrina Maximiliana Featherstonehaugh";
  std::string first = LegacyCodeStem(Drop.FullName, ThisCall.Config.CodeShift).str();
  std::string keyed = NameCodeLetters(Drop.FullName, key).str();
  Drop.FullName = "Alexandrina Maximiliana Featherstonehaughs-Smythe";
  EXPECT_EQ(Drop.FullName.size(), 35u);
  EXPECT_EQ(LegacyCodeStem(Drop.FullName, ThisCall.Config.CodeShift).str(), first);
  EXPECT_EQ(NameCodeLetters(Drop.FullName, key).str(), keyed);
  EXPECT_EQ(keyed, "ZDKEDQRZXX");
  EXPECT_EQ(first.size(), 33u);  // 35 less the two blanks
}

TEST(LegacyCodeTest, StepsOneByOne) {
  TestPlatform p;
  EXPECT_EQ(StripSpaces("  a b  c ").str(), "abc");
  EXPECT_EQ(StripSpaces("").str(), "");
  // SubstituteLetters works in place and touches capitals only: the small z stays. Upper-casing
  // therefore has to come before it, and stripping before the shift, because a blank left in would
  // use up a position.
  Text255 text = "AZ1 z";
  SubstituteLetters(text);
  EXPECT_EQ(text.str(), std::string(1, kCodeAlphabet[0]) + kCodeAlphabet[25] + "1 z");
  Config.CodeShift = 2;
  // Small a is 97, so positions 1 to 3 with a shift of 2 give 96, 97 and 98.
  text = "aaa";
  ShiftByPosition(text, ThisCall.Config.CodeShift);
  EXPECT_EQ(text.str(), "`ab");
}

// Case has to count because a shifted sum can itself be a small letter: Z at position 7 with shift
// 0 is 97, an 'a'. Folding case would make different stems equal.
TEST(LegacyCodeMatchesTest, LastCharacterNeverCountsAndCaseDoes) {
  const struct {
    const char* stem;
    const char* typed;
    bool match;
  } kCases[] = {
      {"WNAKP[LZG", "WNAKP[LZG7", true},  {"WNAKP[LZG", "WNAKP[LZGx", true},
      {"WNAKP[LZG", "WNAKP[LZG", false},  {"WNAKP[LZG", "WNAKP[LZG77", false},
      {"WNAKP[LZG", "wNAKP[LZG7", false}, {"WNAKP[LZG", "", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(LegacyCodeMatches(c.stem, c.typed), c.match) << c.typed;
}

}  // namespace
}  // namespace qbr
