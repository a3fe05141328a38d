#include "validation/mailer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/test_platform.h"
#include "validation/testing/validation_fixture.h"

namespace qbr {
namespace {

// The letter for John Smith with the test BBS's return address, kept as a
// plain text file of 65 lines.
std::vector<std::string> FixtureLines() {
  // Found from the place of this source file, so the working directory of the test run does not
  // matter.
  std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "testdata" / "letter.txt";
  std::ifstream in(path, std::ios::binary);
  // A missing file gives no lines, and the caller's check for 65 then stops the test.
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  // getline drops the LF but would leave a CR on the line, so the text file must have plain LF
  // ends. The nine empty lines at its end count because each has an LF of its own.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fields are plain strings of any length; the cut to 47 or 80 characters happens when they
// become LetterName and LetterText at the call.
struct Inputs {
  std::string name = "John Smith";
  std::string street = "123 Main St";
  std::string city = "Springfield, Il 62701";
  std::string line1 = "Quibrel Test BBS";
  std::string line3 = "123 Main Street";
  std::string line4 = "Springfield, IL 62701";
  std::string line2 = "Attn: Sysop";
  std::string code = "Kq|pZcDw7";
};

std::string Letter(const Inputs& in) {
  return MailerLetter(in.name, in.street, in.city, in.line1, in.line3, in.line4, in.line2, in.code);
}

// WriteMailer gets a valid string for its fault even when the test does not want the text.
int Write(const Inputs& in, std::string* fault = nullptr) {
  std::string ignored;
  return WriteMailer(in.name, in.street, in.city, in.line1, in.line3, in.line4, in.line2, in.code,
                     fault != nullptr ? fault : &ignored);
}

// 255 is both the largest count a uint8_t holds and the most a Text255 can keep.
TEST(SpacesTest, CountsAndPadding) {
  EXPECT_EQ(Spaces(0).str(), "");
  EXPECT_EQ(Spaces(3).str(), "   ");
  EXPECT_EQ(Spaces(255).str(), std::string(255, ' '));
  EXPECT_EQ(PadRight("abc", 5).str(), "abc  ");
  EXPECT_EQ(PadRight("abc", 3).str(), "abc");
  EXPECT_EQ(PadRight("abcdef", 3).str(), "abcdef");  // never cut
  EXPECT_EQ(PadRight("", 0).str(), "");
  EXPECT_EQ(PadRight("", 255).str(), std::string(255, ' '));
}

TEST(MailerLetterTest, MatchesTheFixtureLineByLine) {
  std::vector<std::string> expected = FixtureLines();
  // The loop below indexes both vectors up to 64, so both sizes are asserted before it.
  ASSERT_EQ(expected.size(), 65u);
  std::string letter = Letter(Inputs());
  std::vector<std::string> lines = CrLfLines(letter);
  ASSERT_EQ(lines.size(), 65u);
  for (size_t i = 0; i < 65; ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
  // Every line, the last included, ends with CR LF and holds no lone CR or LF.
  EXPECT_EQ(letter.substr(letter.size() - 2), "\r\n");
  // 65 of each, along with 65 lines, leaves no room for a stray CR or LF inside a line.
  size_t crs = 0, lfs = 0;
  for (char c : letter) crs += c == '\r', lfs += c == '\n';
  EXPECT_EQ(crs, 65u);
  EXPECT_EQ(lfs, 65u);
}

// Where on line `n` (from 1) the text starts, in columns from 1.
size_t ColumnOf(const std::string& letter, int n, const std::string& text) {
  // 0 stands for "not found", which no real column can be. The stamp box after 30 + 42 characters
  // is at index 72, so column 73.
  size_t at = CrLfLines(letter)[static_cast<size_t>(n - 1)].find(text);
  return at == std::string::npos ? 0 : at + 1;
}

TEST(MailerLetterTest, ReturnAddressWidths) {
  const struct {
    const char* what;
    size_t line1, line2;  // lengths of ReturnAddress lines 1 and 2
    size_t put_column, stamp_column;
  } kCases[] = {
      {"exactly the widths", 30, 20, 73, 73},
      {"one blank (an unset line)", 1, 1, 73, 73},
      {"empty", 0, 0, 73, 73},
      {"a 35-character line 1", 35, 20, 78, 73},
      {"a 24-character line 2", 30, 24, 73, 77},
  };
  for (const auto& c : kCases) {
    Inputs in;
    in.line1 = std::string(c.line1, 'a');
    in.line2 = std::string(c.line2, 'b');
    std::string letter = Letter(in);
    EXPECT_EQ(ColumnOf(letter, 7, "| Put  |"), c.put_column) << c.what;
    EXPECT_EQ(ColumnOf(letter, 8, "|Stamp |"), c.stamp_column) << c.what;
    EXPECT_EQ(ColumnOf(letter, 9, "| Here |"), 73u) << c.what;
    EXPECT_EQ(ColumnOf(letter, 10, "|______|"), 73u) << c.what;
    EXPECT_EQ(CrLfLines(letter)[6].substr(0, c.line1), in.line1) << c.what;
  }
}

// The street is one character over its limit and the city exactly at it, so both sides of the
// bound are tried.
TEST(MailerLetterTest, InputsAreCutTo80AndTheNameToTheWindow) {
  Inputs in;
  in.name = std::string(90, 'n');
  in.street = std::string(81, 's');
  in.city = std::string(80, 'c');
  in.line1 = std::string(100, '1');
  in.code = std::string(85, 'k');
  std::vector<std::string> lines = CrLfLines(Letter(in));
  ASSERT_EQ(lines.size(), 65u);
  // The name ends at column 80, inside the envelope's window.
  EXPECT_EQ(lines[16], std::string(33, ' ') + std::string(47, 'n'));
  EXPECT_EQ(lines[17], std::string(33, ' ') + std::string(80, 's'));
  EXPECT_EQ(lines[18], std::string(33, ' ') + std::string(80, 'c'));
  EXPECT_EQ(lines[6], std::string(80, '1') + std::string(42, ' ') + "| Put  |");
  EXPECT_EQ(lines[45], std::string(34, ' ') + std::string(80, 'k'));
}

// An empty text still takes its line, blanks included, so the lines below it do not move up.
TEST(MailerLetterTest, EmptyInputsKeepTheirIndents) {
  Inputs in;
  in.name = in.street = in.city = in.code = "";
  std::vector<std::string> lines = CrLfLines(Letter(in));
  EXPECT_EQ(lines[16], std::string(33, ' '));
  EXPECT_EQ(lines[17], std::string(33, ' '));
  EXPECT_EQ(lines[18], std::string(33, ' '));
  EXPECT_EQ(lines[45], std::string(34, ' '));
}

// Neither case nor control characters are changed on the way into the letter; there is no caret
// notation as in the log.
TEST(MailerLetterTest, TextsArePrintedAsPassed) {
  Inputs in;
  in.name = "jOHN smith";
  in.code = "aB\x01\xff";
  std::vector<std::string> lines = CrLfLines(Letter(in));
  EXPECT_EQ(lines[16], std::string(33, ' ') + "jOHN smith");
  EXPECT_EQ(lines[45], std::string(34, ' ') + "aB\x01\xff");
}

TEST(WriteMailerTest, CreatesThenAppends) {
  TestPlatform p;
  EXPECT_EQ(Write(Inputs()), kDosOk);
  ASSERT_TRUE(p.HasFile("QBRLTRS.TXT"));
  std::string one = Letter(Inputs());
  EXPECT_EQ(p.FileData("QBRLTRS.TXT"), one);
  std::string nine_empty;
  for (int i = 0; i < 9; ++i) nine_empty += "\r\n";
  EXPECT_TRUE(one.ends_with("Thank you for using QBR!\r\n" + nine_empty));
  Inputs second;
  second.name = "Mary Jones";
  EXPECT_EQ(Write(second), kDosOk);
  // The second letter follows the first directly: 9 empty lines, then 4.
  EXPECT_EQ(p.FileData("QBRLTRS.TXT"), one + Letter(second));
  std::vector<std::string> lines = CrLfLines(p.FileData("QBRLTRS.TXT"));
  ASSERT_EQ(lines.size(), 130u);
  // A letter's nine closing empty lines are at index 56 to 64 and the next one's four opening
  // lines at 65 to 68, so the first text of the second letter is at 69.
  for (size_t i = 56; i < 69; ++i) EXPECT_EQ(lines[i], "") << i;
  EXPECT_NE(lines[69], "");
}

TEST(WriteMailerTest, CutsAtCtrlZInTheLast128Bytes) {
  // The cut is at the first mark found, so the second mark and the tail go too. In the third case
  // the text is 202 bytes long and its last 128 begin at offset 74; the mark at offset 1 lies
  // before them and stays.
  const struct {
    std::string before, kept;
  } kCases[] = {
      {"old letter\r\n\x1a", "old letter\r\n"},
      {"old\r\n\x1a\x1a tail", "old\r\n"},
      {"a\x1a" + std::string(200, 'b'), "a\x1a" + std::string(200, 'b')},
      {"no mark\r\n", "no mark\r\n"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile("qbrltrs.txt", c.before);  // found under its lower-case name too
    EXPECT_EQ(Write(Inputs()), kDosOk);
    EXPECT_EQ(p.FileData("qbrltrs.txt"), c.kept + Letter(Inputs()));
    // The letter goes into the file that is there, with no second one beside it in capitals.
    EXPECT_FALSE(p.HasFile("QBRLTRS.TXT"));
  }
}

TEST(WriteMailerTest, FailuresLeaveNoPartOfTheLetter) {
  TestPlatform p;
  p.PutFile("QBRLTRS.TXT", "earlier letters\r\n");
  // Less than one letter needs: its 65 line ends alone take 130 bytes.
  p.disk_free = 100;
  // Returned, for the caller to log that no letter was written.
  EXPECT_EQ(Write(Inputs()), 101);
  EXPECT_EQ(p.FileData("QBRLTRS.TXT"), "earlier letters\r\n");
  // WriteMailer shows the caller nothing itself.
  EXPECT_EQ(p.screen, "");

  // A platform made later takes over from the ones before it, so the writes below meet this one's
  // files.
  TestPlatform q;
  q.files["QBRLTRS.TXT"].directory = true;
  EXPECT_EQ(Write(Inputs()), 5);

  TestPlatform r;
  r.PutFile("QBRLTRS.TXT", "x");
  r.files["QBRLTRS.TXT"].read_only = true;
  EXPECT_EQ(Write(Inputs()), 5);
  EXPECT_EQ(r.FileData("QBRLTRS.TXT"), "x");

  // Never written through a link another could have put in its place.
  TestPlatform s;
  s.PutFile("QBRLTRS.TXT", "x");
  s.files["QBRLTRS.TXT"].link = true;
  std::string fault;
  // The error number is the same 5 as for a directory or a read-only file; the fault text is what
  // tells a link apart.
  EXPECT_EQ(Write(Inputs(), &fault), 5);
  EXPECT_EQ(fault, "is a symbolic link");
  EXPECT_EQ(s.FileData("QBRLTRS.TXT"), "x");
}

}  // namespace
}  // namespace qbr
