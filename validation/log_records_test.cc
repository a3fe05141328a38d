#include "validation/log_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

// Spelled out as 17 blanks instead of taken from kBlockIndent, so a changed indent shows up as a
// failure.
const std::string kIndent(17, ' ');
const std::string kHeader = kBlockHeader;
const std::string kLabel = kCodeLabel;

// The expected texts are written out in full because the log is read back by exact match: a lost
// blank would make a line unreadable to the parsers.
TEST(LogRecordsTest, TheLinesTheDoorWrites) {
  EXPECT_EQ(AddressBlockLines("John Smith", "1 Elm", "Springfield, Il 1", "CODE1"),
            (std::vector<std::string>{kHeader, kIndent + "John Smith", kIndent + "1 Elm",
                                      kIndent + "Springfield, Il 1", kLabel + "CODE1"}));
  EXPECT_EQ(RaisedMessage(10, -20, "Jane Doe"),
            " User's Security Level Raised From 10 To -20 for Jane Doe");
  EXPECT_EQ(SpentLine({"11-02-26 18:12", "WNAKP[LZG4"}),
            "               Spent Letter Of 11-02-26 18:12, Code : WNAKP[LZG4");
  EXPECT_EQ(LockedMessage("Jane Doe", 3), " Code entry locked for Jane Doe after 3 invalid codes.");
  EXPECT_EQ(RaisedMessage(10, 20, "Jane Doe", /*pending=*/true),
            " User's Security Level Raise From 10 To 20 Pending for Jane Doe");
}

TEST(LogRecordsTest, CallersWithAndWithoutAccounts) {
  const struct {
    LoggedCaller caller;
    const char* text;
  } kCases[] = {
      {{"Ann Tester", "4", "annie"}, "Ann Tester (#4 annie)"},
      {{"Ann Tester", "4", ""}, "Ann Tester (#4)"},
      {{"Ann Tester", "4", "the (#1 a)"}, "Ann Tester (#4 the (#1 a))"},
      {{"", "12", "x y"}, " (#12 x y)"},
      // No user number, no account: the name alone, as every older line.
      {{"Ann Tester", "", ""}, "Ann Tester"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CallerText(c.caller), c.text);
    LoggedCaller back = ParseCaller(c.text);
    EXPECT_EQ(back.name + "|" + back.number + "|" + back.alias,
              c.caller.name + "|" + c.caller.number + "|" + c.caller.alias)
        << c.text;
  }
  // Names of older lines that only look like an account in part stay names.
  for (const char* name : {"Ann (Tester)", "Ann (# annie)", "Ann (#4 annie", "(#4)x"})
    EXPECT_EQ(ParseCaller(name).name, name) << name;
}

TEST(LogRecordsTest, OwnerAndForgetLines) {
  const std::string stamp = "01-03-27 10:00";
  EXPECT_EQ(AddressOwnerMessage("Ann Tester (#4 annie)"),
            " Address entered by Ann Tester (#4 annie):");
  EXPECT_EQ(ParseAddressOwnerLine(stamp + AddressOwnerMessage("Ann Tester (#4 annie)")),
            "Ann Tester (#4 annie)");
  EXPECT_EQ(ForgetRaiseMessage("4"), " Sysop: user #4 may validate again.");
  std::optional<ForgottenRaise> forget = ParseForgetLine(stamp + ForgetRaiseMessage("4"));
  ASSERT_TRUE(forget);
  EXPECT_EQ(forget->date, stamp);
  EXPECT_EQ(forget->number, "4");
  for (const std::string& line :
       {stamp + " Address entered by :", kIndent + "Address entered by Ann (#4):",
        stamp + " Address entered by Ann (#4)", stamp + " Sysop: user # may validate again.",
        kIndent + "Sysop: user #4 may validate again."}) {
    EXPECT_FALSE(ParseAddressOwnerLine(line)) << line;
    EXPECT_FALSE(ParseForgetLine(line)) << line;
  }
}

