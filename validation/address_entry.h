// Menu E: the caller's postal address, logged with his code, and the letter.
#pragma once

#include <string>

#include "common/state.h"

namespace qbr {

void EnterAddress(CallState& call);

// Reads the caller's level into the call's exit record: true when it is the
// unvalidated level, no raise of this call has changed it and the log holds
// no raise of his account from an earlier call; else he is told he is
// validated already. Menus E and R both begin so.
bool CallerIsUnvalidated(CallState& call);

// The caller's name as the sysop's log and letters show it: whole, cut to
// what the letter's address line holds, control characters as carets.
std::string ShownName(const DropInfo& drop);
// The caller as the log's lines name him: ShownName, and his account after
// it when he has a user number ("Ann Tester (#4 annie)").
std::string LoggedName(const DropInfo& drop);

// A caller whose name has no character but blanks: told the option cannot
// be used, and one log line for the sysop. Menus E and R both refuse him.
void RefuseNamelessCaller();

}  // namespace qbr
