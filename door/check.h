// qbr --check: the sysop's look at the door's set-up, run in the door's
// directory with the environment the BBS gives the door.
#pragma once

#include <string>
#include <vector>

#include "common/state.h"

namespace qbr {

struct CheckReport {
  // What the sysop must know before the rest: how the check was run.
  std::vector<std::string> notes;
  // Each a problem the door would meet, with what to do about it.
  std::vector<std::string> problems;
  // What the door would do for the caller of the drop file.
  std::vector<std::string> facts;
};

// Reads QBR.CFG, LIMITS.CTL, the key and log files, QBR_LINK and QBR_COMn,
// QBR_RAISE and, when `named`, the drop file `node` names, as a call reads
// them. It opens no link, writes no file and makes no key. Run by root in a
// directory of another account's, it gives root up for good and checks as
// that account, which the BBS runs the door as, saying so with the line to
// run instead: `command`, the check's own command line as typed.
CheckReport CheckDoor(const NodeFiles& node, bool named,
                      const std::string& command = "qbr --check");

// The words of a command line as a POSIX shell takes them back: quoted
// where a word holds anything but letters, digits and -_./=:@%+,.
std::string ShellLine(const std::vector<std::string>& words);

// The report as the sysop reads it: a line per problem, the facts, and a
// last line with the count.
std::string CheckReportText(const CheckReport& report);

}  // namespace qbr
