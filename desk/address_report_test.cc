#include "desk/address_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

std::string Block(const std::string& name, const std::string& street, const std::string& city,
                  const std::string& code = "KLQBPWTPMD4") {
  std::string text;
  for (const std::string& line : AddressBlockLines(name, street, city, code)) text += line + "\r\n";
  return text;
}

std::string On(const std::string& stamp, const std::string& name) {
  return DosLines({std::string(58, '*'), stamp + " " + name + " on."});
}

std::string Raised(const std::string& stamp, const std::string& name) {
  return DosLines({stamp + " User entered correct code.", stamp + RaisedMessage(10, 20, name)});
}

std::string Locked(const std::string& stamp, const std::string& name) {
  return DosLines({stamp + " Entered invalid code!", stamp + LockedMessage(name, 3)});
}

// Callers of two nodes, in the order their lines reached the log: an old
// door's block and raise that names nobody, one validated, one with the
// address of another, one locked and later validated, one locked, a block
// cut short, and one block after its name's raise. Today is 03-14-91.
std::string SeveralCallers() {
  return On("01-02-91 10:00", "Bob Old") + Block("Bob Old", "5 Pine", "Oldtown 9", "WNAKP[LZG4") +
         DosLines({"01-05-91 10:00 User's Security Level Raised From 10 To 20"}) +
         On("03-10-91 10:00", "John Smith") +
         Block("John Smith", "123 Main St", "Springfield, Il 62701") +
         On("03-10-91 10:05", "Mary Jones") +
         Block("Mary Jones", "123 main st.", "springfield il 62701") +
         DosLines({"03-10-91 10:06 Same address as John Smith, entered 03-10-91 10:00!"}) +
         On("03-11-91 09:00", "Carl Day") + Block("Carl Day", "7 Elm", "Town 2") +
         Locked("03-11-91 09:02", "Carl Day") + Raised("03-12-91 09:01", "John Smith") +
         On("03-12-91 11:00", "Ann Lee") + Block("Ann Lee", "9 Oak", "Town 1") +
         Raised("03-13-91 07:00", "Carl Day") + Locked("03-13-91 08:00", "Ann Lee") +
         DosLines({kBlockHeader, std::string(kBlockIndent) + "Cut Short",
                   std::string(kBlockIndent) + "1 Gone Rd"}) +
         On("03-14-91 08:00", "Dave Late") + Raised("03-14-91 08:01", "Dave Late") +
         Block("Dave Late", "2 Late Ln", "Town 3");
}

std::vector<ReportRow> Rows(TestPlatform& p, const std::string& log) {
  p.PutFile("QBR.LOG", log);
  int handle = -1;
  EXPECT_EQ(p.Open("QBR.LOG", OpenMode::kRead, &handle), kDosOk);
  std::vector<ReportRow> rows;
  EXPECT_EQ(ReadReportRows(handle, p.Now(),
                           [&rows](const ReportRow& row) {
                             rows.push_back(row);
                             return true;
                           }),
            kDosOk);
  return rows;
}

TEST(AddressReportTest, EachBlockWithWhatTheLaterLinesMadeOfIt) {
  TestPlatform p;
  std::string text = ReportHeading();
  for (const ReportRow& row : Rows(p, SeveralCallers())) text += ReportLines(row);
  EXPECT_EQ(text,
            "Entered  Name            Street           City and zip       State\n"
            "01-02-91 Bob Old         5 Pine           Oldtown 9          pending 71 days\n"
            "03-10-91 John Smith      123 Main St      Springfield~ 62701 validated 03-12-91\n"
            "03-10-91 Mary Jones      123 main st.     springfield~ 62701 pending 4 days\n"
            "         same address as John Smith, entered 03-10-91\n"
            "03-11-91 Carl Day        7 Elm            Town 2             validated 03-13-91\n"
            "03-12-91 Ann Lee         9 Oak            Town 1             locked 03-13-91\n"
            "03-13-91 Cut Short       1 Gone Rd                           cut short\n"
            "03-14-91 Dave Late       2 Late Ln        Town 3             pending 0 days\n");
}

