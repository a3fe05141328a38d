// qbr --forget USER [DIR]: the sysop lets the accounts of a user number
// validate again after a raise the log holds. The door remembers in
// QBR.LOG whom it raised, so that a raise the BBS applies only later is
// not asked for twice; a sysop who lowers such a caller again by hand, or
// whose BBS lost the raise, clears that memory with this line in the log.
#pragma once

#include <string>

namespace qbr {

// Appends the sysop's line for user number `number` to `dir`'s QBR.LOG (no
// dir: the current directory's) when the log holds a raise of his that no
// such line has forgotten yet, and writes to standard output which raises
// are forgotten. The exit code: 0, or 1 with `*complaint` saying what kept
// it (no such raise, a file it could not read or write); nothing is
// written then, and no log is made where there is none.
int ForgetRaise(const std::string& dir, const std::string& number, std::string* complaint);

}  // namespace qbr
