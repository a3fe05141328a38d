#include "platform/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <new>

#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/posix_files.h"
#include "platform/serial_link.h"

extern char** environ;

namespace qbr {

namespace {
constexpr int kPorts = 4;
// What one read of the keyboard takes in.
constexpr size_t kKeyChunk = 256;
// The longest a blocked write to the local screen waits before it looks again.
constexpr int kScreenWaitMs = 250;
// The longest a pause blocks before it looks at the clock again.
constexpr int64_t kMaxWaitMs = 250;

// Shared with the signal handlers, so plain globals of safe types.
termios g_saved_mode;
volatile sig_atomic_t g_console_saved = 0;
volatile sig_atomic_t g_hangup = 0;
int g_wake_pipe[2] = {-1, -1};

void RestoreConsoleMode() {
  if (g_console_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

// Ctrl-C on the local keyboard: the DOS door's Ctrl-Break. It stops at once,
// leaving the log as it is; only async-signal-safe calls here.
void OnInterrupt(int) {
  RestoreConsoleMode();
  static const char kCaretC[] = "^C";
  ssize_t n = write(STDOUT_FILENO, kCaretC, sizeof kCaretC - 1);
  (void)n;
  _exit(255);
}

// SIGHUP and SIGTERM end the call as a lost carrier; the pipe wakes any wait.
void OnHangup(int) {
  int saved_errno = errno;
  g_hangup = 1;
  if (g_wake_pipe[1] >= 0) {
    ssize_t n = write(g_wake_pipe[1], "h", 1);
    (void)n;
  }
  errno = saved_errno;
}

// An exception nobody caught: the console back as it was and a report like a
// failed operation's, with the old run time's number: 203 for memory that
// could not be had, 217 for any other. The report is built without the heap.
[[noreturn]] void OnUnexpectedEnd() {
  static volatile sig_atomic_t ending = 0;
  int code = kRunTimeUnhandledException;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      code = kRunTimeHeapOverflow;
    } catch (...) {
    }
  }
  if (!ending) {
    ending = 1;
    char report[64];
    std::snprintf(report, sizeof report, "Runtime error %d: %s.\r\n", code, DosErrorText(code));
    try {
      LinuxPlatform().LocalWrite(report);
      LinuxPlatform().Exit(code);
    } catch (...) {
    }
  }
  RestoreConsoleMode();
  _exit(code);
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signal, &sa, nullptr);
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes all of `bytes` to a descriptor that may be non-blocking; gives up
// on an error (a closed screen takes nothing more).
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, kScreenWaitMs) < 0 && errno != EINTR) return;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      continue;
    }
    return;
  }
}

class LinuxSystem : public Platform {
 public:
  LinuxSystem() {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment_.push_back(*e);
    utf8_screen_ = LocaleIsUtf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
  }