TEST(LogRecordsTest, RaiseLinesReadBack) {
  const struct {
    std::string line;
    bool raise;
    const char* date;
    const char* name;
  } kCases[] = {
      {"12-25-26 09:05" + RaisedMessage(10, 20, "Jane Doe"), true, "12-25-26 09:05", "Jane Doe"},
      // A name that looks like more of the line is still just the name.
      {"12-25-26 09:05" + RaisedMessage(-1, 20, "A for B To 3"), true, "12-25-26 09:05",
       "A for B To 3"},
      // A raise the BBS makes at the caller's next call.
      {"12-25-26 09:05" + RaisedMessage(10, 20, "Jane Doe", true), true, "12-25-26 09:05",
       "Jane Doe"},
      // An account's, whole.
      {"12-25-26 09:05" + RaisedMessage(10, 20, "Jane Doe (#2 jd)"), true, "12-25-26 09:05",
       "Jane Doe (#2 jd)"},
      {"12-25-26 09:05 User's Security Level Raise From 10 To 20 for X", false, "", ""},
      // As doors wrote it before it named the caller.
      {"03-14-91 19:05 User's Security Level Raised From 10 To 20", true, "03-14-91 19:05", ""},
      {"03-14-91 19:05 User's Security Level Raised From 10 To 20 and more", false, "", ""},
      {"03-14-91 19:05 User's Security Level Raised From ten To 20 for X", false, "", ""},
      {"03-14-9 19:05 User's Security Level Raised From 10 To 20 for X", false, "", ""},
      {kIndent + "User's Security Level Raised From 10 To 20 for X", false, "", ""},
      {"03-14-91 19:05 Jane Doe on.", false, "", ""},
  };
  for (const auto& c : kCases) {
    std::optional<LoggedRaise> raise = ParseRaiseLine(c.line);
    ASSERT_EQ(raise.has_value(), c.raise) << c.line;
    if (!raise) continue;
    EXPECT_EQ(raise->date, c.date);
    EXPECT_EQ(raise->caller, c.name);
  }
}

TEST(LogRecordsTest, LockLinesReadBack) {
  const struct {
    std::string line;
    bool lock;
    const char* name;
  } kCases[] = {
      {"12-25-26 09:05" + LockedMessage("Jane Doe", 3), true, "Jane Doe"},
      // The name is what stands before the last " after N invalid codes.".
      {"12-25-26 09:05" + LockedMessage("A after 2 invalid codes. B", 3), true,
       "A after 2 invalid codes. B"},
      {"12-25-26 09:05" + LockedMessage("", 3), true, ""},
      // As doors wrote it before it named the caller.
      {"12-25-26 09:05 Code entry locked after 3 invalid codes.", true, ""},
      {"12-25-26 09:05 Code entry locked for Jane Doe after invalid codes.", false, ""},
      {"12-25-26 09:05 Code entry locked for Jane Doe after 3 invalid codes", false, ""},
      {"12-25-26 09:05 Code entry locked for Jane Doe after 3 invalid codes. on.", false, ""},
      {"12-25-26 09:05 Code entry unlocked for Jane after 3 invalid codes.", false, ""},
      {kIndent + "Code entry locked for Jane after 3 invalid codes.", false, ""},
  };
  for (const auto& c : kCases) {
    std::optional<LoggedRaise> lock = ParseLockedLine(c.line);
    ASSERT_EQ(lock.has_value(), c.lock) << c.line;
    if (!lock) continue;
    EXPECT_EQ(lock->date, "12-25-26 09:05");
    EXPECT_EQ(lock->caller, c.name);
  }
}

// The code here contains the label ", Code : " and must still come back unsplit, as the parser
// finds the label by its position after the stamp.
TEST(LogRecordsTest, SpentLinesReadBack) {
  std::optional<SpentLetter> spent = ParseSpentLine(SpentLine({"11-02-26 18:12", "a, Code : b"}));
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->date, "11-02-26 18:12");
  EXPECT_EQ(spent->code, "a, Code : b");
  // In turn: one blank too many in front, the deeper indent of a caller's own text, a time one
  // digit short, and a missing comma.
  for (const std::string& line : {" " + SpentLine({"11-02-26 18:12", "X1"}),
                                  kIndent + "Spent Letter Of 11-02-26 18:12, Code : X1",
                                  std::string(kSpentLabel) + "11-02-26 18:1, Code : X1",
                                  std::string(kSpentLabel) + "11-02-26 18:12 Code : X1"})
    EXPECT_FALSE(ParseSpentLine(line)) << line;
}

// What a follower makes of the lines, one entry a block: "whole" or "cut",
// then its date, name and code, and whose it is when that is not the name.
std::vector<std::string> Follow(const std::vector<std::string>& lines) {
  BlockFollower follower;
  std::vector<std::string> seen;
  auto note = [&](BlockFollower::Event e) {
    if (e == BlockFollower::kNone) return;
    const LoggedBlock& b = follower.block();
    seen.push_back(std::string(e == BlockFollower::kWholeBlock ? "whole " : "cut ") + b.date + " " +
                   b.name + "/" + b.street + "/" + b.city_and_zip + "/" + b.code +
                   (b.caller == b.name ? "" : " of " + b.caller));
  };
  for (const std::string& line : lines) note(follower.Take(line, line.size() > 600));
  note(follower.End());
  return seen;
}

