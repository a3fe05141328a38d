/*
 * Runs the title and help screens against a fake platform and compares the bytes sent to the
 * caller, and for most screens also those shown locally. The plain form is pinned first, by line
 * count, widths and text. The ANSI form is then checked largely against plain output captured in
 * the same test, so the captured bytes are cleared before the second call. Because cursor moves
 * stand in for blanks there, helpers turn the ANSI bytes back into visible text: one expands
 * forward moves within a line, the other replays the whole title on a small screen model.
 */
#include "door/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

// The caller's bytes cut at CR LF; a last line without a line end is kept.
std::vector<std::string> Lines(const std::string& bytes) {
  // Two line ends in a row give an empty string, while one at the very end adds nothing: "a\r\n"
  // gives just "a", so a count of lines does not show whether the last one was ended.
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = bytes.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(bytes.substr(from, at - from));
  if (from < bytes.size()) lines.push_back(bytes.substr(from));
  return lines;
}

// Each ESC [ n C replaced by n blanks.
std::string ExpandCursorForward(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    // The sequence counts as a forward move only if digits alone stand between the bracket and the
    // next C. In a colour such as ESC[36m the first non-digit is the m, so it is copied byte by
    // byte even when a C follows later in the text. The move must carry a number, since std::stoul
    // throws on an empty string.
    size_t end = line.find('C', i);
    if (line[i] == '\x1b' && end != std::string::npos && line.compare(i, 2, "\x1b[") == 0 &&
        line.find_first_not_of("0123456789", i + 2) == end) {
      out.append(std::stoul(line.substr(i + 2, end - i - 2)), ' ');
      i = end;
    } else {
      out += line[i];
    }
  }
  return out;
}

// Just enough of an ANSI terminal to see where the title's characters land:
// cursor rows and forward moves, save and restore, clear; colours ignored.
struct AnsiScreen {
  std::vector<std::string> rows = std::vector<std::string>(25, std::string(80, ' '));
  size_t row = 0, col = 0, saved_row = 0, saved_col = 0;
  size_t banner_blanks_written = 0;  // on rows 1 to 8

  // Returns void because the fatal ASSERT macros can only be used in a function that does. Such a
  // failure leaves Feed alone; the calling test goes on with a half-drawn screen.
  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\x1b') {
        // The search passes over the bracket, digits and semicolons, so it stops at the letter
        // that names the command; args then starts two bytes on, after ESC and the bracket.
        size_t end = bytes.find_first_not_of("[0123456789;", i + 1);
        ASSERT_NE(end, std::string::npos);
        std::string args = bytes.substr(i + 2, end - i - 2);
        // Zero stands for no single number: either none was given or there were several, as in a
        // colour list. Each command below decides what that means for it.
        size_t n = args.empty() || args.find(';') != std::string::npos ? 0 : std::stoul(args);
        switch (bytes[end]) {
          case 'H':
            ASSERT_TRUE(args.empty() || args.find(';') == std::string::npos) << args;
            // Rows count from 1 in the sequence and from 0 here: ESC[10H selects index 9, and a
            // bare ESC[H selects index 0. A row and column pair is refused by the assertion above.
            row = n == 0 ? 0 : n - 1;
            col = 0;
            break;
          case 'C':
            ASSERT_GT(n, 0u) << "ESC[0C moves one column on most terminals";
            col += n;
            break;
          case 's':
            saved_row = row, saved_col = col;
            break;
          case 'u':
            row = saved_row, col = saved_col;
            break;
          case 'J':
            // Clears all rows whatever the argument is, and leaves the cursor where it was.
            for (std::string& r : rows) r.assign(80, ' ');
            break;
          case 'm':
            break;
          default:
            FAIL() << "unexpected sequence " << bytes.substr(i + 1, end - i);
        }
        i = end;
      } else if (c == '\r') {
        col = 0;
      } else if (c == '\n') {
        ++row;
      } else {
        ASSERT_LT(row, rows.size());
        // There is no wrapping in this model: after the 80th character col is 80, and another one
        // before a carriage return or cursor move fails the test.
        ASSERT_LT(col, 80u);
        if (c == ' ' && row < 8) ++banner_blanks_written;
        rows[row][col++] = c;
      }
    }
  }

  // Takes a row number counted from 1, as the sequences do. On a blank row the search gives npos,
  // which wraps to 0 when 1 is added, so the result is an empty string.
  std::string Row(size_t n) const {
    const std::string& r = rows[n - 1];
    return r.substr(0, r.find_last_not_of(' ') + 1);
  }
};

class ScreensTest : public ::testing::Test {
 protected:
  // The body runs after the fake member is built, so the port number is set with the test platform
  // already in place.
  ScreensTest() { Drop.PortNumber = 1; }
  TestPlatform fake;
};

