/*
 * Exercises the stamps and the log's life from opening to closing on a fake platform with its own
 * clock, files and disk space. Expected file contents are compared byte for byte, line ends
 * included.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

TEST(StampTest, TwoDigitFields) {
  const struct {
    int year, month, day, hour, minute;
    const char* stamp;
  } kCases[] = {
      {1991, 3, 14, 19, 5, "03-14-91 19:05"},
      {2026, 12, 22, 9, 5, "12-22-26 09:05"},
      {2000, 1, 1, 0, 0, "01-01-00 00:00"},
      {1999, 10, 31, 23, 59, "10-31-99 23:59"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.SetClock(c.year, c.month, c.day, c.hour, c.minute, 42);
    EXPECT_EQ(LogStamp(), c.stamp);
    // The date fills the first 8 characters and a blank the ninth, so the time starts at offset 9.
    EXPECT_EQ(DateStamp(), std::string(c.stamp).substr(0, 8));
    EXPECT_EQ(TimeStamp(), std::string(c.stamp).substr(9));
  }
}

TEST(OpenLogTest, CreatesTheLogEmpty) {
  TestPlatform p;
  OpenLog();
  ASSERT_TRUE(p.HasFile("QBR.LOG"));
  EXPECT_EQ(p.FileData("QBR.LOG"), "");
  WriteStampedLogLine(" John Smith on.");
  EXPECT_EQ(p.FileData("QBR.LOG"), "03-14-91 19:05 John Smith on.\r\n");  // written at once
  CloseLog();
}

TEST(OpenLogTest, ANewCallStartsWithTheLogClosed) {
  {
    // A call that ended without closing its log (a test's fake exit).
    TestPlatform earlier;
    OpenLog();
  }
  // The new platform must start with no open log; the handle left by the earlier one would
  // otherwise be used here. With none open, the call reports success and creates no file.
  TestPlatform p;
  EXPECT_EQ(TryWriteStampedLogLine(" No letter written."), kDosOk);
  EXPECT_FALSE(p.HasFile("QBR.LOG"));
  CloseLog();
}

TEST(OpenLogTest, CutsAtCtrlZInTheLastRecord) {
  // Everything from the first Ctrl-Z in range goes, later marks and text included. In the long
  // case the file has 202 bytes, so the last 128 start at offset 74, well past the mark at offset
  // 1.
  const struct {
    std::string before;
    std::string after;
  } kCases[] = {
      {"old line\r\n\x1a", "old line\r\n"},
      {"old\r\n\x1a\x1a junk", "old\r\n"},
      // A Ctrl-Z further back than the last 128 bytes is text, not a mark.
      {"a\x1a" + std::string(200, 'b'), "a\x1a" + std::string(200, 'b')},
      {"plain\r\n", "plain\r\n"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile("QBR.LOG", c.before);
    OpenLog();
    WriteLogLine("new");
    CloseLog();
    EXPECT_EQ(p.FileData("QBR.LOG"), c.after + "new\r\n");
  }
}

// An existing file is found whatever the case of its name, so no second log appears beside it.
TEST(OpenLogTest, LowerCaseLogIsAppendedTo) {
  TestPlatform p;
  p.PutFile("qbr.log", "x\r\n");
  OpenLog();
  WriteLogLine("y");
  CloseLog();
  EXPECT_EQ(p.FileData("qbr.log"), "x\r\ny\r\n");
  EXPECT_FALSE(p.HasFile("QBR.LOG"));
}

TEST(OpenLogTest, UnwritableLogEndsTheDoor) {
  TestPlatform p;
  p.files["QBR.LOG"].directory = true;
  EXPECT_EQ(ExitCodeOf(OpenLog), 5);

  TestPlatform q;
  OpenLog();
  // Set after opening, so it is the write that fails: the line needs 23 bytes with its line end,
  // and 3 are free.
  q.disk_free = 3;
  EXPECT_EQ(ExitCodeOf([] { WriteLogLine("too long for the disk"); }), 101);
  EXPECT_EQ(q.FileData("QBR.LOG"), "");  // no half line left behind
}

}  // namespace
}  // namespace qbr
