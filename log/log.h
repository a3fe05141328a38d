// The activity log QBR.LOG and its date and time stamps.
#pragma once

#include <string>
#include <vector>

namespace qbr {

std::string DateStamp();  // MM-DD-YY
std::string TimeStamp();  // HH:MM
std::string LogStamp();   // DateStamp, a blank, TimeStamp

// Opens QBR.LOG for appending (creating it), cut at a Ctrl-Z in its last
// 128 bytes.
void OpenLog();
// Appends one line and its CR LF in one write; the line reaches the file now.
void WriteLogLine(const std::string& line);
// Appends several lines, each with its CR LF, in one write, so that another
// node's lines never come between them.
void WriteLogLines(const std::vector<std::string>& lines);
// LogStamp followed by the message (which begins with a blank).
void WriteStampedLogLine(const std::string& message);
// The same, but a failed write is returned rather than ending the door: for
// a last line before the door ends on another error.
int TryWriteStampedLogLine(const std::string& message);
void CloseLog();

}  // namespace qbr
