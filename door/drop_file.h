// DORINFO1.DEF, the drop file the BBS writes about the caller, and the port
// set-up it names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/state.h"
#include "platform/link_choice.h"

namespace qbr {

// What a drop file says of the caller's link, as LoadDropFile reads it.
struct DropFileLink {
  DropLink said;       // the port line or comm type, when `known`
  bool known = false;  // DORINFO: COM0 to COM4; DOOR32.SYS: comm type 0 to 2
  std::string line;    // that line as written
  uint16_t speed = 0;  // the speed to set a named port to; 0 leaves it
};

// Reads the node's drop file into `drop`: kDosOk, or
// kDosFileNotFound when there is none (or one named on the command line that
// cannot be read), or the error of its open. Nothing is opened but the file.
int LoadDropFile(const NodeFiles& node, DropInfo* drop, DropFileLink* link);

// The caller's name as the door showed it and made its older codes from
// it: the first and last name fields (20 bytes each, as the drop file has
// them) with A to Z proper-cased, one blank between, cut to 35.
ShortString<35> CallerFullName(std::string_view first, std::string_view last);
// The caller's whole name, proper-cased: the name his letter goes to.
std::string CallerWholeName(const DropInfo& drop);

// Fills the call's DropInfo from its node's drop file
// and opens the port when one is named. Ends the door with 3 when the file
// is missing, 1 for a bad port line or a port on which nothing answers.
void ReadDropFile(CallState& call);

// The speed from the first two characters of line 5: 30 is 300, 12 is 1200,
// 24 is 2400, 48 is 4800, 96 is 9600; any other value is passed on.
int16_t DropFileSpeed(const std::string& line5);

}  // namespace qbr
