// Menu E: the caller's postal address, logged with his code, and the letter.
#pragma once

namespace qbr {

void EnterAddress();

// A caller whose name has no character but blanks: told the option cannot
// be used, and one log line for the sysop. Menus E and R both refuse him.
void RefuseNamelessCaller();

}  // namespace qbr
