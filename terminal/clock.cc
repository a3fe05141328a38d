/*
 * Reads the platform's clock afresh on each call and measures whole minutes since two marks kept
 * in Clocks, the call's start and the last activity. Each mark is a minute of the day plus a date
 * text, so StartCallClock or MarkActivity has to run before its span means anything.
 */
#include "terminal/clock.h"

#include "common/state.h"
#include "platform/platform.h"

namespace qbr {

namespace {
const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
// Entry 0 is a filler so that months 1 to 12 index directly.
const char* const kMonthNames[13] = {"",        "January",  "February", "March",  "April",
                                     "May",     "June",     "July",     "August", "September",
                                     "October", "November", "December"};

// From 23:50 (1430) to 00:05 (5) the date differs: 1440 - 1430 + 5 = 15.
int16_t MinutesSince(int16_t start_minute, const std::string& start_date) {
  int16_t m = MinuteOfDay();
  std::string d = DateText();
  if (d == start_date) return Wrap16(m - start_minute);
  return Wrap16((1440 - start_minute) + m);
}
}  // namespace

int16_t MinuteOfDay() {
  ClockReading now = Sys().Now();
  return static_cast<int16_t>(now.hour * 60 + now.minute);
}

std::string DateText() {
  ClockReading now = Sys().Now();
  std::string text = kDayNames[now.day_of_week % 7];
  text += ' ';
  text += (now.month >= 1 && now.month <= 12) ? kMonthNames[now.month] : "";
  text += ' ' + std::to_string(now.day) + ", " + std::to_string(now.year);
  return ShortString<50>(text);
}

void StartCallClock() {
  Clocks.CallStartMinute = MinuteOfDay();
  Clocks.CallStartDate = DateText();
}

void MarkActivity() {
  Clocks.LastActivityMinute = MinuteOfDay();
  Clocks.LastActivityDate = DateText();
}

int16_t ElapsedMinutes() {
  return MinutesSince(Clocks.CallStartMinute, Clocks.CallStartDate);
}

int16_t IdleMinutes() {
  if (Drop.PortNumber == 0) return 0;
  return MinutesSince(Clocks.LastActivityMinute, Clocks.LastActivityDate);
}

namespace {
// Each minute's start adds one to a span, midnight's included.
int MinutesUntil(int target, int now) {
  // A target already reached or passed still gives 1, so a wait never gets zero or less.
  return target - now > 1 ? target - now : 1;
}
}  // namespace

int MinutesUntilElapsed(int elapsed) {
  return MinutesUntil(elapsed, ElapsedMinutes());
}

int MinutesUntilIdle(int idle) {
  if (Drop.PortNumber == 0) return kNoMinute;
  return MinutesUntil(idle, IdleMinutes());
}

void ShowTimeLeft() {
  int16_t left = Wrap16(Drop.MinutesAllowed - ElapsedMinutes());
  // Esc 7 saves the cursor and Esc 8 restores it. The digits stand in literals of their own
  // because a hex escape would swallow them.
  Sys().LocalWrite(
      "\x1b"
      "7"
      "\x1b[1;1H"
      "\x1b[0;30;47m"
      "User Now Has " +
      std::to_string(left) +
      " Minutes Left."
      "\x1b[0;37;40m"
      "   \r\n"
      "\x1b"
      "8");
}

}  // namespace qbr
