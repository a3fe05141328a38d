// Menu R: the code from the letter, and the raised access.
#pragma once

#include "common/state.h"

namespace qbr {

// After this many wrong codes in one call, menu R asks for no more codes in
// that call, so a code cannot be found by trying; a later call may try again.
inline constexpr int kMaxInvalidCodes = 3;

void Register(CallState& call);
void RaiseAccess(CallState& call);

}  // namespace qbr
