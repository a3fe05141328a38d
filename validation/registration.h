// Menu R: the code from the letter, and the raised access.
#pragma once

#include <optional>

#include "common/state.h"
#include "validation/log_records.h"
#include "validation/raise_command.h"

namespace qbr {

// After this many wrong codes in one call, menu R asks for no more codes in
// that call, so a code cannot be found by trying; a later call may try again.
inline constexpr int kMaxInvalidCodes = 3;

// The empty file whose lock is a node's turn with an old letter, beside the
// log in the door's directory.
inline constexpr char kTurnName[] = "QBR.LCK";

// How long a node waits for another's turn with an old letter: that raise
// program's limit and the reading of the log around it. Never longer, so
// no caller is held by a program that hangs.
inline constexpr int kOldLetterTurnMs = kRaiseLimitMs + 5000;

void Register(CallState& call);
// Raises the caller after a correct code; `letter` is the block whose
// letter the code came from, when it was one mailed before codes named the
// account: the raise's log line marks it used.
void RaiseAccess(CallState& call, const std::optional<SpentLetter>& letter);

}  // namespace qbr
