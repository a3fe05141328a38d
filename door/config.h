// QBR.CFG, the sysop's settings for the door.
#pragma once

namespace qbr {

// Fills Config. Ends the door with 2 when the file is missing, 106 when a
// number line holds no number.
void ReadConfig();

}  // namespace qbr
