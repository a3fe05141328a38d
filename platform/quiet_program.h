// Running a program of the sysop's (QBR_RAISE) away from the caller and the
// console: no shell, its own process group, SIGHUP ignored, its output kept
// for the log, a bound on how long the door waits for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qbr {

// Runs argv[0] (looked up in PATH when it holds no '/') with the fixed
// arguments after it and exactly the environment `env`; standard input is
// /dev/null, standard output and error are captured. A hang-up while it
// runs does not stop it; `must_end` (asked whenever `wake_fd` becomes
// readable, which is then drained) turns the wait into an end: the group
// gets SIGHUP and SIGTERM, and SIGKILL a second later. So does the time
// limit.
ProgramOutcome RunQuietProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, int limit_ms, int wake_fd,
                               const std::function<bool()>& must_end);

}  // namespace qbr
