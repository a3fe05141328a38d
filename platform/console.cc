#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/poll_set.h"

namespace qbr {

namespace {
// What one read of the keyboard takes in.
constexpr size_t kKeyChunk = 256;
// Output for the local screen is gathered up to this size before it is
// written; the screen is also written at every wait.
constexpr size_t kScreenBatch = 16384;
// Output the local screen has not taken is kept up to this size; past it
// the oldest is dropped, so a console nobody reads never holds the door.
constexpr size_t kScreenKeep = 65536;
// A screen that might block is written in pieces it takes whole once poll
// has reported room.
constexpr size_t kScreenChunk = 256;

// The console's state, shared with the signal handlers: one record of
// plain fields of safe types.
struct ConsoleState {
  termios saved_mode{};
  termios raw_mode{};
  volatile sig_atomic_t saved = 0;  // saved_mode holds the mode to go back to
  volatile sig_atomic_t hangup = 0;
  // The signal was SIGTERM: the BBS wants the door gone within seconds, even
  // from a wait that a hang-up alone does not end.
  volatile sig_atomic_t terminate = 0;
  // The console's terminal is the caller's (the stdio link): there is no
  // local screen to write "^C" to.
  volatile sig_atomic_t no_local_screen = 0;
  int wake_pipe[2] = {-1, -1};
  // The process group of the program the sysop's shell key runs, 0 when none.
  volatile sig_atomic_t program_group = 0;
  // The local screen's output not yet written; the Ctrl-C handler writes it
  // before its "^C", so the sysop sees what came before.
  char screen[kScreenKeep];
  volatile sig_atomic_t screen_used = 0;
  // Where the local screen is written: standard output, or a description of
  // the same pipe or terminal of the door's own, opened non-blocking (the
  // flags of standard output are shared with the BBS, so are left alone).
  int screen_fd = STDOUT_FILENO;
  volatile sig_atomic_t screen_nonblocking = 0;
  volatile sig_atomic_t screen_socket = 0;
  // The screen took nothing at the last try: writing waits for poll to
  // report room. Gone: it fails for good (a closed pipe, a vanished terminal).
  bool screen_full = false;
  bool screen_gone = false;
};
ConsoleState g_console;

// Ctrl-C on the local keyboard: the DOS door's Ctrl-Break. It stops at once,
// leaving the log as it is; only async-signal-safe calls here.
void OnInterrupt(int) {
  RestoreConsoleAtEnd();
  if (!g_console.no_local_screen) {
    // Only what the screen takes at once: a console nobody reads must not
    // hold the door here either.
    PollSet set;
    int slot = set.Add(g_console.screen_fd, POLLOUT);
    if (g_console.screen_nonblocking || (set.Wait(0) > 0 && (set.Events(slot) & POLLOUT))) {
      size_t used = static_cast<size_t>(g_console.screen_used);
      if (!g_console.screen_nonblocking && used > kScreenChunk) used = kScreenChunk;
      ssize_t n = write(g_console.screen_fd, g_console.screen, used);
      static const char kCaretC[] = "^C";
      n = write(g_console.screen_fd, kCaretC, sizeof kCaretC - 1);
      (void)n;
    }
  }
  _exit(255);
}

// SIGHUP and SIGTERM end the call as a lost carrier; the pipe wakes any wait.
void OnHangup(int signal) {
  int saved_errno = errno;
  g_console.hangup = 1;
  if (signal == SIGTERM) g_console.terminate = 1;
  if (g_console.wake_pipe[1] >= 0) {
    ssize_t n = write(g_console.wake_pipe[1], "h", 1);
    (void)n;
  }
  errno = saved_errno;
}

// Any other signal whose default ends the process: the console goes back to
// the mode it had, then the same signal ends the door, with its default
// action (SA_RESETHAND has put it back; SA_NODEFER lets it through at once).
void OnFatalSignal(int signal) {
  int saved_errno = errno;
  RestoreConsoleAtEnd();
  raise(signal);
  errno = saved_errno;
}

// The signals OnFatalSignal takes (SIGINT, SIGHUP and SIGTERM have their own
// handlers; SIGPIPE and SIGXFSZ are ignored). The real-time ones come too.
const int kFatalSignals[] = {
    // Asked for from outside: the keyboard's quit, kill(1), timers.
    SIGQUIT,
    SIGUSR1,
    SIGUSR2,
    SIGALRM,
    SIGVTALRM,
    SIGPROF,
    SIGIO,
    SIGPWR,
    SIGSTKFLT,
    // Faults of the door itself, abort() and resource limits.
    SIGABRT,
    SIGSEGV,
    SIGBUS,
    SIGFPE,
    SIGILL,
    SIGTRAP,
    SIGSYS,
    SIGXCPU,
};

void HandleFatal(int signal) {
  struct sigaction old {};
  sigaction(signal, nullptr, &old);
  // A signal the BBS has the door ignore stays ignored.
  if (old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigaction(signal, &sa, nullptr);
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signal, &sa, nullptr);
}

// A description of standard output's pipe or terminal that the door alone
// uses, so that it can be non-blocking; standard output itself where there
// is none (a regular file never holds a write for long, a socket is sent
// to without waiting).
void OpenScreen() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) < 0) return;
  if (S_ISSOCK(st.st_mode)) {
    g_console.screen_socket = 1;
    return;
  }
  if (S_ISREG(st.st_mode)) {
    g_console.screen_nonblocking = 1;
    return;
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return;
  int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat own;
  if (fstat(fd, &own) < 0 || own.st_dev != st.st_dev || own.st_ino != st.st_ino ||
      own.st_rdev != st.st_rdev) {
    close(fd);
    return;
  }
  g_console.screen_fd = fd;
  g_console.screen_nonblocking = 1;
}

