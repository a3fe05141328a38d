// The call clock, the activity clock and the sysop's status line. Spans are
// differences of minutes of the day; a changed date adds exactly one day.
#pragma once

#include <cstdint>
#include <string>

namespace qbr {

int16_t MinuteOfDay();
// "Tuesday January 2, 1990"
std::string DateText();
void StartCallClock();
void MarkActivity();
int16_t ElapsedMinutes();
// Always 0 in local use.
int16_t IdleMinutes();
// For a wait: the number of minute starts from now until ElapsedMinutes()
// reaches `elapsed`, at least 1.
int MinutesUntilElapsed(int elapsed);
// The same for IdleMinutes(), which never moves in local use: kNoMinute.
int MinutesUntilIdle(int idle);
// "User Now Has N Minutes Left." on the top row of the local screen only.
void ShowTimeLeft();

}  // namespace qbr
