// The fake platform as every unit test starts from it: the door's global
// records back at their start-of-run values, whatever the case before left.
#pragma once

#include "common/state.h"
#include "platform/fake_platform.h"

namespace qbr {

struct TestPlatform : FakePlatform {
  TestPlatform() { ResetDoorState(); }
};

}  // namespace qbr
