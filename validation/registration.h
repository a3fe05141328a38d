// Menu R: the code from the letter, and the raised access.
#pragma once

namespace qbr {

void Register();
void RaiseAccess();

}  // namespace qbr
