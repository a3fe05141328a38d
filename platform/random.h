// The door's random generator: a 32-bit linear congruential generator seeded
// once from the time of day. Its only use is a validation code's last
// character.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace qbr {

void SeedRandom(uint32_t seed);
// Hours, minutes, seconds and hundredths of the reading.
void SeedRandomFromClock(const ClockReading& now);
// A whole number from 0 to bound - 1, each equally likely; 0 when bound <= 0.
int RandomBelow(int bound);

}  // namespace qbr
