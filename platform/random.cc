/*
 * Keeps one process-wide 32-bit state, which seeding replaces and each draw with a positive bound
 * advances.
 */
#include "platform/random.h"

namespace qbr {

namespace {
uint32_t random_seed = 0;
}  // namespace

void SeedRandom(uint32_t seed) {
  random_seed = seed;
}

void SeedRandomFromClock(const ClockReading& now) {
  SeedRandom(static_cast<uint32_t>(now.hour) << 24 | static_cast<uint32_t>(now.minute) << 16 |
             static_cast<uint32_t>(now.second) << 8 | static_cast<uint32_t>(now.hundredths));
}

int RandomBelow(int bound) {
  if (bound <= 0) return 0;
  random_seed = random_seed * 134775813u + 1u;
  // Scales the state as a fraction of 2^32: 0x80000000 with bound 10 gives 5.
  return static_cast<int>((static_cast<uint64_t>(random_seed) * static_cast<uint32_t>(bound)) >>
                          32);
}

}  // namespace qbr
