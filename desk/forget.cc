#include "desk/forget.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "desk/desk_output.h"
#include "log/log.h"
#include "platform/platform.h"
#include "validation/log_records.h"

namespace qbr {

namespace {
// The raises named in the command's answer; of more, only how many.
constexpr size_t kMostNamed = 20;

// A user number as the log writes it after "#": one word.
bool IsUserNumber(std::string_view number) {
  if (number.empty()) return false;
  for (char c : number)
    if (static_cast<unsigned char>(c) <= ' ') return false;
  return true;
}

struct Raises {
  std::vector<LoggedRaise> named;  // the first ones not yet forgotten
  size_t count = 0;                // all of them
};

// The raises of the user number's accounts since the last line that forgot
// them, as the open log holds them.
int FindRaises(int handle, const std::string& number, Raises* found) {
  return ReadLogLines(handle, [&](const LogLine& line) {
    // A line still being written is no line yet.
    if (line.unended) return false;
    if (line.too_long) return true;
    if (std::optional<LoggedRaise> raise = ParseRaiseLine(line.text)) {
      if (ParseCaller(raise->caller).number != number) return true;
      if (found->named.size() < kMostNamed) found->named.push_back(*raise);
      ++found->count;
    } else if (std::optional<ForgottenRaise> forget = ParseForgetLine(line.text)) {
      if (forget->number == number) *found = Raises();
    }
    return true;
  });
}
}  // namespace

int ForgetRaise(const std::string& dir, const std::string& number, std::string* complaint) {
  if (!IsUserNumber(number)) {
    *complaint = "--forget takes a user number, as the log writes it after #";
    return 1;
  }
  *complaint = DirectoryFault(dir);
  if (!complaint->empty()) return 1;
  const std::string name = DeskFile(dir, kLogName);
  const std::string shown_number = CaretNotation(number);
  int handle = -1;
  std::string why;
  int rc = Sys().OpenOwn(name, OpenMode::kRead, FileGuard::kNoLink, &handle, &why);
  if (NoSuchFile(rc)) {
    *complaint = name + ": no log, so no raise of user #" + shown_number + " to forget";
    return 1;
  }
  if (rc != kDosOk) {
    *complaint = FileComplaint(name, rc, why);
    return 1;
  }
  Raises raises;
  rc = FindRaises(handle, number, &raises);
  Sys().Close(handle);
  if (rc != kDosOk) {
    *complaint = FileComplaint(name, rc);
    return 1;
  }
  if (raises.count == 0) {
    *complaint = name + " holds no raise of user #" + shown_number + " that is not forgotten";
    return 1;
  }
  // The log was there a moment ago: it is appended to, never made anew.
  rc = Sys().OpenOwn(name, OpenMode::kReadWrite, FileGuard::kNoLink, &handle, &why);
  if (rc == kDosOk) {
    rc = Sys().Append(handle, LogStamp() + ForgetRaiseMessage(number) + "\r\n",
                      /*trim_eof_mark=*/true);
    int closed = Sys().Close(handle);
    if (rc == kDosOk) rc = closed;
  }
  if (rc != kDosOk) {
    *complaint = FileComplaint(name, rc, why) + "; nothing forgotten";
    return 1;
  }
  DeskOutput out;
  out.Add("user #" + shown_number + " may validate again; forgotten:\n");
  for (const LoggedRaise& raise : raises.named)
    out.Add("  " + raise.date + " " + CaretNotation(raise.caller) +
            (raise.pending ? " (pending)\n" : "\n"));
  if (raises.count > raises.named.size())
    out.Add("  and " + std::to_string(raises.count - raises.named.size()) + " more\n");
  // The line is in the log: an answer that cannot be written changes nothing.
  if (!out.Finish()) *complaint = out.failure();
  return complaint->empty() ? 0 : 1;
}

}  // namespace qbr