TEST(AddressReportTest, TheSameRowsAsCsv) {
  TestPlatform p;
  std::string csv = CsvHeading();
  for (const ReportRow& row : Rows(p, SeveralCallers())) csv += CsvRecord(row);
  // Callers without accounts: the account's columns are there, and empty.
  EXPECT_EQ(csv,
            "Entered,Name,User number,Alias,Street,City and zip,State,State date,Days pending,"
            "Same address as,Same address entered\r\n"
            "01-02-91 10:00,Bob Old,,,5 Pine,Oldtown 9,pending,,71,,\r\n"
            "03-10-91 10:00,John Smith,,,123 Main St,\"Springfield, Il 62701\",validated,"
            "03-12-91 09:01,,,\r\n"
            "03-10-91 10:05,Mary Jones,,,123 main st.,springfield il 62701,pending,,4,John Smith,"
            "03-10-91 10:00\r\n"
            "03-11-91 09:00,Carl Day,,,7 Elm,Town 2,validated,03-13-91 07:00,,,\r\n"
            "03-12-91 11:00,Ann Lee,,,9 Oak,Town 1,locked,03-13-91 08:00,,,\r\n"
            "03-13-91 08:00,Cut Short,,,1 Gone Rd,,cut short,,,,\r\n"
            "03-14-91 08:01,Dave Late,,,2 Late Ln,Town 3,pending,,0,,\r\n");
}

TEST(AddressReportTest, FieldsAsATerminalAndASpreadsheetTakeThem) {
  TestPlatform p;
  const std::string log = Block("Alexandra Konstantinopoulou", "1234 Long Boulevard Of Trees",
                                "West Springfield Hills, Il 62701-1234") +
                          Block("\"Q\", Smith", "=HYPERLINK(\"x\")", "-1 Town, 2") +
                          Block("Mary Jones", "1 A", "B 1");
  std::vector<ReportRow> rows = Rows(p, log);
  ASSERT_EQ(rows.size(), 3u);
  // No date before the blocks: none shown; lines cut to their columns, the
  // zip kept, none longer than 79.
  EXPECT_EQ(ReportLines(rows[0]),
            "         Alexandra Kons~ 1234 Long Boule~ West S~ 62701-1234 pending\n");
  for (const ReportRow& row : rows) EXPECT_LE(ReportLines(row).size(), 80u);
  // Quotes doubled, commas quoted; a formula a caller typed stays text.
  EXPECT_EQ(CsvRecord(rows[1]),
            ",\"\"\"Q\"\", Smith\",,,\"'=HYPERLINK(\"\"x\"\")\",\"'-1 Town, 2\",pending,,,,\r\n");
}

// An account's block: the owner line, then the block, in one write.
std::string Owned(const std::string& stamp, const std::string& caller, const std::string& name,
                  const std::string& street, const std::string& code) {
  return DosLines({stamp + AddressOwnerMessage(caller)}) +
         Block(name, street, "Springfield, Il 62701", code);
}