TEST(BlockFollowerTest, WholeAndCutShortBlocks) {
  const std::string on = "03-14-91 19:05 John Smith on.";
  const std::string name = kIndent + "John Smith";
  const std::string street = kIndent + "1 Elm";
  const std::string city = kIndent + "Springfield, Il 1";
  const std::string code = kLabel + "X7";
  const std::string owner = "03-14-91 19:06" + AddressOwnerMessage("John Smith (#3 js)");
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> seen;
  } kCases[] = {
      {"a whole block, dated by the stamp before it",
       {"*****", on, kHeader, name, street, city, code},
       {"whole 03-14-91 19:05 John Smith/1 Elm/Springfield, Il 1/X7"}},
      {"no stamp before it",
       {kHeader, name, street, city, code},
       {"whole 00-00-00 00:00 John Smith/1 Elm/Springfield, Il 1/X7"}},
      {"cut by the end of the log",
       {on, kHeader, name, street},
       {"cut 03-14-91 19:05 John Smith/1 Elm//"}},
      {"cut by a stamped line, which dates the next",
       {kHeader, name, "12-25-26 10:00 Jane Doe on.", kHeader, name, street, city, code},
       {"cut 00-00-00 00:00 John Smith///",
        "whole 12-25-26 10:00 John Smith/1 Elm/Springfield, Il 1/X7"}},
      {"cut by a new header",
       {kHeader, name, street, kHeader, name, street, city, code},
       {"cut 00-00-00 00:00 John Smith/1 Elm//",
        "whole 00-00-00 00:00 John Smith/1 Elm/Springfield, Il 1/X7"}},
      {"a code line in the city's place",
       {kHeader, name, street, code, code},
       {"cut 00-00-00 00:00 John Smith/1 Elm//"}},
      {"a code line with 16 blanks",
       {kHeader, name, street, city, " " + code},
       {"cut 00-00-00 00:00 John Smith/1 Elm/Springfield, Il 1/"}},
      {"an overlong street",
       {kHeader, name, kIndent + std::string(1000, 'x'), city, code},
       {"cut 00-00-00 00:00 John Smith///"}},
      {"a code line without its block", {on, code}, {}},
      // Whose it is: the owner line written right before it.
      {"an account's block",
       {on, owner, kHeader, name, street, city, code},
       {"whole 03-14-91 19:06 John Smith/1 Elm/Springfield, Il 1/X7 of John Smith (#3 js)"}},
      {"an owner line with another line between",
       {owner, on, kHeader, name, street, city, code},
       {"whole 03-14-91 19:05 John Smith/1 Elm/Springfield, Il 1/X7"}},
      {"an owner line that breaks into a block",
       {kHeader, name, owner, kHeader, name, street, city, code},
       {"cut 00-00-00 00:00 John Smith///",
        "whole 03-14-91 19:06 John Smith/1 Elm/Springfield, Il 1/X7 of John Smith (#3 js)"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Follow(c.lines), c.seen) << c.what;
}

// The short read limit makes lines span reads, so pieces must be joined and a CR may arrive apart
// from the text it ends.
TEST(ReadLogLinesTest, LinesAcrossReads) {
  TestPlatform p;
  p.read_limit = 3;
  // Holds a CR LF end, a bare LF end, an empty line, a line over the limit of 512, and a last line
  // without an end.
  p.PutFile("QBR.LOG", "one\r\ntwo\n\r\n" + std::string(600, 'x') + "\r\nlast");
  int handle = -1;
  ASSERT_EQ(p.Open("QBR.LOG", OpenMode::kRead, &handle), kDosOk);
  std::vector<std::string> seen;
  EXPECT_EQ(ReadLogLines(handle,
                         [&seen](const LogLine& line) {
                           // Copied into a string because the text is gone after the call; five
                           // characters are enough to tell the lines apart.
                           seen.push_back(std::string(line.text.substr(0, 5)) +
                                          (line.too_long ? " long" : "") +
                                          (line.unended ? " unended" : ""));
                           return true;
                         }),
            kDosOk);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "", "xxxxx long", "last unended"}));
  // The reader stops when asked.
  ASSERT_EQ(p.Open("QBR.LOG", OpenMode::kRead, &handle), kDosOk);
  // The second line is refused, so the count stops at 2 of the file's five lines, and stopping
  // early is still kDosOk.
  int taken = 0;
  EXPECT_EQ(ReadLogLines(handle, [&taken](const LogLine&) { return ++taken < 2; }), kDosOk);
  EXPECT_EQ(taken, 2);
  // A read that fails is handed back, with no line taken.
  p.files["QBR.LOG"].read_fails = true;
  ASSERT_EQ(p.Open("QBR.LOG", OpenMode::kRead, &handle), kDosOk);
  taken = 0;
  // This `take` would accept everything, so a count of 0 shows that the failure came before any
  // line was handed over.
  EXPECT_EQ(ReadLogLines(handle, [&taken](const LogLine&) { return ++taken > 0; }), kDosDiskRead);
  EXPECT_EQ(taken, 0);
}

}  // namespace
}  // namespace qbr
