#include "terminal/clock.h"

#include <gtest/gtest.h>

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

TEST(ClockTest, DateText) {
  static const struct {
    int year, month, day;
    const char* text;
  } kCases[] = {
      {1990, 1, 2, "Tuesday January 2, 1990"},
      {1991, 3, 14, "Thursday March 14, 1991"},
      {1991, 5, 5, "Sunday May 5, 1991"},
      {1999, 12, 31, "Friday December 31, 1999"},
      {2000, 2, 29, "Tuesday February 29, 2000"},
      // The longest text: 28 characters.
      {1991, 9, 25, "Wednesday September 25, 1991"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.SetClock(c.year, c.month, c.day, 12, 0);
    EXPECT_EQ(DateText(), c.text);
  }
}

TEST(ClockTest, MinuteOfDayIgnoresSeconds) {
  TestPlatform p;
  p.SetClock(1991, 3, 14, 0, 0, 0);
  EXPECT_EQ(MinuteOfDay(), 0);
  p.SetClock(1991, 3, 14, 23, 59, 59);
  EXPECT_EQ(MinuteOfDay(), 1439);
  p.SetClock(1991, 3, 14, 19, 5, 30);
  EXPECT_EQ(MinuteOfDay(), 19 * 60 + 5);
}

// A clock started at one moment and read at another.
struct Span {
  int start_day, start_hour, start_minute, start_second;
  int day, hour, minute, second;
  int16_t minutes;
};

// All in March 1991.
const Span kSpans[] = {
    // The minute in which the clock started counts 0, whatever its seconds.
    {14, 19, 5, 0, 14, 19, 5, 59, 0},
    {14, 19, 5, 59, 14, 19, 6, 0, 1},
    {14, 0, 0, 0, 14, 23, 59, 0, 1439},
    // One midnight: 23:50 to 00:05 is 15.
    {14, 23, 50, 0, 15, 0, 5, 0, 15},
    // A second midnight still adds only one day.
    {14, 23, 50, 0, 16, 0, 5, 0, 15},
    {14, 12, 0, 0, 17, 13, 0, 0, 1500},
    // A clock set back during the call counts backwards.
    {14, 12, 0, 0, 14, 11, 50, 0, -10},
    {14, 12, 0, 0, 14, 0, 0, 0, -720},
    // Set back to the day before: a changed date is always one day later.
    {14, 12, 0, 0, 13, 11, 0, 0, 1380},
};

TEST(ClockTest, ElapsedMinutes) {
  for (const Span& s : kSpans) {
    TestPlatform p;
    p.SetClock(1991, 3, s.start_day, s.start_hour, s.start_minute, s.start_second);
    StartCallClock();
    p.SetClock(1991, 3, s.day, s.hour, s.minute, s.second);
    EXPECT_EQ(ElapsedMinutes(), s.minutes)
        << s.start_day << " " << s.start_hour << ":" << s.start_minute << " to " << s.day << " "
        << s.hour << ":" << s.minute;
  }
}

TEST(ClockTest, IdleMinutesWithAPort) {
  for (const Span& s : kSpans) {
    TestPlatform p;
    Drop.PortNumber = 1;
    p.SetClock(1991, 3, s.start_day, s.start_hour, s.start_minute, s.start_second);
    MarkActivity();
    p.SetClock(1991, 3, s.day, s.hour, s.minute, s.second);
    EXPECT_EQ(IdleMinutes(), s.minutes) << s.day << " " << s.hour << ":" << s.minute;
  }
}

TEST(ClockTest, TheTwoClocksAreSeparate) {
  TestPlatform p;
  Drop.PortNumber = 1;
  StartCallClock();  // 19:05
  p.Advance(10 * 60000);
  MarkActivity();  // 19:15
  p.Advance(3 * 60000);
  EXPECT_EQ(ElapsedMinutes(), 13);
  EXPECT_EQ(IdleMinutes(), 3);
  EXPECT_EQ(Clocks.CallStartMinute, 19 * 60 + 5);
  EXPECT_EQ(Clocks.CallStartDate.str(), "Thursday March 14, 1991");
  EXPECT_EQ(Clocks.LastActivityMinute, 19 * 60 + 15);
}

TEST(ClockTest, NoIdleTimeInLocalUse) {
  TestPlatform p;
  Drop.PortNumber = 0;
  MarkActivity();
  p.Advance(int64_t{5} * 60 * 60000);
  EXPECT_EQ(IdleMinutes(), 0);
  p.SetClock(1991, 3, 13, 1, 0);  // set back a day
  EXPECT_EQ(IdleMinutes(), 0);
}

std::string StatusLine(const std::string& count) {
  return "\x1b"
         "7"
         "\x1b[1;1H"
         "\x1b[0;30;47m"
         "User Now Has " +
         count +
         " Minutes Left."
         "\x1b[0;37;40m"
         "   \r\n"
         "\x1b"
         "8";
}

TEST(ClockTest, StatusLine) {
  static const struct {
    int16_t allowed;
    int elapsed;
    const char* count;
  } kCases[] = {
      {60, 0, "60"}, {60, 15, "45"}, {10, 10, "0"}, {10, 12, "-2"}, {-5, 0, "-5"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    Drop.PortNumber = 1;
    Drop.MinutesAllowed = c.allowed;
    StartCallClock();
    p.Advance(int64_t{c.elapsed} * 60000);
    ShowTimeLeft();
    // Saved cursor, top row, black on grey, back to grey on black, restored
    // cursor; nothing goes to the caller.
    EXPECT_EQ(p.screen, StatusLine(c.count));
    EXPECT_EQ(p.sent, "");
  }
}

TEST(ClockTest, StatusLineShowsMoreThanAllowedAfterTheClockWentBack) {
  TestPlatform p;
  Drop.MinutesAllowed = 30;
  StartCallClock();  // 19:05
  p.SetClock(1991, 3, 14, 18, 55);
  ShowTimeLeft();
  EXPECT_EQ(p.screen, StatusLine("40"));
}

}  // namespace
}  // namespace qbr
