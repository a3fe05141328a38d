#include "sysop/chat.h"

namespace qbr {

// Placeholder until the chat lands.
void SysopChat() {}

}  // namespace qbr
