// The activity log QBR.LOG and its date and time stamps.
#pragma once

#include <string>

namespace qbr {

std::string DateStamp();  // MM-DD-YY
std::string TimeStamp();  // HH:MM
std::string LogStamp();   // DateStamp, a blank, TimeStamp

// Opens QBR.LOG for appending (creating it), cut at a Ctrl-Z in its last
// 128 bytes.
void OpenLog();
// Appends one line and its CR LF in one write; the line reaches the file now.
void WriteLogLine(const std::string& line);
// LogStamp followed by the message (which begins with a blank).
void WriteStampedLogLine(const std::string& message);
void CloseLog();

}  // namespace qbr
