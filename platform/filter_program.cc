#include "platform/filter_program.h"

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
// What one read of the program's output takes.
constexpr size_t kOutputChunk = 65536;

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

ProgramOutcome NotStarted(const std::string& why) {
  ProgramOutcome outcome;
  outcome.kind = ProgramOutcome::kNotStarted;
  outcome.error = why;
  return outcome;
}

// Reads what is there of `fd` into `bytes`; false at its end or on an error.
bool ReadSome(int fd, std::string* bytes) {
  bytes->resize(kOutputChunk);
  ssize_t n;
  do {
    n = read(fd, bytes->data(), bytes->size());
  } while (n < 0 && errno == EINTR);
  bytes->resize(n > 0 ? static_cast<size_t>(n) : 0);
  return n > 0 || (n < 0 && errno == EAGAIN);
}

// The pipes to and from the program, closed when it is done with.
struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int failure[2] = {-1, -1};
  ~Pipes() {
    for (int* pair : {in, out, err, failure}) {
      CloseIfOpen(pair[0]);
      CloseIfOpen(pair[1]);
    }
  }
  bool Open() {
    for (int* pair : {in, out, err, failure})
      if (pipe2(pair, O_CLOEXEC) < 0) return false;
    return true;
  }
};
}  // namespace

ProgramOutcome RunFilterProgram(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env,
                                const std::function<bool(std::string*)>& next_input,
                                const std::function<bool(const std::string&)>& take_output) {
  if (argv.empty()) return NotStarted("no program named");
  // Built before the fork: the child only calls async-signal-safe functions.
  std::vector<std::string> args = argv, entries = env;
  std::vector<char*> child_argv, child_envp;
  for (std::string& a : args) child_argv.push_back(a.data());
  child_argv.push_back(nullptr);
  for (std::string& e : entries) child_envp.push_back(e.data());
  child_envp.push_back(nullptr);
  Pipes pipes;
  if (!pipes.Open()) return NotStarted(std::strerror(errno));
  // A program that stops reading is an error to write to, not a signal.
  signal(SIGPIPE, SIG_IGN);
  const int most_fds = static_cast<int>(sysconf(_SC_OPEN_MAX));
  const pid_t parent = getpid();

  pid_t child = fork();
  if (child == 0) {
    // Killed with the command: no one would read what it goes on writing.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    for (int s : {SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(pipes.in[0], STDIN_FILENO);
    dup2(pipes.out[1], STDOUT_FILENO);
    dup2(pipes.err[1], STDERR_FILENO);
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
      for (int fd = 3; fd < most_fds; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    execve(child_argv[0], child_argv.data(), child_envp.data());
    int err = errno;
    ssize_t n = write(pipes.failure[1], &err, sizeof err);
    (void)n;
    _exit(127);
  }
  int saved_errno = errno;
  CloseIfOpen(pipes.in[0]);
  CloseIfOpen(pipes.out[1]);
  CloseIfOpen(pipes.err[1]);
  CloseIfOpen(pipes.failure[1]);
  if (child < 0) return NotStarted(std::strerror(saved_errno));

  // The failure pipe closes at the exec, or carries the exec's error.
  int err = 0;
  ssize_t got;
  do {
    got = read(pipes.failure[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof err)) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return NotStarted(std::strerror(err));
  }

  ProgramOutcome outcome;
  int& input = pipes.in[1];
  int& output = pipes.out[0];
  int& errors = pipes.err[0];
  for (int fd : {input, output, errors}) fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string chunk, read_back;
  size_t chunk_at = 0;
  bool stopped = false;
  while (!stopped && (input >= 0 || output >= 0 || errors >= 0)) {
    if (input >= 0 && chunk_at == chunk.size()) {
      chunk_at = 0;
      if (!next_input(&chunk)) {
        stopped = true;
        break;
      }
      // Its end of input: it finishes what it draws and ends.
      if (chunk.empty()) CloseIfOpen(input);
    }
    PollSet set;
    int in_at = set.Add(input, POLLOUT);
    int out_at = set.Add(output, POLLIN);
    int err_at = set.Add(errors, POLLIN);
    if (set.Wait(-1) < 0) continue;  // a signal: look again
    if (set.Events(in_at) != 0) {
      ssize_t n = write(input, chunk.data() + chunk_at, chunk.size() - chunk_at);
      if (n > 0) chunk_at += static_cast<size_t>(n);
      // It stopped reading (it refused its arguments, say): its exit tells.
      if (n < 0 && errno != EAGAIN && errno != EINTR) CloseIfOpen(input);
    }
    if (set.Events(out_at) != 0) {
      bool more = ReadSome(output, &read_back);
      if (!read_back.empty() && !take_output(read_back)) stopped = true;
      if (!more) CloseIfOpen(output);
    }
    if (set.Events(err_at) != 0) {
      bool more = ReadSome(errors, &read_back);
      size_t room = kQuietOutputMax - outcome.output.size();
      outcome.output.append(read_back, 0, read_back.size() < room ? read_back.size() : room);
      if (!more) CloseIfOpen(errors);
    }
  }
  if (stopped) kill(child, SIGKILL);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped) {
    outcome.kind = ProgramOutcome::kStopped;
  } else if (WIFEXITED(status)) {
    outcome.kind = ProgramOutcome::kExited;
    outcome.code = WEXITSTATUS(status);
  } else {
    outcome.kind = ProgramOutcome::kSignalled;
    outcome.code = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace qbr