// No more local screen (the caller has the console's terminal): the door's
// own description of it goes, so the caller's hang-up closes it for good.
void CloseScreen() {
  if (g_console.screen_fd != STDOUT_FILENO) close(g_console.screen_fd);
  g_console.screen_fd = STDOUT_FILENO;
  g_console.screen_nonblocking = 0;
  g_console.screen_used = 0;
  g_console.screen_gone = true;
}

// One write of what the screen takes now, without waiting: the count
// written, 0 when it has no room.
size_t WriteScreenSome(const char* data, size_t size) {
  for (;;) {
    ssize_t n;
    if (g_console.screen_socket) {
      n = send(g_console.screen_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (g_console.screen_nonblocking) {
      n = write(g_console.screen_fd, data, size);
    } else {
      PollSet set;
      int slot = set.Add(g_console.screen_fd, POLLOUT);
      int rc = set.Wait(0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return 0;
      if (rc < 0 || (set.Events(slot) & (POLLERR | POLLNVAL))) {
        n = -1;
        errno = EIO;
      } else {
        n = write(g_console.screen_fd, data, size < kScreenChunk ? size : kScreenChunk);
      }
    }
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // EPIPE, EIO: nobody will read the screen again.
    g_console.screen_gone = true;
    return 0;
  }
}

// The screen is to be looked at in a wait: it has output kept for it.
bool ScreenWaiting() {
  return g_console.screen_used > 0 && !g_console.screen_gone;
}

}  // namespace

void PrepareConsoleSignals(bool caller_on_console) {
  if (pipe2(g_console.wake_pipe, O_NONBLOCK | O_CLOEXEC) < 0)
    g_console.wake_pipe[0] = g_console.wake_pipe[1] = -1;
  OpenScreen();
  termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) == 0) {
    g_console.saved_mode = mode;
    termios& raw = g_console.raw_mode;
    raw = mode;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    // Only Ctrl-C stops the door; Ctrl-Z and Ctrl-\ are keys like any other.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // A caller on the door's own terminal is known from the start: his
    // Ctrl-C must never be a signal, not even before the link is opened.
    if (caller_on_console) raw.c_lflag &= ~ISIG;
    g_console.saved = 1;
    atexit(RestoreConsoleAtEnd);
    EnterRawMode();
  }
  Handle(SIGINT, OnInterrupt);
  Handle(SIGHUP, OnHangup);
  Handle(SIGTERM, OnHangup);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit fails the write (EFBIG, error 101) instead of killing.
  signal(SIGXFSZ, SIG_IGN);
  for (int s : kFatalSignals) HandleFatal(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) HandleFatal(s);
}

void EnterRawMode() {
  if (g_console.saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_console.raw_mode);
}

void RestoreConsoleMode() {
  if (g_console.saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_console.saved_mode);
}

// Only async-signal-safe calls here: the handlers call it too. SIGTTOU is
// ignored, so a door in the background is not stopped by its own terminal
// calls.
void RestoreConsoleAtEnd() {
  signal(SIGTTOU, SIG_IGN);
  if (g_console.program_group > 0) {
    killpg(g_console.program_group, SIGHUP);
    killpg(g_console.program_group, SIGCONT);
    tcsetpgrp(STDIN_FILENO, getpgrp());
  }
  RestoreConsoleMode();
}

