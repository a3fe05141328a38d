#include "validation/raise_memory.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "validation/log_records.h"

namespace qbr {

bool LogHoldsRaise(std::string_view caller, std::string_view number) {
  int handle = -1;
  std::string fault;
  if (OpenTrustedLog(&handle, &fault) != TrustedLog::kOpen) return false;
  // The numbers of the last raise line for him and of the last line that
  // forgot his user number's raises; 0 for none.
  uint64_t at = 0, raised = 0, forgotten = 0;
  CheckIo(ReadLogLines(handle, [&](const LogLine& line) {
    if (line.unended) return false;
    ++at;
    if (line.too_long) return true;
    if (std::optional<LoggedRaise> raise = ParseRaiseLine(line.text); raise) {
      if (raise->caller == caller) raised = at;
    } else if (std::optional<ForgottenRaise> forget = ParseForgetLine(line.text); forget) {
      if (forget->number == number) forgotten = at;
    }
    return true;
  }));
  CheckIo(Sys().Close(handle));
  return raised > forgotten;
}

}  // namespace qbr