  // --- Process -------------------------------------------------------------
  void PrepareConsole() override {
    if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) < 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
      g_saved_mode = mode;
      raw_mode_ = mode;
      raw_mode_.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
      raw_mode_.c_oflag &= ~OPOST;
      raw_mode_.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
      raw_mode_.c_lflag |= ISIG;
      // Only Ctrl-C stops the door; Ctrl-Z and Ctrl-\ are keys like any other.
      raw_mode_.c_cc[VSUSP] = _POSIX_VDISABLE;
      raw_mode_.c_cc[VQUIT] = _POSIX_VDISABLE;
      raw_mode_.c_cc[VMIN] = 1;
      raw_mode_.c_cc[VTIME] = 0;
      g_console_saved = 1;
      atexit(RestoreConsoleMode);
      EnterRawMode();
    }
    Handle(SIGINT, OnInterrupt);
    Handle(SIGHUP, OnHangup);
    Handle(SIGTERM, OnHangup);
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit fails the write (EFBIG, error 101) instead of killing.
    signal(SIGXFSZ, SIG_IGN);
    std::set_terminate(OnUnexpectedEnd);
  }

  [[noreturn]] void Exit(int code) override {
    FlushLinks();
    RestoreConsoleMode();
    std::exit(code);
  }

  bool HangupSignalled() override { return g_hangup != 0; }

  // --- Clock and waiting ---------------------------------------------------
  ClockReading Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    ClockReading r;
    r.year = t.tm_year + 1900;
    r.month = t.tm_mon + 1;
    r.day = t.tm_mday;
    r.day_of_week = t.tm_wday;
    r.hour = t.tm_hour;
    r.minute = t.tm_min;
    r.second = t.tm_sec;
    r.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return r;
  }

  void SleepMs(int ms) override {
    FlushLinks();
    int64_t until = MonotonicMs() + ms;
    // A hang-up signal ends the pause like any other wait.
    while (!g_hangup) {
      int64_t left = until - MonotonicMs();
      if (left <= 0) return;
      pollfd p{g_wake_pipe[0], POLLIN, 0};
      poll(&p, g_wake_pipe[0] >= 0 ? 1 : 0,
           static_cast<int>(left < kMaxWaitMs ? left : kMaxWaitMs));
    }
  }

  void WaitForInput(int max_ms) override {
    FlushLinks();
    PumpKeys();
    // A hang-up signal wakes this wait once, through the pipe; the door's
    // loops then see HangupSignalled.
    if (!keys_.empty()) return;
    pollfd p[2 + kPorts];
    int count = 0;
    p[count++] = {g_wake_pipe[0], POLLIN, 0};
    int keyboard_at = -1;
    if (!keys_ended_) {
      keyboard_at = count;
      p[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    int link_at[kPorts];
    for (int i = 0; i < kPorts; ++i) {
      link_at[i] = -1;
      if (!open_[i]) continue;
      if (LinkInputReady(links_[i])) return;
      int fd = LinkPollFd(links_[i]);
      if (fd < 0) continue;
      link_at[i] = count;
      p[count++] = {fd, POLLIN, 0};
    }
    int timeout = max_ms < 0 ? 0 : max_ms;
    int64_t escape_left = KeySequenceWaitMs(decoder_, MonotonicMs());
    if (escape_left >= 0 && escape_left < timeout) timeout = static_cast<int>(escape_left);
    if (poll(p, count, timeout) <= 0) return;
    if (p[0].revents & POLLIN) DrainWakePipe();
    if (keyboard_at >= 0 && p[keyboard_at].revents != 0) PumpKeys();
    for (int i = 0; i < kPorts; ++i)
      if (link_at[i] >= 0 && p[link_at[i]].revents != 0)
        LinkPolled(links_[i], p[link_at[i]].revents);
  }

  // --- Local keyboard ------------------------------------------------------
  bool LocalKeyWaiting() override {
    if (keys_.empty()) PumpKeys();
    return !keys_.empty();
  }

  uint8_t LocalReadKey() override {
    if (keys_.empty()) return 0;
    uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
  }

  // --- Local screen --------------------------------------------------------
  void LocalWrite(const std::string& bytes) override {
    if (!utf8_screen_) {
      WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
      return;
    }
    std::string shown;
    AppendCp437AsUtf8(bytes, &shown);
    WriteAll(STDOUT_FILENO, shown.data(), shown.size());
  }

  // --- Serial link ---------------------------------------------------------
  bool LinkOpen(int port) override {
    if (port < 1 || port > kPorts) return false;
    std::string var = "QBR_COM" + std::to_string(port);
    const char* value = getenv(var.c_str());
    std::string address = value != nullptr ? value : DefaultLinkValue(port);
    SerialLink& link = links_[port - 1];
    if (open_[port - 1]) CloseLink(link);
    open_[port - 1] = OpenLink(ParseLinkAddress(address), &link);
    return open_[port - 1];
  }
  void LinkSetLine(int port, uint8_t settings) override {
    if (SerialLink* link = Link(port)) {
      FlushLink(*link, !g_hangup, g_wake_pipe[0]);
      SetLinkLine(*link, settings);
    }
  }
  void LinkSetDtr(int port, bool raise) override {
    if (SerialLink* link = Link(port)) {
      // What the door said before hanging up still goes out first.
      FlushLink(*link, !g_hangup, g_wake_pipe[0]);
      SetLinkDtr(*link, raise);
    }
  }
  bool LinkCarrier(int port) override {
    SerialLink* link = Link(port);
    return link != nullptr && LinkHasCarrier(*link);
  }
  bool LinkCharReady(int port) override {
    SerialLink* link = Link(port);
    return link != nullptr && LinkInputReady(*link);
  }
  uint8_t LinkReceive(int port) override {
    SerialLink* link = Link(port);
    return link != nullptr ? TakeLinkByte(*link) : 0;
  }
  void LinkSend(int port, uint8_t c) override {
    if (SerialLink* link = Link(port)) QueueLinkByte(*link, c, !g_hangup, g_wake_pipe[0]);
  }

  // --- Files ---------------------------------------------------------------
  bool FileExists(const std::string& name) override { return EntryExists(AT_FDCWD, name); }
  bool IsDirectory(const std::string& name) override { return IsDirectoryEntry(AT_FDCWD, name); }
  int Open(const std::string& name, OpenMode mode, int* handle) override {
    return OpenFile(AT_FDCWD, name, mode, handle);
  }
  int Read(int handle, size_t max, std::string* bytes) override {
    return ReadFileChunk(handle, max, bytes);
  }
  int ReadAt(int handle, int64_t offset, size_t count, std::string* bytes) override {
    return ReadFileAt(handle, offset, count, bytes);
  }
  int WriteAt(int handle, int64_t offset, const std::string& bytes) override {
    return WriteFileAt(handle, offset, bytes);
  }
  int Append(int handle, const std::string& bytes, bool trim_eof_mark) override {
    // Another's lock is waited for at most 5 s, and after a hang-up signal
    // for no more than the moment another node's write takes.
    return AppendToFile(handle, bytes, trim_eof_mark, {5000, [] { return g_hangup != 0; }, 250});
  }
  int Close(int handle) override { return CloseFile(handle); }

  // --- Environment and programs -------------------------------------------
  std::vector<std::string> Environment() override { return environment_; }
  void SetEnvironment(const std::vector<std::string>& entries) override { environment_ = entries; }

  void RunProgram(const std::string& path) override {
    FlushLinks();
    // Built before the fork: the child only calls async-signal-safe functions.
    std::vector<char*> envp;
    for (std::string& e : environment_) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};

    // The program's Ctrl-C is its own, as system() has it.
    struct sigaction ignore {};
    struct sigaction old_int {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    RestoreConsoleMode();

    pid_t child = fork();
    if (child == 0) {
      for (int s : {SIGINT, SIGPIPE, SIGHUP, SIGTERM}) signal(s, SIG_DFL);
      execve(program.c_str(), argv, envp.data());
      _exit(127);
    }
    if (child > 0) {
      int status;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    TakeBackTerminal();
    EnterRawMode();
    sigaction(SIGINT, &old_int, nullptr);
  }

 private:
  SerialLink* Link(int port) {
    if (port < 1 || port > kPorts || !open_[port - 1]) return nullptr;
    return &links_[port - 1];
  }

  void FlushLinks() {
    for (int i = 0; i < kPorts; ++i)
      if (open_[i]) FlushLink(links_[i], !g_hangup, g_wake_pipe[0]);
  }

  void EnterRawMode() {
    if (g_console_saved) tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode_);
  }

  // A shell with job control may leave the terminal to its own process
  // group; the door takes it back so its own terminal calls do not stop it.
  void TakeBackTerminal() {
    if (!g_console_saved) return;
    pid_t group = tcgetpgrp(STDIN_FILENO);
    if (group < 0 || group == getpgrp()) return;
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigaction(SIGTTOU, &old, nullptr);
  }

  void DrainWakePipe() {
    char buffer[64];
    while (read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
  }

  // Takes in what the keyboard has sent, without waiting, and ends a lone
  // ESC once its time is up.
  void PumpKeys() {
    while (!keys_ended_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int rc = poll(&p, 1, 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;
      if (p.revents & POLLNVAL) {
        EndKeys();
        break;
      }
      char buffer[kKeyChunk];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        // The end of a pipe or file, or a keyboard that has gone: no more
        // keys, and nothing more to wait for on it.
        EndKeys();
        break;
      }
      DecodeKeyBytes(decoder_, std::string(buffer, static_cast<size_t>(n)), MonotonicMs(), keys_);
      if (static_cast<size_t>(n) < sizeof buffer) break;
    }
    ExpireKeySequence(decoder_, MonotonicMs(), keys_);
  }

  void EndKeys() {
    keys_ended_ = true;
    EndKeySequence(decoder_, keys_);
  }

  std::vector<std::string> environment_;
  bool utf8_screen_ = false;
  termios raw_mode_{};
  KeyDecoder decoder_;
  std::deque<uint8_t> keys_;
  bool keys_ended_ = false;
  SerialLink links_[kPorts];
  bool open_[kPorts] = {false, false, false, false};
};
}  // namespace

Platform& LinuxPlatform() {
  static LinuxSystem platform;
  return platform;
}

}  // namespace qbr
