/*
 * Keeps the call's activity log through one handle in ThisCall, which OpenLog sets and CloseLog
 * resets to -1. The ordinary writers need the log open and pass failures to CheckIo, while the Try
 * form returns them and accepts a closed log.
 */
#include "log/log.h"

#include "common/state.h"
#include "platform/platform.h"

namespace qbr {

namespace {
std::string TwoDigits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}
}  // namespace

std::string DateStamp() {
  ClockReading now = Sys().Now();
  std::string year = std::to_string(now.year);
  // Skips the century: 1991 gives "91" and 2000 gives "00".
  return TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + year.substr(2, 2);
}

std::string TimeStamp() {
  ClockReading now = Sys().Now();
  return TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
}

std::string LogStamp() {
  std::string date = DateStamp();
  return date + " " + TimeStamp();
}

void OpenLog() {
  // Never written through a link: whoever else can write the directory
  // must not point the callers' addresses at a file of the door's user.
  std::string fault;
  int rc =
      Sys().OpenOwn("QBR.LOG", OpenMode::kAppend, FileGuard::kNoLink, &ThisCall.LogHandle, &fault);
  // A failure with its own explanation is reported with that text; others go through CheckIo.
  if (rc != kDosOk && !fault.empty()) RuntimeErrorAbout(rc, "QBR.LOG", fault);
  CheckIo(rc);
  // Adds no bytes; it only removes an old end mark, so later writes need not look for one.
  CheckIo(Sys().Append(ThisCall.LogHandle, "", /*trim_eof_mark=*/true));
}

void WriteLogLine(const std::string& line) {
  CheckIo(Sys().Append(ThisCall.LogHandle, line + "\r\n", /*trim_eof_mark=*/false));
}

void WriteLogLines(const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& line : lines) block += line + "\r\n";
  CheckIo(Sys().Append(ThisCall.LogHandle, block, /*trim_eof_mark=*/false));
}

void WriteStampedLogLine(const std::string& message) {
  WriteLogLine(LogStamp() + message);
}

int TryWriteStampedLogLine(const std::string& message) {
  if (ThisCall.LogHandle < 0) return kDosOk;
  return Sys().Append(ThisCall.LogHandle, LogStamp() + message + "\r\n", /*trim_eof_mark=*/false);
}

void CloseLog() {
  if (ThisCall.LogHandle < 0) return;
  int handle = ThisCall.LogHandle;
  // Cleared before the close is checked, so a failure there cannot leave a stale handle behind.
  ThisCall.LogHandle = -1;
  CheckIo(Sys().Close(handle));
}

}  // namespace qbr
