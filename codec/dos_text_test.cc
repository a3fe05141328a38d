#include "codec/dos_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace qbr {
namespace {

TEST(DosTextReaderTest, LineEndsAndEndOfFile) {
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
  EXPECT_EQ(r.ReadText(20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(r.ReadText(20), "next");
}

TEST(DosTextReaderTest, EmptyLineIsEmptyTextNotSkipped) {
  DosTextReader r("\r\n\r\nx");
  EXPECT_EQ(r.ReadText(5), "");
  EXPECT_EQ(r.ReadText(5), "");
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
    int16_t value = 99;
    EXPECT_EQ(r.ReadNumber(&value), c.rc) << c.text;
    if (c.rc == kDosOk) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(DosTextReaderTest, OnlyFirst32CharactersOfANumberCount) {
  DosTextReader ok(std::string(31, '0') + "7" + "junk\r\n");
  int16_t value = 0;
  EXPECT_EQ(ok.ReadNumber(&value), kDosOk);
  EXPECT_EQ(value, 7);
}

TEST(DosTextReaderTest, NumberThenSkipLineTakesNextLine) {
  DosTextReader r("10 20 30\r\n40\r\n");
  int16_t a = 0, b = 0;
  ASSERT_EQ(r.ReadNumber(&a), kDosOk);
  r.SkipLine();
  ASSERT_EQ(r.ReadNumber(&b), kDosOk);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 40);
}

// Runs a script of reads: "T<n>" ReadText(n), "N" ReadNumber, "S" SkipLine,
// "E" AtEof; gives what each read returned.
std::string Trace(DosTextReader& r, const std::string& script) {
  std::string trace;
  for (size_t i = 0; i < script.size(); ++i) {
    switch (script[i]) {
      case 'T': {
        size_t n = 0;
        while (i + 1 < script.size() && script[i + 1] >= '0' && script[i + 1] <= '9')
          n = n * 10 + static_cast<size_t>(script[++i] - '0');
        trace += "[" + r.ReadText(n) + "]";
        break;
      }
      case 'N': {
        int16_t value = 99;
        int rc = r.ReadNumber(&value);
        trace += "<" + std::to_string(rc) + ":" + std::to_string(value) + ">";
        break;
      }
      case 'S':
        r.SkipLine();
        break;
      case 'E':
        trace += r.AtEof() ? "E" : "-";
        break;
    }
  }
  return trace;
}

// A source that gives `text` at most `limit` bytes a call (0: all at once)
// and counts in *given the bytes it gave.
DosTextReader::Source ChunksOf(std::string text, size_t limit, int64_t* given) {
  return [text = std::move(text), limit, given, at = size_t{0}]() mutable {
    size_t n = std::min(limit == 0 ? text.size() : limit, text.size() - at);
    *given += static_cast<int64_t>(n);
    at += n;
    return text.substr(at - n, n);
  };
}

// Text pulled from a source a few bytes at a time reads exactly as the same
// text in memory, wherever the chunks happen to end.
TEST(DosTextReaderTest, FileInChunksReadsAsTextInMemory) {
  const std::string long_line(300, 'L');
  const struct {
    std::string text;
    std::string script;
  } kCases[] = {
      {"one\r\ntwo\rthree\nfour\x1a"
       "five\r\n",
       "T255ET255T255T255ET255E"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY\r\nnext\r\n", "T20T20T20E"},
      {"\r\n\r\nx", "T5ET5T5ET5"},
      {"10 a remark\r\n\r\n  \t42\r\n-7 $FF\r\n", "NSNNENSNE"},
      {"10 20 30\r\n40\r\n", "NSNE"},
      {std::string(31, '0') + "7" + "junk 5\r\n6", "NNNSNE"},
      {"1\r\n2\r\n3\r\n4\r\nA1\r\n" + long_line + "\r\nsecond\r", "NSNSNSNST2ET255ET255ET255E"},
      {"10,\r\n20\r\n", "NSNE"},
      {"  \r\n\x1a"
       "5",
       "NENE"},
      {"\r\r\n\n\r", "SSET1ET1E"},
      {"", "ET9NSE"},
      {"x\x1a\r\n", "SET1"},
  };
  for (const auto& c : kCases) {
    DosTextReader memory(c.text);
    std::string expected = Trace(memory, c.script);
    for (size_t limit : {1, 2, 3, 5, 64}) {
      int64_t given = 0;
      DosTextReader file = DosTextReader::Pulling(ChunksOf(c.text, limit, &given));
      EXPECT_EQ(Trace(file, c.script), expected) << c.script << " in chunks of " << limit;
    }
  }
}

TEST(DosTextReaderTest, SourceIsReadOnlyAsFarAsTheReadsGo) {
  constexpr size_t kChunk = 65536;
  std::string text = "10\r\n20 x\r\n" + std::string(1 << 20, 'x') + "\r\nend";
  int64_t given = 0;
  DosTextReader file = DosTextReader::Pulling(ChunksOf(text, kChunk, &given));
  EXPECT_EQ(Trace(file, "NSNS"), "<0:10><0:20>");
  // The rest of the last line asked for is never read.
  EXPECT_EQ(given, static_cast<int64_t>(kChunk));
  // A long line is passed over a chunk at a time.
  EXPECT_EQ(Trace(file, "T3T255E"), "[xxx][end]E");
  EXPECT_EQ(given, static_cast<int64_t>(text.size()));
}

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
