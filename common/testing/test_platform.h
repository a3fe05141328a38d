// The fake platform as every unit test starts from it: the door's call state
// and the platform's back at their start-of-run values, whatever the case
// before left.
#pragma once

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/platform.h"

namespace qbr {

struct TestPlatform : FakePlatform {
  TestPlatform() {
    ResetDoorState();
    // The platform's own state of a call (the random seed), below common/'s.
    ResetPlatformState();
  }
};

}  // namespace qbr
