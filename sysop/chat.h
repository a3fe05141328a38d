// The sysop's chat with the caller (Alt-C).
#pragma once

namespace qbr {

// Runs until the sysop's Esc, a lost carrier or a return request; its
// minutes are not charged to the caller.
void SysopChat();

}  // namespace qbr
