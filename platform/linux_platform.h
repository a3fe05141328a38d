// The real platform: Linux terminal, serial devices, sockets, files.
#pragma once

#include "platform/platform.h"

namespace qbr {

// The one real platform of the process; created on first use.
Platform& LinuxPlatform();

// Puts /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file or pipe the door opens later takes their place. Called first thing.
void FillClosedStandardDescriptors();

}  // namespace qbr
