#include "platform/filter_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qbr {
namespace {

struct Filtered {
  ProgramOutcome outcome;
  std::string out;
  size_t fed = 0;
};

// Runs the shell command as a filter over `input`, fed in chunks of 4 KiB;
// `take_most` bytes of output are taken, then taking fails.
Filtered Filter(const std::string& command, const std::string& input,
                size_t take_most = std::string::npos) {
  Filtered f;
  f.outcome = RunFilterProgram(
      {"/bin/sh", "-c", command}, {"PATH=/usr/bin:/bin"},
      [&](std::string* chunk) {
        *chunk = input.substr(f.fed, 4096);
        f.fed += chunk->size();
        return true;
      },
      [&](const std::string& bytes) {
        if (f.out.size() + bytes.size() > take_most) return false;
        f.out += bytes;
        return true;
      });
  return f;
}

// Both ways at once, each far past what a pipe holds: neither side waits
// on the other for ever.
TEST(RunFilterProgramTest, InAndOutTogether) {
  std::string input;
  for (int i = 0; input.size() < (4u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  Filtered f = Filter("cat", input);
  EXPECT_EQ(f.outcome.kind, ProgramOutcome::kExited);
  EXPECT_EQ(f.outcome.code, 0);
  EXPECT_EQ(f.out, input);
  // Its standard error is kept apart, its exit status told.
  f = Filter("cat >/dev/null; echo said >&2; echo out; exit 3", "x");
  EXPECT_EQ(f.outcome.kind, ProgramOutcome::kExited);
  EXPECT_EQ(f.outcome.code, 3);
  EXPECT_EQ(f.outcome.output, "said\n");
  EXPECT_EQ(f.out, "out\n");
}

// A program that ends without reading is an exit to report, never a
// SIGPIPE; one whose output cannot be taken is killed.
TEST(RunFilterProgramTest, WhenEitherSideStops) {
  std::string input(1 << 20, 'x');
  Filtered f = Filter("echo no paper >&2; exit 1", input);
  EXPECT_EQ(f.outcome.kind, ProgramOutcome::kExited);
  EXPECT_EQ(f.outcome.code, 1);
  EXPECT_EQ(f.outcome.output, "no paper\n");
  f = Filter("cat", input, 1000);
  EXPECT_EQ(f.outcome.kind, ProgramOutcome::kStopped);
  f = Filter("kill -9 $$", input);
  EXPECT_EQ(f.outcome.kind, ProgramOutcome::kSignalled);
  EXPECT_EQ(f.outcome.code, 9);
  ProgramOutcome missing = RunFilterProgram(
      {"/nonexistent/qbr-letters-pdf"}, {}, [](std::string* c) { return c->empty(); },
      [](const std::string&) { return true; });
  EXPECT_EQ(missing.kind, ProgramOutcome::kNotStarted);
  EXPECT_EQ(missing.error, "No such file or directory");
  // Input that cannot be had stops it too.
  ProgramOutcome stopped = RunFilterProgram(
      {"/bin/cat"}, {}, [](std::string*) { return false; },
      [](const std::string&) { return true; });
  EXPECT_EQ(stopped.kind, ProgramOutcome::kStopped);
}

}  // namespace
}  // namespace qbr
