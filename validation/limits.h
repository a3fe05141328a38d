// The host's limits file LIMITS.CTL: each line begins with a security level
// and that level's allowance.
#pragma once

#include <cstdint>

namespace qbr {

inline constexpr char kLimitsName[] = "LIMITS.CTL";

// Searches LIMITS.CTL (which must exist) from the top for the first line that
// begins with `level`, and gives the number after it. False when no line
// does. Text where a number must stand ends the door with error 106.
bool FindLevelAllowance(int16_t level, int16_t* allowance);

}  // namespace qbr