TEST(AddressReportTest, AccountsOfOneNameAreRowsOfTheirOwn) {
  TestPlatform p;
  const std::string three = "John Smith (#3 jsmith)", four = "John Smith (#4 jsmith2)";
  const std::string spent = std::string(kSpentLabel) + "01-02-91 10:00, Code : WNAKP[LZG4";
  // An old door's block for the name, then two accounts of it at one
  // address: #3 raised, #4 not; a line for the name alone (a caller
  // without an account) is neither's; #5's raise spends the old letter.
  const std::string log =
      On("01-02-91 10:00", "John Smith") +
      Block("John Smith", "1 Old Rd", "Oldtown 9", "WNAKP[LZG4") +
      Owned("03-10-91 10:00", three, "John Smith", "123 Main St", "ABCDEFGHJK1") +
      Owned("03-11-91 10:00", four, "John Smith", "123 Main St", "ZYXWVUTSRQ2") +
      Raised("03-12-91 09:00", three) + Raised("03-12-91 09:30", "John Smith") +
      DosLines({"03-13-91 09:00" + RaisedMessage(10, 20, "John Smith (#5)"), spent});
  std::vector<ReportRow> rows = Rows(p, log);
  ASSERT_EQ(rows.size(), 3u);
  const struct {
    ReportRow::State state;
    const char* date;
    const char* number;
    const char* alias;
  } kRows[] = {
      // The old block: its name's line and the raise that spent it; the later wins.
      {ReportRow::kValidated, "03-13-91 09:00", "", ""},
      {ReportRow::kValidated, "03-12-91 09:00", "3", "jsmith"},
      {ReportRow::kPending, "", "4", "jsmith2"},
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ(rows[i].state, kRows[i].state) << i;
    EXPECT_EQ(rows[i].state_date, kRows[i].date) << i;
    EXPECT_EQ(rows[i].account.number, kRows[i].number) << i;
    EXPECT_EQ(rows[i].account.alias, kRows[i].alias) << i;
  }
  // The same address, given before by another account of the name.
  ASSERT_TRUE(rows[2].same_as);
  EXPECT_EQ(rows[2].same_as->caller, three);
  EXPECT_FALSE(rows[1].same_as);
  // On a terminal the account stands beside the name, within 79 columns.
  EXPECT_EQ(ReportHeading(true),
            "Entered  Name         Account   Street        City and zip   State\n");
  EXPECT_EQ(ReportLines(rows[2], true),
            "03-11-91 John Smith   #4 jsmit~ 123 Main St   Springf~ 62701 pending 3 days\n"
            "         same address as John Smith (#3 jsmith), entered 03-10-91\n");
  // In the CSV, the user number and the alias are fields of their own.
  EXPECT_EQ(CsvRecord(rows[2]),
            "03-11-91 10:00,John Smith,4,jsmith2,123 Main St,\"Springfield, Il 62701\",pending,,3,"
            "John Smith (#3 jsmith),03-10-91 10:00\r\n");
}

TEST(WriteAddressReportTest, TheAccountColumnOnlyForALogWithAccounts) {
  for (bool accounts : {false, true}) {
    TestPlatform p;
    p.PutFile("QBR.LOG",
              accounts ? Owned("03-10-91 10:00", "Ann Lee (#9)", "Ann Lee", "9 Oak", "X1")
                       : On("03-10-91 10:00", "Ann Lee") + Block("Ann Lee", "9 Oak", "Town 1"));
    std::string complaint;
    ASSERT_EQ(WriteAddressReport("", false, &complaint), 0) << complaint;
    EXPECT_EQ(p.output.substr(0, p.output.find('\n') + 1), ReportHeading(accounts));
    EXPECT_EQ(p.output.find("#9") != std::string::npos, accounts);
  }
}

