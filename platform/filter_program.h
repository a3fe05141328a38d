// Running a program as a filter for the sysop's commands: fed through a pipe
// to its standard input, its standard output read back through another,
// both watched in one poll so that neither side waits on the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qbr {

// Runs argv[0] (a path) with the arguments after it and exactly `env`:
// `next_input` gives its input a chunk at a time (empty at the end; false
// when it fails), `take_output` takes its output as it comes (false when it
// cannot), its standard error is kept (the first kQuietOutputMax bytes) in
// the outcome's `output`. A side that fails kills it (kStopped). It dies
// with this process, and a closed pipe to it is an error, never SIGPIPE.
ProgramOutcome RunFilterProgram(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env,
                                const std::function<bool(std::string*)>& next_input,
                                const std::function<bool(const std::string&)>& take_output);

}  // namespace qbr
