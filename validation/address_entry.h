// Menu E: the caller's postal address, logged with his code, and the letter.
#pragma once

#include <string>

#include "common/state.h"

namespace qbr {

void EnterAddress(CallState& call);

// Reads the caller's level into the call's exit record: true when it is the
// unvalidated level and no raise of this call has changed it; else he is
// told he is validated already. Menus E and R both begin so.
bool CallerIsUnvalidated(CallState& call);

// The caller's name as the sysop's log and letters show it: whole, cut to
// what the letter's address line holds, control characters as carets.
std::string ShownName(const DropInfo& drop);

// A caller whose name has no character but blanks: told the option cannot
// be used, and one log line for the sysop. Menus E and R both refuse him.
void RefuseNamelessCaller();

}  // namespace qbr
