// DORINFO1.DEF, the drop file the BBS writes about the caller, and the port
// set-up it names.
#pragma once

#include <cstdint>
#include <string>

namespace qbr {

// Fills Drop (all but FullName) and opens the port when one is named. Ends
// the door with 3 when the file is missing, 1 for a bad port line or a port
// on which nothing answers.
void ReadDropFile();

// The speed from the first two characters of line 5: 30 is 300, 12 is 1200,
// 24 is 2400, 48 is 4800, 96 is 9600; any other value is passed on.
int16_t DropFileSpeed(const std::string& line5);

}  // namespace qbr
