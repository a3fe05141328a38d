// QBR.CFG, the sysop's settings for the door.
#pragma once

#include "common/state.h"

namespace qbr {

inline constexpr char kConfigName[] = "QBR.CFG";

// Reads QBR.CFG into `config` as the door's start-up does: kDosOk, or
// kDosFileNotFound when there is none, the error of its open, or
// kDosInvalidNumber with `*bad_number` the number (1 to 4) that is none.
int LoadConfig(DoorConfig* config, int* bad_number);

// Fills Config. Ends the door with 2 when the file is missing, 106 when a
// number line holds no number.
void ReadConfig(DoorConfig& config);

}  // namespace qbr
