// The address block that menu E writes to QBR.LOG, and the search of the log
// for the code a block handed out: an old-derivation code counts only when
// the log shows that the door gave it to this caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace qbr {

inline constexpr char kLogName[] = "QBR.LOG";

// The block's first line, the indent of its name, street and city lines, and
// the start of its last line, which the code follows.
inline constexpr char kBlockHeader[] = "               Entered Following Address:";
inline constexpr char kBlockIndent[] = "                 ";
inline constexpr char kCodeLabel[] = "               User Given Following Code : ";

// The five lines of the block, without their line ends; the name and the
// city line as the sysop is shown them (control characters as carets).
std::vector<std::string> AddressBlockLines(std::string_view full_name, std::string_view street,
                                           std::string_view city_and_zip, std::string_view code);

// Does QBR.LOG hold a block for `full_name` whose code, less its last
// character, is `stem`? Only the lines of a whole block count, each where
// the door writes it: the header, the name line of exactly this name (as
// the block shows it, control characters as carets), two
// indented lines (the caller's street and city, whatever they say) and the
// code line. The log is read as a stream, in bounded memory, up to the first
// such block; no log is no block.
bool LogHandedOutCode(std::string_view full_name, const Text255& stem);

}  // namespace qbr
