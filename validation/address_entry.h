// Menu E: the caller's postal address, logged with his code, and the letter.
#pragma once

#include "common/state.h"

namespace qbr {

void EnterAddress(CallState& call);

// Reads the caller's level into the call's exit record: true when it is the
// unvalidated level; else he is told he is validated already. Menus E and R
// both begin so.
bool CallerIsUnvalidated(CallState& call);

// A caller whose name has no character but blanks: told the option cannot
// be used, and one log line for the sysop. Menus E and R both refuse him.
void RefuseNamelessCaller();

}  // namespace qbr