void GiveConsoleToCaller() {
  g_console.no_local_screen = 1;
  CloseScreen();
  g_console.raw_mode.c_lflag &= ~ISIG;
  EnterRawMode();
}

bool NoLocalScreen() {
  return g_console.no_local_screen != 0;
}

bool HangupSignalled() {
  return g_console.hangup != 0;
}

bool TerminateSignalled() {
  return g_console.terminate != 0;
}

int WakeFd() {
  return g_console.wake_pipe[0];
}

void DrainWakeFd() {
  char buffer[64];
  while (read(g_console.wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

void SetProgramGroup(pid_t group) {
  g_console.program_group = group;
}

// Adds bytes to the kept output. It is written once a batch has gathered
// (unless the screen had no room last time: then at the next wait that
// finds room); past kScreenKeep the oldest goes.
void BufferScreen(const char* data, size_t size) {
  if (g_console.screen_gone) return;
  if (size >= kScreenKeep) {
    data += size - kScreenKeep;
    size = kScreenKeep;
  }
  size_t used = static_cast<size_t>(g_console.screen_used);
  if (used + size > kScreenBatch && !g_console.screen_full) {
    FlushScreen();
    used = static_cast<size_t>(g_console.screen_used);
  }
  if (used + size > kScreenKeep) {
    size_t drop = used + size - kScreenKeep;
    std::memmove(g_console.screen, g_console.screen + drop, used - drop);
    used -= drop;
  }
  std::memcpy(g_console.screen + used, data, size);
  g_console.screen_used = static_cast<sig_atomic_t>(used + size);
}

// Writes from the front of the kept output what the screen takes now.
void FlushScreen() {
  size_t used = static_cast<size_t>(g_console.screen_used);
  size_t done = 0;
  while (done < used && !g_console.screen_gone) {
    size_t n = WriteScreenSome(g_console.screen + done, used - done);
    if (n == 0) break;
    done += n;
  }
  g_console.screen_full = done < used && !g_console.screen_gone;
  if (g_console.screen_gone) done = used;
  if (done == 0) return;
  std::memmove(g_console.screen, g_console.screen + done, used - done);
  g_console.screen_used = static_cast<sig_atomic_t>(used - done);
}

// Waits, at most `ms` and not past a hang-up signal, for the screen to take
// the kept output; what it has not taken by then stays kept.
void DrainScreen(int ms) {
  int64_t until = MonotonicMs() + ms;
  for (;;) {
    FlushScreen();
    if (!ScreenWaiting() || g_console.hangup) return;
    int64_t left = until - MonotonicMs();
    if (left <= 0) return;
    PollSet set;
    set.Add(g_console.screen_fd, POLLOUT);
    int wake = set.Add(g_console.wake_pipe[0], POLLIN);
    if (set.Wait(static_cast<int>(left)) < 0 && errno != EINTR) return;
    if (set.Events(wake) & POLLIN) return;
  }
}

int AddScreenPoll(PollSet& set) {
  return ScreenWaiting() ? set.Add(g_console.screen_fd, POLLOUT) : -1;
}

void TakeScreenPoll(const PollSet& set, int slot) {
  if (set.Events(slot) != 0) FlushScreen();
}

void Keyboard::Pump() {
  while (Open()) {
    PollSet set;
    int slot = set.Add(fd_, POLLIN);
    if (!set.Ready()) break;
    if (set.Events(slot) & POLLNVAL) {
      End();
      break;
    }
    if (!Read()) break;
  }
  ExpireSequence();
}

bool Keyboard::Read() {
  char buffer[kKeyChunk];
  ssize_t n;
  do {
    n = read(fd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    // The end of a pipe or file, or a keyboard that has gone: no more
    // keys, and nothing more to wait for on it.
    End();
    return false;
  }
  DecodeKeyBytes(decoder_, std::string(buffer, static_cast<size_t>(n)), MonotonicMs(), keys_);
  return static_cast<size_t>(n) == sizeof buffer;
}

int64_t Keyboard::SequenceWaitMs() const {
  return KeySequenceWaitMs(decoder_, MonotonicMs());
}

void Keyboard::ExpireSequence() {
  ExpireKeySequence(decoder_, MonotonicMs(), keys_);
}

void Keyboard::GiveAway() {
  keys_.clear();
  ended_ = true;
  decoder_ = KeyDecoder();
}

void Keyboard::End() {
  ended_ = true;
  EndKeySequence(decoder_, keys_);
}

}  // namespace qbr
