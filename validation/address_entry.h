// Menu E: the caller's postal address, logged with his code, and the letter.
#pragma once

namespace qbr {

void EnterAddress();

}  // namespace qbr
