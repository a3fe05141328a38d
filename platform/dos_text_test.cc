/*
 * Pins down how text lines and numbers are read, mostly through readers built on short literals
 * and called in sequence, so each expectation also checks where the call before it left the
 * position. Two tables cover the number rules, one for reading from a file and one for a text on
 * its own.
 */
#include "platform/dos_text.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace qbr {
namespace {

TEST(DosTextReaderTest, LineEndsAndEndOfFile) {
  // The literal is split after \x1a because the f of "five" is a hex digit and would be taken into
  // the escape.
  DosTextReader r(
      "one\r\ntwo\rthree\nfour\x1a"
      "five\r\n");
  EXPECT_EQ(r.ReadText(255), "one");
  EXPECT_EQ(r.ReadText(255), "two");
  EXPECT_EQ(r.ReadText(255), "three");
  EXPECT_EQ(r.ReadText(255), "four");
  EXPECT_TRUE(r.AtEof());
  EXPECT_EQ(r.ReadText(255), "");  // past the Ctrl-Z: empty, no error
}

TEST(DosTextReaderTest, CapacitySkipsRestOfLine) {
  DosTextReader r("ABCDEFGHIJKLMNOPQRSTUVWXY\r\nnext\r\n");
  // The line has 25 letters; the five beyond the capacity are dropped with the line end, so the
  // next read starts at "next".
  EXPECT_EQ(r.ReadText(20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(r.ReadText(20), "next");
}

TEST(DosTextReaderTest, EmptyLineIsEmptyTextNotSkipped) {
  DosTextReader r("\r\n\r\nx");
  EXPECT_EQ(r.ReadText(5), "");
  EXPECT_EQ(r.ReadText(5), "");
  // The last line has no end of its own and is still read.
  EXPECT_EQ(r.ReadText(5), "x");
}

TEST(DosTextReaderTest, NumberLineRule) {
  const struct {
    const char* text;
    int rc;
    int16_t value;
  } kCases[] = {
      {"10 a remark\r\n", kDosOk, 10},
      {"\r\n\r\n  \t42\r\n", kDosOk, 42},  // blank lines and tabs skipped
      {"-7\r\n", kDosOk, -7},
      {"+7\r\n", kDosOk, 7},
      {"$FF\r\n", kDosOk, 255},
      {"$FFFF\r\n", kDosOk, -1},  // a hex word
      {"32767\r\n", kDosOk, 32767},
      {"-32768\r\n", kDosOk, -32768},
      {"", kDosOk, 0},  // end of file reads as 0
      {"  \r\n\x1a"
       "5",
       kDosOk, 0},  // so does a Ctrl-Z
      {"10,\r\n", kDosInvalidNumber, 0},
      {"NO\r\n", kDosInvalidNumber, 0},
      {"-\r\n", kDosInvalidNumber, 0},
      {"$\r\n", kDosInvalidNumber, 0},
      {"1e3\r\n", kDosInvalidNumber, 0},
      {"32768\r\n", kDosInvalidNumber, 0},  // beyond 16 bits
      {"99999999999999999999999999\r\n", kDosInvalidNumber, 0},
      {"\x01\x02 12", kDosOk, 12},  // control characters count as blanks
  };
  for (const auto& c : kCases) {
    DosTextReader r(c.text);
    // Starting from 99 shows that a case expecting 0 really had 0 stored. After a refusal the
    // value is not checked.
    int16_t value = 99;
    EXPECT_EQ(r.ReadNumber(&value), c.rc) << c.text;
    if (c.rc == kDosOk) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(DosTextReaderTest, OnlyFirst32CharactersOfANumberCount) {
  // 31 zeros and the 7 make exactly 32 characters, so "junk" is cut off before parsing; one zero
  // more would push out the 7.
  DosTextReader ok(std::string(31, '0') + "7" + "junk\r\n");
  int16_t value = 0;
  EXPECT_EQ(ok.ReadNumber(&value), kDosOk);
  EXPECT_EQ(value, 7);
}

TEST(DosTextReaderTest, NumberThenSkipLineTakesNextLine) {
  DosTextReader r("10 20 30\r\n40\r\n");
  int16_t a = 0, b = 0;
  ASSERT_EQ(r.ReadNumber(&a), kDosOk);
  // The first read stops before " 20 30"; without this skip the second would give 20.
  r.SkipLine();
  ASSERT_EQ(r.ReadNumber(&b), kDosOk);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 40);
}

// Out of range values are held at the limits here, where ReadNumber refuses them.
TEST(NumberTextValueTest, WholeTextMustBeANumber) {
  const struct {
    const char* text;
    int16_t value;
  } kCases[] = {
      {"60", 60},       {"  60", 60},       {"60 ", 0},  {"60 mi", 0}, {"-5", -5},
      {"", 0},          {"abc", 0},         {"$1F", 31}, {"24", 24},   {"2", 2},
      {"99999", 32767}, {"-99999", -32768}, {"0 ", 0},   {"+", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(NumberTextValue(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace qbr