// Whether `text` holds a byte that a terminal would take for a control: C0
// but the line ends, DEL, and C1 as bytes or, in UTF-8, as characters.
bool HoldsAControl(const std::string& text, Charset charset) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if ((c < 32 && c != '\r' && c != '\n') || c == 127) return true;
    if (charset == Charset::kBytes && c >= 128 && c < 160) return true;
    if (charset == Charset::kUtf8 && c == 0xC2 && i + 1 < text.size() &&
        static_cast<uint8_t>(text[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

// A name the drop file gave, or a line forged into the log, with ESC, BEL,
// NUL, the 8-bit CSI and its UTF-8 form: shown, never sent, in the report
// and in the CSV, in either character set.
TEST(AddressReportTest, NoControlCharacterReachesTheTerminal) {
  TestPlatform p;
  const std::string name =
      std::string("Ev\x1b[2Jl\x07", 8) + std::string(1, '\0') + "\x9b" + "\xc2\x9b" + "\x7f";
  std::vector<ReportRow> rows =
      Rows(p, Block(name, "1 A\tB", "Town\r 1") + Block("Mary Jones", "1 A\tB", "Town\r 1"));
  ASSERT_EQ(rows.size(), 2u);
  for (Charset charset : {Charset::kBytes, Charset::kUtf8}) {
    const std::string lines =
        ReportLines(rows[0], false, charset) + ReportLines(rows[1], false, charset);
    const std::string csv = CsvRecord(rows[0], charset) + CsvRecord(rows[1], charset);
    EXPECT_FALSE(HoldsAControl(lines, charset)) << lines;
    EXPECT_FALSE(HoldsAControl(csv, charset)) << csv;
  }
  // As caret and <9B> forms where the output is bytes; as the CP437 that
  // 0x9B and 0xC2 stand for in UTF-8, which holds no control at all.
  EXPECT_EQ(ReportLines(rows[0], false, Charset::kBytes),
            "         Ev^[[2Jl^G^@  ~ 1 A^IB           Town^M 1           pending\n");
  EXPECT_EQ(ReportLines(rows[0], false, Charset::kUtf8),
            "         Ev^[[2Jl^G^@\u00a2\u252c~ 1 A^IB           Town^M 1           pending\n");
  EXPECT_EQ(CsvRecord(rows[0], Charset::kBytes),
            ",Ev^[[2Jl^G^@<9B>\xc2<9B>^?,,,1 A^IB,Town^M 1,pending,,,,\r\n");
  EXPECT_EQ(ReportLines(rows[1], false, Charset::kBytes).substr(9),
            "Mary Jones      1 A^IB           Town^M 1           pending\n"
            "         same address as Ev^[[2Jl^G^@<9B>\xc2<9B>^?, entered\n");
}

// Where the output is UTF-8, CP437 letters go out as theirs and a column
// counts characters, so a line still fits 79 columns.
TEST(AddressReportTest, ColumnsCountCharactersNotBytes) {
  TestPlatform p;
  // "Jörg Müller", "Mühlenweg 5 Straße", "München Peña 80331" in CP437.
  std::vector<ReportRow> rows = Rows(p, Block("J\x94rg M\x81ller Sch\x94nberger",
                                              "M\x81hlenweg 5 Stra\xe1"
                                              "e",
                                              "M\x81nchen Pe\xa4"
                                              "a Ost 80331"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ReportLines(rows[0], false, Charset::kUtf8),
            "         J\u00f6rg M\u00fcller Sc~ M\u00fchlenweg 5 Str~ M\u00fcnchen Pe\u00f1~ 80331 "
            "pending\n");
  EXPECT_EQ(CsvRecord(rows[0], Charset::kUtf8),
            ",J\u00f6rg M\u00fcller Sch\u00f6nberger,,,M\u00fchlenweg 5 Stra\u00dfe,M\u00fcnchen "
            "Pe\u00f1a Ost "
            "80331,pending,,,,\r\n");
  // In bytes, 0x81 and 0x94 are C1 codes to such a terminal: shown, and
  // counted as the four columns they take.
  const std::string bytes = ReportLines(rows[0], false, Charset::kBytes);
  EXPECT_EQ(bytes.substr(0, 35), "         J<94>rg M<81>l~ M<81>hlenw");
  EXPECT_LE(bytes.size(), 80u);
}

TEST(AddressReportTest, TheCsvGuardLooksPastBlanksTabsAndLineEnds) {
  const struct {
    const char* street;
    const char* field;
  } kCases[] = {
      {"=1+1", "'=1+1"},
      {" =1+1", "' =1+1"},
      {"  +1 main st", "'  +1 main st"},
      {" @sum(a1)", "' @sum(a1)"},
      {"\t=2+2", "'^I=2+2"},
      {"\r1 Elm", "'^M1 Elm"},
      {"\t1 Elm", "'^I1 Elm"},
      {" \r -1", "' ^M -1"},
      // Anything else is a street as typed.
      {"1 -2 St", "1 -2 St"},
      {" 1 Elm", " 1 Elm"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    std::vector<ReportRow> rows = Rows(p, Block("Mary Jones", c.street, "Town 1"));
    ASSERT_EQ(rows.size(), 1u) << c.street;
    EXPECT_EQ(CsvRecord(rows[0]),
              std::string(",Mary Jones,,,") + c.field + ",Town 1,pending,,,,\r\n")
        << c.street;
  }
}

TEST(AddressReportTest, LinesAddedAfterTheFirstReadingAreNotRead) {
  TestPlatform p;
  const std::string log = On("03-10-91 10:05", "Mary Jones") + Block("Mary Jones", "1 A", "B 1");
  p.on_rewind = [&p] {
    p.files["QBR.LOG"].data +=
        Raised("03-14-91 19:00", "Mary Jones") + Block("Ann Lee", "1 A", "B 1");
  };
  std::vector<ReportRow> rows = Rows(p, log);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, ReportRow::kPending);
  // A block still being written when the first reading ended is cut short.
  p.on_rewind = nullptr;
  rows = Rows(p, log + kBlockHeader + "\r\n" + kBlockIndent + "Ann Lee");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].state, ReportRow::kCutShort);
}

TEST(DaysSinceTest, CalendarDaysToToday) {
  ClockReading today;
  today.year = 2001;
  today.month = 3;
  today.day = 1;
  const struct {
    const char* stamp;
    std::optional<int> days;
  } kCases[] = {
      {"03-01-01 23:59", 0},
      {"02-28-01 23:59", 1},
      {"12-31-00 00:00", 60},
      // The century that puts the date nearest today.
      {"03-01-99 10:00", 731},
      {"03-01-91 10:00", 3653},
      // A date after today (a clock set back) is no days.
      {"03-02-01 10:00", 0},
      {"00-00-00 00:00", std::nullopt},
      {"13-01-01 10:00", std::nullopt},
      {"3-1-01", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(DaysSince(c.stamp, today), c.days) << c.stamp;
}

TEST(WriteAddressReportTest, TheCommand) {
  const std::string log = On("03-10-91 10:05", "Mary Jones") + Block("Mary Jones", "1 A", "B 1");
  const std::string row =
      "03-10-91 Mary Jones      1 A              B 1                pending 4 days\n";
  {
    // The log in the directory named, to standard output.
    TestPlatform p;
    p.files["/bbs"].directory = true;
    p.PutFile("/bbs/QBR.LOG", log);
    std::string complaint;
    EXPECT_EQ(WriteAddressReport("/bbs", false, &complaint), 0);
    EXPECT_EQ(complaint, "");
    EXPECT_EQ(p.output, ReportHeading() + row);
    p.output.clear();
    EXPECT_EQ(WriteAddressReport("/bbs/", true, &complaint), 0);
    EXPECT_EQ(p.output.substr(0, CsvHeading().size()), CsvHeading());
  }
  {
    // No log: no rows.
    TestPlatform p;
    std::string complaint;
    EXPECT_EQ(WriteAddressReport("", false, &complaint), 0);
    EXPECT_EQ(p.output, ReportHeading());
  }
  const struct {
    const char* what;
    std::string dir;
    void (*spoil)(TestPlatform&);
    std::string complaint;
  } kFailures[] = {
      {"no such directory", "/gone", [](TestPlatform&) {}, "/gone: No such file or directory"},
      {"not a directory", "QBR.LOG", [](TestPlatform&) {}, "QBR.LOG: Not a directory"},
      {"an unreadable log", "", [](TestPlatform& p) { p.files["QBR.LOG"].unreadable = true; },
       "QBR.LOG: Permission denied"},
      {"a directory that may not be searched", "/bbs",
       [](TestPlatform& p) {
         p.files["/bbs"].directory = true;
         p.files["/bbs"].unreadable = true;
       },
       "/bbs/QBR.LOG: Permission denied"},
      {"a log behind a link", "", [](TestPlatform& p) { p.files["QBR.LOG"].link = true; },
       "QBR.LOG: is a symbolic link"},
      {"a read that fails", "", [](TestPlatform& p) { p.files["QBR.LOG"].read_fails = true; },
       "QBR.LOG: Input/output error"},
      {"an output that fails", "", [](TestPlatform& p) { p.output_room = 10; },
       "standard output: Broken pipe"},
      {"an output that cannot be synced", "", [](TestPlatform& p) { p.finish_errno = 28; },
       "standard output: No space left on device"},
  };
  for (const auto& c : kFailures) {
    TestPlatform p;
    p.PutFile("QBR.LOG", log);
    c.spoil(p);
    std::string complaint;
    EXPECT_EQ(WriteAddressReport(c.dir, false, &complaint), 1) << c.what;
    EXPECT_EQ(complaint, c.complaint) << c.what;
  }
}

}  // namespace
}  // namespace qbr
