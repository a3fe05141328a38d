/*
 * Runs real child processes through RunQuietProgram and checks the kind, code, output and error it
 * reports. Shell scripts go through RunScript; the tests about argv itself call RunQuietProgram
 * directly. Scripts that use external programs bring their own PATH, since the child inherits none
 * of the test's environment. The timed tests bound the elapsed time well below their 30-second
 * sleeps, so waiting for the sleeper would fail them.
 */
#include "platform/quiet_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace qbr {
namespace {

// With wake_fd at -1 the wait is never woken, so `end` matters only to a test that passes a
// descriptor.
ProgramOutcome RunScript(const std::string& script, const std::vector<std::string>& env = {},
                         int limit_ms = 5000, int wake_fd = -1, bool end = false) {
  return RunQuietProgram({"/bin/sh", "-c", script}, env, limit_ms, wake_fd, [end] { return end; });
}

TEST(RunQuietProgramTest, HowItEnded) {
  const struct {
    const char* script;
    ProgramOutcome::Kind kind;
    // The exit status for kExited, the signal number for kSignalled.
    int code;
  } kCases[] = {
      {"exit 0", ProgramOutcome::kExited, 0},
      {"exit 3", ProgramOutcome::kExited, 3},
      {"kill -USR1 $$", ProgramOutcome::kSignalled, SIGUSR1},
      // A hang-up does not stop it: SIGHUP is ignored.
      {"kill -HUP $$; exit 5", ProgramOutcome::kExited, 5},
  };
  for (const auto& c : kCases) {
    ProgramOutcome o = RunScript(c.script);
    EXPECT_EQ(o.kind, c.kind) << c.script;
    EXPECT_EQ(o.code, c.code) << c.script;
  }
}

TEST(RunQuietProgramTest, ItsOutputAndEnvironmentAndGroup) {
  // The $(id) comes back literally because no shell parses the environment on its way in. HOME was
  // not passed, so nothing follows the bar, and read meets end of file at once, leaving the line
  // empty.
  ProgramOutcome o = RunScript(
      "echo \"$QBR_X|$HOME\"; echo err >&2; read line; echo \"in:$line\";"
      " test \"$(ps -o pgid= -p $$)\" -eq $$ && echo own group",
      {"QBR_X=a b; $(id)", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(o.kind, ProgramOutcome::kExited);
  // Exactly the environment given; standard input is /dev/null.
  EXPECT_EQ(o.output, "a b; $(id)|\nerr\nin:\nown group\n");
}

TEST(RunQuietProgramTest, ItHoldsNoDescriptorOfTheDoorsButTheStandardOnes) {
  // Descriptors the door holds, inheritable or not (a BBS's socket is).
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // dup2 leaves the copy without close-on-exec, so only the child's own sweep from descriptor 3 up
  // can keep 200 out.
  int kept = dup2(pipe_fds[1], 200);
  ASSERT_EQ(kept, 200);
  int cloexec = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // $$ lists the shell's descriptors; ls would add the directory it is reading to its own.
  ProgramOutcome o = RunScript("ls /proc/$$/fd | sort -n | tr '\\n' ' '", {"PATH=/usr/bin:/bin"});
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(kept);
  close(cloexec);
  EXPECT_EQ(o.kind, ProgramOutcome::kExited);
  EXPECT_EQ(o.output, "0 1 2 ");
}

TEST(RunQuietProgramTest, OutputIsKeptOnlyToItsBound) {
  // Output past the bound is still read and dropped, so the writer never blocks on a full pipe and
  // reaches its exit.
  ProgramOutcome o =
      RunScript("head -c 100000 /dev/zero | tr '\\0' x; exit 0", {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(o.kind, ProgramOutcome::kExited);
  EXPECT_EQ(o.output, std::string(kQuietOutputMax, 'x'));
}

TEST(RunQuietProgramTest, TheLimitStopsItAndWhatItStarted) {
  auto start = std::chrono::steady_clock::now();
  // The background sleep shares the shell's group and is signalled with it. 300 ms plus at most a
  // second's grace stays under 2500.
  ProgramOutcome o = RunScript("sleep 30 & echo started; wait", {"PATH=/usr/bin:/bin"}, 300);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.kind, ProgramOutcome::kTimedOut);
  EXPECT_EQ(o.output, "started\n");
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(RunQuietProgramTest, TheDoorToldToEndStopsIt) {
  int wake[2];
  // The drain reads until nothing is left; on a blocking pipe with its write end open it would
  // hang.
  ASSERT_EQ(pipe2(wake, O_NONBLOCK), 0);  // as the door's own wake pipe
  ASSERT_EQ(write(wake[1], "h", 1), 1);
  auto start = std::chrono::steady_clock::now();
  ProgramOutcome o = RunScript("sleep 30", {"PATH=/usr/bin:/bin"}, 20000, wake[0], true);
  EXPECT_EQ(o.kind, ProgramOutcome::kStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // Woken but not told to end (a hang-up): it is waited for.
  ASSERT_EQ(write(wake[1], "h", 1), 1);
  o = RunScript("sleep 0.3; exit 4", {"PATH=/usr/bin:/bin"}, 20000, wake[0], false);
  EXPECT_EQ(o.kind, ProgramOutcome::kExited);
  EXPECT_EQ(o.code, 4);
  close(wake[0]);
  close(wake[1]);
}

TEST(RunQuietProgramTest, AProgramThatCannotRun) {
  const struct {
    std::vector<std::string> argv;
    const char* error;
  } kCases[] = {
      {{"/nonexistent/raise"}, "No such file or directory"},
      {{"no-such-raise-program"}, "No such file or directory"},
      {{"/dev/null"}, "Permission denied"},
      {{}, "no program named"},
  };
  for (const auto& c : kCases) {
    // The first three errors are execvpe's errno sent back over the failure pipe; the empty argv
    // is refused before any fork.
    ProgramOutcome o =
        RunQuietProgram(c.argv, {"PATH=/usr/bin:/bin"}, 5000, -1, [] { return false; });
    EXPECT_EQ(o.kind, ProgramOutcome::kNotStarted);
    EXPECT_EQ(o.error, c.error);
  }
}

TEST(RunQuietProgramTest, ABareNameIsLookedUpInPath) {
  // execvpe searches the PATH of the calling process, not the one in the environment passed here.
  ProgramOutcome o = RunQuietProgram({"echo", "-n", "x y"}, {"PATH=/usr/bin:/bin"}, 5000, -1,
                                     [] { return false; });
  EXPECT_EQ(o.kind, ProgramOutcome::kExited);
  EXPECT_EQ(o.output, "x y");
}

}  // namespace
}  // namespace qbr
