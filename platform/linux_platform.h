// The real platform: Linux terminal, serial devices, sockets, files.
#pragma once

#include "platform/platform.h"

namespace qbr {

// The one real platform of the process; created on first use.
Platform& LinuxPlatform();

}  // namespace qbr
