// Line input from both sides, ending on Enter, a lost carrier, the time
// limit, inactivity or a return request.
#pragma once

#include "common/types.h"

namespace qbr {

// Ends the line on both sides when the input is over. `entered`, when
// given, says whether Enter ended it (on either side), rather than a lost
// carrier, the time limit, inactivity or a return request.
Text255 ReadLine(bool* entered = nullptr);
// ReadLine without that closing line end.
Text255 ReadAnswer();

}  // namespace qbr
