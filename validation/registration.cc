#include "validation/registration.h"

namespace qbr {

// Placeholders until the registration lands.
void Register() {}
void RaiseAccess() {}

}  // namespace qbr
