#include "validation/address_entry.h"

namespace qbr {

// Placeholder until the address entry lands.
void EnterAddress() {}

}  // namespace qbr
