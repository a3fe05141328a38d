// The fake platform as every unit test starts from it: the door's call state
// and the platform's back at their start-of-run values, whatever the case
// before left.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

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

// DOS text: every line ended by CR LF.
inline std::string DosLines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// Runs `body` and returns the exit code it ended with, or -1 when it returned.
inline int ExitCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const FakeExit& e) {
    return e.code;
  }
  return -1;
}

}  // namespace qbr
