// The host's limits file LIMITS.CTL: each line begins with a security level
// and that level's allowance.
#pragma once

#include <cstdint>

namespace qbr {

inline constexpr char kLimitsName[] = "LIMITS.CTL";

// Searches LIMITS.CTL (which must exist) from the top for the first line that
// begins with `level`, and gives the number after it, with `*found` false
// when no line does: kDosOk, the error of the open, or kDosInvalidNumber
// for text where a number must stand.
int LookUpLevelAllowance(int16_t level, bool* found, int16_t* allowance);

// As LookUpLevelAllowance, true when found; an error ends the door.
bool FindLevelAllowance(int16_t level, int16_t* allowance);

}  // namespace qbr