// Odd room is rounded down: 13 characters leave 67 columns, so 33 blanks go in front, and 79 leave
// one, so none do. Text over 80 is cut before the blanks are counted, hence the lost z.
TEST(CenterTextTest, LeadingBlanksHalfTheRoomLeft) {
  const struct {
    size_t length;
    size_t blanks;
  } kCases[] = {
      {13, 33}, {0, 40}, {1, 39}, {16, 32}, {78, 1}, {79, 0}, {80, 0},
  };
  for (const auto& c : kCases) {
    std::string text(c.length, 'x');
    EXPECT_EQ(CenterText(text), std::string(c.blanks, ' ') + text) << c.length;
  }
  EXPECT_EQ(CenterText(std::string(81, 'y') + "z"), std::string(80, 'y'));
}

// Eight banner lines, then version and credits between lines of a single blank, make 14. The
// banner slants: the first line is indented by 8 and the eighth by 1, yet each is 77 characters
// wide, so trailing blanks count.
TEST_F(ScreensTest, PlainTitleFrame) {
  ShowTitle(ThisCall.Drop);
  std::vector<std::string> lines = Lines(fake.sent);
  ASSERT_EQ(lines.size(), 14u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(lines[i].size(), 77u) << i;
    EXPECT_EQ(lines[i].find_first_not_of(' '), 8 - i) << i;
  }
  // The last banner line ends the big letters and spells the rest.
  EXPECT_NE(lines[7].find("R E L"), std::string::npos);
  EXPECT_EQ(lines[8], " ");
  // The door's own version, as --version gives it.
  EXPECT_EQ(lines[9], CenterText("\\/ersion " QBR_VERSION));
  EXPECT_EQ(lines[9].substr(lines[9].find_first_not_of(' ')), "\\/ersion " QBR_VERSION);
  EXPECT_EQ(lines[10], " ");
  // Stripping the indent and centring again checks the position of each credit without repeating
  // its wording here.
  for (size_t i : {11, 12}) {
    std::string credit = lines[i].substr(lines[i].find_first_not_of(' '));
    EXPECT_EQ(lines[i], CenterText(credit));
  }
  EXPECT_EQ(lines[13], " ");
  // Lines keeps an unfinished last line, so the count above would not notice a missing final line
  // end.
  EXPECT_EQ(fake.sent.back(), '\n');
  // Both sides see the same.
  EXPECT_EQ(fake.screen, fake.sent);
}

TEST_F(ScreensTest, PlainTitleAndHelpWriteNoEscape) {
  ShowTitle(ThisCall.Drop);
  ShowHelp(ThisCall.Drop);
  EXPECT_EQ(fake.sent.find('\x1b'), std::string::npos);
  EXPECT_EQ(fake.screen.find('\x1b'), std::string::npos);
}

TEST_F(ScreensTest, AnsiTitleDrawsThePlainBannerWithHalfBlocks) {
  ShowTitle(ThisCall.Drop);
  std::vector<std::string> plain = Lines(fake.sent);
  fake.sent.clear();
  fake.screen.clear();
  Drop.AnsiEnabled = true;
  ShowTitle(ThisCall.Drop);
  // With a start position of 0, rfind can match only at the beginning, so the background and clear
  // must come before anything else.
  EXPECT_EQ(fake.sent.rfind("\x1b[40m\x1b[2J", 0), 0u);
  EXPECT_EQ(fake.screen.rfind("\x1b[40m\x1b[2J", 0), 0u);
  EXPECT_NE(fake.sent.find("\x1b[0;1;34m"), std::string::npos);
  EXPECT_NE(fake.sent.find("\x1b[s"), std::string::npos);
  EXPECT_NE(fake.sent.find("\x1b[u"), std::string::npos);

  AnsiScreen screen;
  screen.Feed(fake.sent);
  for (size_t i = 0; i < 8; ++i) {
    // Row drops trailing blanks, so the plain line must lose them too. Underscores become byte DC
    // hex, the lower half block in code page 437.
    std::string expected = plain[i].substr(0, plain[i].find_last_not_of(' ') + 1);
    for (char& c : expected)
      if (c == '_') c = '\xdc';
    EXPECT_EQ(screen.Row(i + 1), expected) << i;
  }
  EXPECT_EQ(screen.banner_blanks_written, 0u) << "blanks are cursor moves";
  EXPECT_EQ(screen.Row(10), plain[9]);
  EXPECT_EQ(screen.Row(12), plain[11]);
  EXPECT_EQ(screen.Row(13), plain[12]);
  // The indent is taken from the plain title, so the forward move must be exactly as long as the
  // blanks it replaces.
  size_t indent = plain[9].find_first_not_of(' ');
  EXPECT_NE(
      fake.sent.find("\x1b[10H\x1b[" + std::to_string(indent) + "C\x1b[37m\\/ersion " QBR_VERSION),
      std::string::npos);
  // The second credit ends its line, then the attributes are reset.
  EXPECT_EQ(fake.sent.substr(fake.sent.size() - 8), "\r\n\x1b[0m\r\n");
  EXPECT_EQ(fake.screen, fake.sent);
}

