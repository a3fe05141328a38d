// QBR_RAISE: the sysop's program that raises a caller on a BBS that reads no
// EXITINFO.BBS back (ENiGMA½, WWIV...), run after a correct code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/state.h"

namespace qbr {

// How long the door waits for the program.
inline constexpr int kRaiseLimitMs = 30000;
// The exit status of a program that has taken the raise on but can only make
// it later (the BBS writes the caller's record back when he logs off, or
// reads it at his next log-in): the caller and the log are told so.
inline constexpr int kRaisePendingStatus = 99;
// The most lines of its output that go to the log, and their width.
inline constexpr size_t kRaiseLogLines = 5;
inline constexpr size_t kRaiseLogWidth = 200;

// QBR_RAISE split at blanks into the program and its fixed arguments; empty
// when it is unset or blank. Nothing is ever added to these words.
std::vector<std::string> RaiseCommand();

// The program's environment: the door's own, less any entry of a fact's
// name, plus the facts of the call's caller that the drop file and QBR.CFG
// give.
// `allowance` is the validated level's allowance from LIMITS.CTL, when found.
std::vector<std::string> RaiseEnvironment(const CallState& call, std::optional<int16_t> allowance);

enum class RaiseOutcome {
  kRaised,   // exit status 0
  kPending,  // kRaisePendingStatus
  kFailed,   // anything else
};

// Runs the command; its output goes to the log, a few lines at most, and
// when it failed a line with how it ended.
RaiseOutcome RunRaiseCommand(const CallState& call, const std::vector<std::string>& command,
                             std::optional<int16_t> allowance);

}  // namespace qbr
