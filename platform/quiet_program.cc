#include "platform/quiet_program.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/poll_set.h"

namespace qbr {

namespace {
// How long a program told to end has before it is killed.
constexpr int kGraceMs = 1000;
// Without a pidfd (an old kernel) the wait looks at the program this often.
constexpr int kFallbackTickMs = 100;

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Takes what the program has written, keeping the first kQuietOutputMax
// bytes; false at its end.
bool TakeOutput(int fd, std::string* kept) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    size_t room = kQuietOutputMax - kept->size();
    kept->append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  }
}

bool Reaped(pid_t child, int* status) {
  pid_t r;
  do {
    r = waitpid(child, status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == child || (r < 0 && errno == ECHILD);
}

// Waits up to `ms` for the child's end; true once it is reaped.
bool AwaitEnd(pid_t child, int pidfd, int ms, int* status) {
  int64_t until = MonotonicMs() + ms;
  for (;;) {
    if (Reaped(child, status)) return true;
    int64_t left = until - MonotonicMs();
    if (left <= 0) return false;
    PollSet set;
    set.Add(pidfd, POLLIN);
    set.Wait(pidfd >= 0 ? static_cast<int>(left) : kFallbackTickMs);
  }
}

// SIGHUP (which the program ignores unless it asked otherwise) and SIGTERM
// to its group, then SIGKILL once its second is up.
void EndGroup(pid_t child, int pidfd, int* status) {
  kill(-child, SIGHUP);
  kill(-child, SIGTERM);
  if (AwaitEnd(child, pidfd, kGraceMs, status)) {
    kill(-child, SIGKILL);  // what it left running in its group
    return;
  }
  kill(-child, SIGKILL);
  while (waitpid(child, status, 0) < 0 && errno == EINTR) {
  }
}

void DrainFd(int fd) {
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}
}  // namespace

ProgramOutcome RunQuietProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, int limit_ms, int wake_fd,
                               const std::function<bool()>& must_end) {
  ProgramOutcome outcome;
  if (argv.empty()) {
    outcome.kind = ProgramOutcome::kNotStarted;
    outcome.error = "no program named";
    return outcome;
  }
  // Everything the child needs is built before the fork: it only calls
  // async-signal-safe functions.
  std::vector<std::string> args = argv;
  std::vector<std::string> entries = env;
  std::vector<char*> child_argv, child_envp;
  for (std::string& a : args) child_argv.push_back(a.data());
  child_argv.push_back(nullptr);
  for (std::string& e : entries) child_envp.push_back(e.data());
  child_envp.push_back(nullptr);

  int out[2], failure[2];
  if (pipe2(out, O_CLOEXEC) < 0) {
    outcome.kind = ProgramOutcome::kNotStarted;
    outcome.error = std::strerror(errno);
    return outcome;
  }
  if (pipe2(failure, O_CLOEXEC) < 0) {
    outcome.kind = ProgramOutcome::kNotStarted;
    outcome.error = std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return outcome;
  }
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // For the child, should it have to close its descriptors one by one.
  const int most_fds = static_cast<int>(sysconf(_SC_OPEN_MAX));
  const pid_t door = getpid();

  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // A door killed while the program runs takes the program with it: it
    // can no longer log what the program did.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != door) _exit(127);
    // A caller's hang-up must not stop the raise half-done.
    signal(SIGHUP, SIG_IGN);
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU})
      signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    // Nothing else the door holds reaches the program: not the caller's
    // socket a BBS left open, so no helper it leaves running holds his line.
    // Closed at the exec, so the failure pipe still tells of a failed one.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
      for (int fd = 3; fd < most_fds; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // A bare name is looked up in PATH (the door's, which the program's
    // environment carries on).
    execvpe(child_argv[0], child_argv.data(), child_envp.data());
    int err = errno;
    ssize_t n = write(failure[1], &err, sizeof err);
    (void)n;
    _exit(127);
  }
  int saved_errno = errno;
  CloseIfOpen(null_in);
  close(out[1]);
  close(failure[1]);
  if (child < 0) {
    close(out[0]);
    close(failure[0]);
    outcome.kind = ProgramOutcome::kNotStarted;
    outcome.error = std::strerror(saved_errno);
    return outcome;
  }
  setpgid(child, child);  // as the child does, whichever runs first

  // The failure pipe closes at the exec, or carries the exec's error.
  int err = 0;
  ssize_t got;
  do {
    got = read(failure[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(failure[0]);
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof err)) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    close(out[0]);
    outcome.kind = ProgramOutcome::kNotStarted;
    outcome.error = std::strerror(err);
    return outcome;
  }

  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  int output = out[0];
  fcntl(output, F_SETFL, O_NONBLOCK);
  int64_t deadline = MonotonicMs() + limit_ms;
  bool ended = false;
  for (;;) {
    if (Reaped(child, &status)) {
      ended = true;
      break;
    }
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      outcome.kind = ProgramOutcome::kTimedOut;
      break;
    }
    PollSet set;
    int output_at = set.Add(output, POLLIN);
    set.Add(pidfd, POLLIN);
    int wake_at = set.Add(wake_fd, POLLIN);
    int timeout = static_cast<int>(left);
    if (pidfd < 0 && timeout > kFallbackTickMs) timeout = kFallbackTickMs;
    if (set.Wait(timeout) <= 0) continue;
    if (set.Events(output_at) != 0 && !TakeOutput(output, &outcome.output)) CloseIfOpen(output);
    if (set.Events(wake_at) != 0) {
      DrainFd(wake_fd);
      if (must_end()) {
        outcome.kind = ProgramOutcome::kStopped;
        break;
      }
    }
  }
  if (!ended) EndGroup(child, pidfd, &status);
  // What it wrote before it ended; a descendant that holds the pipe open is
  // not waited for.
  if (output >= 0) TakeOutput(output, &outcome.output);
  CloseIfOpen(output);
  CloseIfOpen(pidfd);
  if (ended) {
    if (WIFEXITED(status)) {
      outcome.kind = ProgramOutcome::kExited;
      outcome.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      outcome.kind = ProgramOutcome::kSignalled;
      outcome.code = WTERMSIG(status);
    }
  }
  return outcome;
}

}  // namespace qbr