// The 19 lines that follow the three heading lines, so screen line i, counted from 0, is entry i -
// 3. Blanks at line ends are part of the comparison.
const char* const kPlainHelpBody[] = {
    " ",
    "  Quibrel (QBR) is another means of self-validation.",
    "Instead of Trismo (TSM) calling you, (since your phone",
    "number is long distance), you can enter your address into QBR.  In",
    "a few days (probably within a week), you will receive via mail a unique",
    "validation code.  When you receive this code, call back and enter QBR",
    "again.  Then, hit <R> to register and when prompted, enter your special",
    "validation code.  Your access will then be raised. ",
    " ",
    "Please note :",
    " 1. Your validation code may be typed in small or capital letters!",
    " 2. When it asks for your street address, enter just that, NOT your City & ",
    "    State!  Example : 123 Anystreet",
    " 3. Please make sure that your address is 100% correct; if it isn't, answer",
    "    \"No\" and re-enter it.  Mailers will not be sent to incomplete addresses",
    "    (City & State written twice or partial zip codes, etc.)",
    " ",
    "Thank you for using Quibrel!",
    " ",
};

TEST_F(ScreensTest, PlainHelpLineForLine) {
  ShowHelp(ThisCall.Drop);
  std::vector<std::string> lines = Lines(fake.sent);
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0].size(), 36u);
  EXPECT_EQ(lines[1].size(), 37u);
  EXPECT_EQ(lines[2].size(), 36u);
  for (size_t i = 3; i < 22; ++i) EXPECT_EQ(lines[i], kPlainHelpBody[i - 3]) << "line " << i + 1;
  EXPECT_EQ(fake.screen, fake.sent);
}

TEST_F(ScreensTest, AnsiHelpLineForLine) {
  ShowHelp(ThisCall.Drop);
  std::vector<std::string> plain = Lines(fake.sent);
  fake.sent.clear();
  Drop.AnsiEnabled = true;
  ShowHelp(ThisCall.Drop);
  std::vector<std::string> lines = Lines(fake.sent);
  ASSERT_EQ(lines.size(), 22u);

  // The heading: bright yellow, long blank runs of lines 1 and 2 skipped.
  EXPECT_EQ(lines[0].rfind("\x1b[14C\x1b[0;1;33m", 0), 0u);
  // The forward move takes bytes 0 to 4 and the colour bytes 5 to 13; joining the parts around the
  // colour leaves text that expands to the plain heading.
  EXPECT_EQ(ExpandCursorForward(lines[0].substr(0, 5) + lines[0].substr(14)), plain[0]);
  EXPECT_EQ(ExpandCursorForward(lines[1]), plain[1]);
  for (size_t i : {0, 1}) EXPECT_EQ(lines[i].find("     "), std::string::npos) << i;
  EXPECT_EQ(lines[2], plain[2]);

  // Written out separately because the ANSI text is not just the plain text with colours: it has
  // no indent before the first name and no angle brackets around R. A colour lasts past a line
  // end, so a line that ends in cyan is followed by one that first switches back to blue. After
  // the blinking words a full reset is needed to stop the blinking, and bright blue is set again
  // with it.
  const std::string kExpected[] = {
      " ",
      "\x1b[36mQuibrel \x1b[34m(\x1b[36mQBR\x1b[34m) is another means of self-validation.",
      "Instead of \x1b[36mTrismo \x1b[34m(\x1b[36mTSM\x1b[34m) calling you, (since your phone",
      "number is long distance), you can enter your address into \x1b[36mQBR\x1b[34m.  In",
      "a few days (probably within a week), you will reveive via mail a unique",
      "\x1b[33mvalidation code\x1b[34m.  When you receive this code, call back and enter "
      "\x1b[36mQBR",
      "\x1b[34magain.  Then, hit \x1b[37mR \x1b[34mto register and when prompted, enter your "
      "special",
      "\x1b[33mvalidation code\x1b[34m.  Your access will then be raised.",
      " ",
      "Please note :",
      " 1. Your \x1b[33mvalidation code\x1b[34m may be typed in \x1b[31;5msmall or capital "
      "letters!\x1b[0;1;34m",
      " 2. When it asks for your street address, enter just that, NOT your City & ",
      "    State!  Example : \x1b[37m123 Anystreet\x1b[34m",
      kPlainHelpBody[13],
      kPlainHelpBody[14],
      kPlainHelpBody[15],
      kPlainHelpBody[16],
      "\x1b[37mThank you for using \x1b[36mQuibrel!",
      " ",
  };
  for (size_t i = 3; i < 22; ++i) EXPECT_EQ(lines[i], kExpected[i - 3]) << "line " << i + 1;
}

// Guards against state left by the first call: the second must send the same bytes, with nothing
// shortened or added.
TEST_F(ScreensTest, HelpShownAgainIsShownInFull) {
  ShowHelp(ThisCall.Drop);
  std::string once = fake.sent;
  ShowHelp(ThisCall.Drop);
  EXPECT_EQ(fake.sent, once + once);
}

}  // namespace
}  // namespace qbr
