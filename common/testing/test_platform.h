// The fake platform as every unit test starts from it: the door's global
// records back at their start-of-run values, whatever the case before left.
#pragma once

#include "common/state.h"
#include "platform/fake_platform.h"

namespace qbr {

struct TestPlatform : FakePlatform {
  TestPlatform() {
    ResetDoorState();
    // PLATFORM RESET: the platform's own file-level state (the random seed)
    // is put back here too, by platform/'s reset function once it has one.
  }
};

}  // namespace qbr
