#include "log/log.h"

#include "platform/platform.h"

namespace qbr {

namespace {
int log_handle = -1;

std::string TwoDigits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}
}  // namespace

std::string DateStamp() {
  ClockReading now = Sys().Now();
  std::string year = std::to_string(now.year);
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
  CheckIo(Sys().Open("QBR.LOG", OpenMode::kAppend, &log_handle));
  CheckIo(Sys().Append(log_handle, "", /*trim_eof_mark=*/true));
}

void WriteLogLine(const std::string& line) {
  CheckIo(Sys().Append(log_handle, line + "\r\n", /*trim_eof_mark=*/false));
}

void WriteLogLines(const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& line : lines) block += line + "\r\n";
  CheckIo(Sys().Append(log_handle, block, /*trim_eof_mark=*/false));
}

void WriteStampedLogLine(const std::string& message) {
  WriteLogLine(LogStamp() + message);
}

int TryWriteStampedLogLine(const std::string& message) {
  if (log_handle < 0) return kDosOk;
  return Sys().Append(log_handle, LogStamp() + message + "\r\n", /*trim_eof_mark=*/false);
}

void CloseLog() {
  if (log_handle < 0) return;
  int handle = log_handle;
  log_handle = -1;
  CheckIo(Sys().Close(handle));
}

}  // namespace qbr
