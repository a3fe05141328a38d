#include "platform/linux_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <new>

#include "codec/cp437.h"
#include "codec/keys.h"
#include "platform/posix_files.h"
#include "platform/quiet_program.h"
#include "platform/serial_link.h"

extern char** environ;

namespace qbr {

namespace {
constexpr int kPorts = 4;
// What one read of the keyboard takes in.
constexpr size_t kKeyChunk = 256;
// The longest the door waits for the local screen to take what it was
// given, at the end and before a program runs; after that it is dropped.
constexpr int kScreenDrainMs = 500;
// The longest a pause blocks before it looks at the clock again.
constexpr int64_t kMaxWaitMs = 1000;
// How long a program hung up by SIGHUP has to end before SIGKILL.
constexpr int64_t kProgramHangupMs = 1000;
// Without a pidfd, how often the wait for a program looks for its end.
constexpr int kProgramPollMs = 250;
// Output for the local screen is gathered up to this size before it is
// written; the screen is also written at every wait.
constexpr size_t kScreenBatch = 16384;
// Output the local screen has not taken is kept up to this size; past it
// the oldest is dropped, so a console nobody reads never holds the door.
constexpr size_t kScreenKeep = 65536;
// A screen that might block is written in pieces it takes whole once poll
// has reported room.
constexpr size_t kScreenChunk = 256;
#ifdef QBR_SPIN_WAITS
// A build for comparison only: waits spin as the DOS loops did.
constexpr bool kSpinWaits = true;
#else
constexpr bool kSpinWaits = false;
#endif

// Shared with the signal handlers, so plain globals of safe types.
termios g_saved_mode;
volatile sig_atomic_t g_console_saved = 0;
volatile sig_atomic_t g_hangup = 0;
// The signal was SIGTERM: the BBS wants the door gone within seconds, even
// from a wait that a hang-up alone does not end.
volatile sig_atomic_t g_terminate = 0;
// The console's terminal is the caller's (the stdio link): there is no local
// screen to write "^C" to.
volatile sig_atomic_t g_no_local_screen = 0;
int g_wake_pipe[2] = {-1, -1};
// The local screen's output not yet written; the Ctrl-C handler writes it
// before its "^C", so the sysop sees what came before.
char g_screen[kScreenKeep];
volatile sig_atomic_t g_screen_used = 0;
// Where the local screen is written: standard output, or a description of
// the same pipe or terminal of the door's own, opened non-blocking (the
// flags of standard output are shared with the BBS, so are left alone).
int g_screen_fd = STDOUT_FILENO;
volatile sig_atomic_t g_screen_nonblocking = 0;
volatile sig_atomic_t g_screen_socket = 0;
// The screen took nothing at the last try: writing waits for poll to report
// room. Gone: it fails for good (a closed pipe, a vanished terminal).
bool g_screen_full = false;
bool g_screen_gone = false;

void RestoreConsoleMode() {
  if (g_console_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

// The process group of the program the sysop's shell key runs, 0 when none.
volatile sig_atomic_t g_program_group = 0;

// The console as it was, on the way out from anywhere: a program still
// running is hung up and the terminal taken back from it first (SIGTTOU
// ignored, so a door in the background is not stopped by its own terminal
// calls). Only async-signal-safe calls here.
void RestoreConsoleAtEnd() {
  signal(SIGTTOU, SIG_IGN);
  if (g_program_group > 0) {
    killpg(g_program_group, SIGHUP);
    killpg(g_program_group, SIGCONT);
    tcsetpgrp(STDIN_FILENO, getpgrp());
  }
  RestoreConsoleMode();
}

// Ctrl-C on the local keyboard: the DOS door's Ctrl-Break. It stops at once,
// leaving the log as it is; only async-signal-safe calls here.
void OnInterrupt(int) {
  RestoreConsoleAtEnd();
  if (!g_no_local_screen) {
    // Only what the screen takes at once: a console nobody reads must not
    // hold the door here either.
    pollfd p{g_screen_fd, POLLOUT, 0};
    if (g_screen_nonblocking || (poll(&p, 1, 0) > 0 && (p.revents & POLLOUT))) {
      size_t used = static_cast<size_t>(g_screen_used);
      if (!g_screen_nonblocking && used > kScreenChunk) used = kScreenChunk;
      ssize_t n = write(g_screen_fd, g_screen, used);
      static const char kCaretC[] = "^C";
      n = write(g_screen_fd, kCaretC, sizeof kCaretC - 1);
      (void)n;
    }
  }
  _exit(255);
}

// SIGHUP and SIGTERM end the call as a lost carrier; the pipe wakes any wait.
void OnHangup(int signal) {
  int saved_errno = errno;
  g_hangup = 1;
  if (signal == SIGTERM) g_terminate = 1;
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
  RestoreConsoleAtEnd();
  _exit(code);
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

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A description of standard output's pipe or terminal that the door alone
// uses, so that it can be non-blocking; standard output itself where there
// is none (a regular file never holds a write for long, a socket is sent
// to without waiting).
void OpenScreen() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) < 0) return;
  if (S_ISSOCK(st.st_mode)) {
    g_screen_socket = 1;
    return;
  }
  if (S_ISREG(st.st_mode)) {
    g_screen_nonblocking = 1;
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
  g_screen_fd = fd;
  g_screen_nonblocking = 1;
}

// No more local screen (the caller has the console's terminal): the door's
// own description of it goes, so the caller's hang-up closes it for good.
void CloseScreen() {
  if (g_screen_fd != STDOUT_FILENO) close(g_screen_fd);
  g_screen_fd = STDOUT_FILENO;
  g_screen_nonblocking = 0;
  g_screen_used = 0;
  g_screen_gone = true;
}

// One write of what the screen takes now, without waiting: the count
// written, 0 when it has no room.
size_t WriteScreenSome(const char* data, size_t size) {
  for (;;) {
    ssize_t n;
    if (g_screen_socket) {
      n = send(g_screen_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (g_screen_nonblocking) {
      n = write(g_screen_fd, data, size);
    } else {
      pollfd p{g_screen_fd, POLLOUT, 0};
      int rc = poll(&p, 1, 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return 0;
      if (rc < 0 || (p.revents & (POLLERR | POLLNVAL))) {
        n = -1;
        errno = EIO;
      } else {
        n = write(g_screen_fd, data, size < kScreenChunk ? size : kScreenChunk);
      }
    }
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // EPIPE, EIO: nobody will read the screen again.
    g_screen_gone = true;
    return 0;
  }
}

// Writes from the front of the kept output what the screen takes now.
void FlushScreen() {
  size_t used = static_cast<size_t>(g_screen_used);
  size_t done = 0;
  while (done < used && !g_screen_gone) {
    size_t n = WriteScreenSome(g_screen + done, used - done);
    if (n == 0) break;
    done += n;
  }
  g_screen_full = done < used && !g_screen_gone;
  if (g_screen_gone) done = used;
  if (done == 0) return;
  std::memmove(g_screen, g_screen + done, used - done);
  g_screen_used = static_cast<sig_atomic_t>(used - done);
}

// The screen is to be looked at in a wait: it has output kept for it.
bool ScreenWaiting() {
  return g_screen_used > 0 && !g_screen_gone;
}

// Waits, at most `ms` and not past a hang-up signal, for the screen to take
// the kept output; what it has not taken by then stays kept.
void DrainScreen(int ms, int wake_fd) {
  int64_t until = MonotonicMs() + ms;
  for (;;) {
    FlushScreen();
    if (!ScreenWaiting() || g_hangup) return;
    int64_t left = until - MonotonicMs();
    if (left <= 0) return;
    pollfd p[2] = {{g_screen_fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left)) < 0 && errno != EINTR) return;
    if (p[1].revents & POLLIN) return;
  }
}

// Adds bytes to the kept output. It is written once a batch has gathered
// (unless the screen had no room last time: then at the next wait that
// finds room); past kScreenKeep the oldest goes.
void BufferScreen(const char* data, size_t size) {
  if (g_screen_gone) return;
  if (size >= kScreenKeep) {
    data += size - kScreenKeep;
    size = kScreenKeep;
  }
  size_t used = static_cast<size_t>(g_screen_used);
  if (used + size > kScreenBatch && !g_screen_full) {
    FlushScreen();
    used = static_cast<size_t>(g_screen_used);
  }
  if (used + size > kScreenKeep) {
    size_t drop = used + size - kScreenKeep;
    std::memmove(g_screen, g_screen + drop, used - drop);
    used -= drop;
  }
  std::memcpy(g_screen + used, data, size);
  g_screen_used = static_cast<sig_atomic_t>(used + size);
}

// The descriptors open when the door started: the ones a BBS can hand over.
std::vector<int> InheritedDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    for (int fd = 0; fd < 1024; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
    return fds;
  }
  int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != own) fds.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  return fds;
}

// What the sysop is told when a port line names a port no variable gives.
std::string NoLinkAdvice(int port) {
  std::string n = std::to_string(port);
  return "\r\nCOM" + n + " has no link: set QBR_LINK=stdio where the BBS gives its caller a\r\n" +
         "pseudo-terminal, or QBR_COM" + n + " to the modem's device (QBR_COM" + n +
         "=/dev/ttyS0).\r\n";
}

// Whether the value names the door's own standard input and output.
bool IsStdioLink(const char* value) {
  return value != nullptr && ConsoleLinkAsStdio(ParseLinkAddress(value)).form == LinkForm::kStdio;
}

class LinuxSystem : public Platform {
 public:
  LinuxSystem() : inherited_(InheritedDescriptors()) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment_.push_back(*e);
    utf8_screen_ = LocaleIsUtf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
  }

  // --- Process -------------------------------------------------------------
  void PrepareConsole() override {
    if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) < 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
    OpenScreen();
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
      // A caller on the door's own terminal is known from the start: his
      // Ctrl-C must never be a signal, not even before the link is opened.
      if (IsStdioLink(getenv("QBR_LINK"))) raw_mode_.c_lflag &= ~ISIG;
      g_console_saved = 1;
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
    std::set_terminate(OnUnexpectedEnd);
  }

  [[noreturn]] void Exit(int code) override {
    DrainScreen(kScreenDrainMs, g_wake_pipe[0]);
    DrainLinks();
    RestoreConsoleAtEnd();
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
    FlushScreen();
    settled_ = false;
    int64_t until = MonotonicMs() + ms;
    // The link goes on taking what was said before the pause; a hang-up
    // signal ends the pause like any other wait.
    while (!g_hangup) {
      int64_t left = until - MonotonicMs();
      if (left <= 0) return;
      pollfd p[2 + kPorts];
      int count = 0;
      p[count++] = {g_wake_pipe[0], POLLIN, 0};
      int screen_at = AddScreenPoll(p, &count);
      int out_at[kPorts];
      AddOutputPolls(p, &count, out_at);
      if (poll(p, count, static_cast<int>(left < kMaxWaitMs ? left : kMaxWaitMs)) > 0) {
        TakeScreenPoll(p, screen_at);
        TakeOutputPolls(p, out_at);
      }
    }
  }

  void WaitForInput(int max_ms) override {
    FlushScreen();
    for (int i = 0; i < kPorts; ++i)
      if (open_[i]) WriteQueued(links_[i]);
    // A hang-up signal wakes this wait once, through the pipe; the door's
    // loops then see HangupSignalled.
    if (!keys_.empty()) return;
    for (int i = 0; i < kPorts; ++i)
      if (open_[i] && links_[i].input_at < links_[i].input.size()) return;
    pollfd p[3 + 2 * kPorts];
    int count = 0;
    p[count++] = {g_wake_pipe[0], POLLIN, 0};
    int screen_at = AddScreenPoll(p, &count);
    int keyboard_at = -1;
    if (KeyboardOpen()) {
      keyboard_at = count;
      p[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    int link_at[kPorts];
    for (int i = 0; i < kPorts; ++i) {
      link_at[i] = -1;
      int fd = open_[i] ? LinkPollFd(links_[i]) : -1;
      if (fd < 0) continue;
      link_at[i] = count;
      p[count++] = {fd, POLLIN, 0};
    }
    int out_at[kPorts];
    AddOutputPolls(p, &count, out_at);
    int timeout = kSpinWaits || max_ms < 0 ? 0 : max_ms;
    int64_t escape_left = KeySequenceWaitMs(decoder_, MonotonicMs());
    if (escape_left >= 0 && escape_left < timeout) timeout = static_cast<int>(escape_left);
    if (poll(p, count, timeout) > 0) {
      if (p[0].revents & POLLIN) DrainWakePipe();
      if (keyboard_at >= 0 && p[keyboard_at].revents != 0) ReadKeyboard();
      for (int i = 0; i < kPorts; ++i)
        if (link_at[i] >= 0 && p[link_at[i]].revents != 0)
          LinkPolled(links_[i], p[link_at[i]].revents);
      TakeScreenPoll(p, screen_at);
      TakeOutputPolls(p, out_at);
    }
    if (escape_left >= 0) ExpireKeySequence(decoder_, MonotonicMs(), keys_);
    // Every source has just been looked at: until the door writes again, the
    // loops that ask after each one need not ask the system again.
    settled_ = true;
  }

  // --- Local keyboard ------------------------------------------------------
  bool LocalKeyWaiting() override {
    if (keys_.empty() && !settled_) PumpKeys();
    return !keys_.empty();
  }

  uint8_t LocalReadKey() override {
    if (keys_.empty()) return 0;
    uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
  }

  uint8_t LocalPeekKey() override { return keys_.empty() ? 0 : keys_.front(); }

  bool LocalTakeSpecialKey(uint8_t* scan) override {
    if (!settled_) PumpKeys();
    return TakeSpecialKey(keys_, scan);
  }

  // --- Local screen --------------------------------------------------------
  void LocalWrite(const std::string& bytes) override {
    settled_ = false;
    if (g_no_local_screen) return;
    if (!utf8_screen_) {
      BufferScreen(bytes.data(), bytes.size());
      return;
    }
    std::string shown;
    AppendCp437AsUtf8(bytes, &shown);
    BufferScreen(shown.data(), shown.size());
  }

  // --- Serial link ---------------------------------------------------------
  bool LinkOpen(int port) override {
    if (port < 1 || port > kPorts) return false;
    // QBR_LINK names the caller's link whatever the drop file's port is.
    const char* value = getenv("QBR_LINK");
    std::string var = "QBR_COM" + std::to_string(port);
    if (value == nullptr) value = getenv(var.c_str());
    SerialLink& link = links_[port - 1];
    if (open_[port - 1]) CloseLink(link);
    open_[port - 1] = false;
    // No device is ever guessed: BBSes that give their caller a
    // pseudo-terminal write COM1 too, and /dev/ttyS0 would leave that caller
    // on the sysop's console.
    if (value == nullptr) {
      LocalWrite(NoLinkAdvice(port));
      return false;
    }
    return OpenPort(port, ConsoleLinkAsStdio(ParseLinkAddress(value)));
  }
  bool LinkOpenStdio(int port) override {
    if (port < 1 || port > kPorts) return false;
    LinkAddress stdio;
    stdio.form = LinkForm::kStdio;
    return OpenPort(port, stdio);
  }
  // The port on the link that `parsed` names.
  bool OpenPort(int port, LinkAddress parsed) {
    SerialLink& link = links_[port - 1];
    if (open_[port - 1]) CloseLink(link);
    open_[port - 1] = false;
    // fd:N names a descriptor the BBS handed over, never one the door has
    // opened itself since (its log, its wake-up pipe).
    bool descriptor = parsed.form == LinkForm::kDescriptor || parsed.form == LinkForm::kTelnet;
    if (descriptor && !Inherited(parsed.fd)) parsed = LinkAddress();
    open_[port - 1] = OpenLink(parsed, &link);
    if (open_[port - 1] && parsed.form == LinkForm::kStdio) GiveConsoleToCaller();
    settled_ = false;
    return open_[port - 1];
  }
  void LinkSetLine(int port, uint8_t settings) override {
    if (SerialLink* link = Link(port)) {
      WriteQueued(*link);
      SetLinkLine(*link, settings);
    }
  }
  void LinkSetDtr(int port, bool raise) override {
    if (SerialLink* link = Link(port)) {
      // What the link takes at once still goes first; a caller who has
      // stopped reading must not hold up the hang-up.
      if (!raise) WriteQueued(*link);
      SetLinkDtr(*link, raise);
    }
    settled_ = false;
  }
  bool LinkCarrier(int port) override {
    SerialLink* link = Link(port);
    if (link == nullptr) return false;
    // Since the last wait the link has reported no hang-up; only the modem
    // line needs asking.
    if (settled_ && !link->modem_lines) return !link->lost && !LinkStalled(*link);
    return LinkHasCarrier(*link);
  }
  bool LinkCharReady(int port) override {
    SerialLink* link = Link(port);
    if (link == nullptr) return false;
    if (settled_) return link->input_at < link->input.size();
    return LinkInputReady(*link);
  }
  uint8_t LinkReceive(int port) override {
    SerialLink* link = Link(port);
    return link != nullptr ? TakeLinkByte(*link) : 0;
  }
  void LinkSend(int port, uint8_t c) override {
    settled_ = false;
    if (SerialLink* link = Link(port)) QueueLinkByte(*link, c);
  }
  size_t LinkBacklog(int port) override {
    SerialLink* link = Link(port);
    return link != nullptr ? qbr::LinkBacklog(*link) : 0;
  }
  void WaitForLinkRoom(int port, int max_ms) override {
    FlushScreen();
    settled_ = false;
    SerialLink* link = Link(port);
    if (link == nullptr) return;
    pollfd p[4];
    int count = 0;
    p[count++] = {g_wake_pipe[0], POLLIN, 0};
    int screen_at = AddScreenPoll(p, &count);
    int out = LinkOutputPollFd(*link);
    int out_at = -1;
    if (out >= 0) {
      out_at = count;
      p[count++] = {out, POLLOUT, 0};
    }
    int keyboard_at = -1;
    if (KeyboardOpen()) {
      keyboard_at = count;
      p[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (poll(p, count, kSpinWaits || max_ms < 0 ? 0 : max_ms) <= 0) return;
    // The wake pipe is left full: the hang-up it tells of ends this wait's
    // loop through the carrier test, and wakes the door's next wait too.
    if (out_at >= 0 && p[out_at].revents != 0) LinkOutputPolled(*link, p[out_at].revents);
    if (keyboard_at >= 0 && p[keyboard_at].revents != 0) ReadKeyboard();
    TakeScreenPoll(p, screen_at);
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
  int CreateFileOnce(const std::string& name, const std::string& bytes) override {
    return qbr::CreateFileOnce(AT_FDCWD, name, bytes);
  }

  // --- Random bytes: libsodium's generator (getrandom on Linux) -------------
  int RandomBytes(uint8_t* out, size_t count) override {
    if (sodium_init() < 0) return kDosDiskRead;
    randombytes_buf(out, count);
    return kDosOk;
  }

  // --- Environment and programs -------------------------------------------
  std::vector<std::string> Environment() override { return environment_; }
  void SetEnvironment(const std::vector<std::string>& entries) override { environment_ = entries; }

  void RunProgram(const std::string& path) override {
    // What the door said comes before what the program says.
    DrainScreen(kScreenDrainMs, g_wake_pipe[0]);
    DrainLinks();
    settled_ = false;
    // Built before the fork: the child only calls async-signal-safe functions.
    std::vector<char*> envp;
    for (std::string& e : environment_) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};

    // The call is already over: nothing more is started.
    if (g_hangup) return;

    // The program's Ctrl-C is its own, as system() has it.
    struct sigaction ignore {};
    struct sigaction old_int {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    RestoreConsoleMode();

    // The program runs in a process group of its own, so that all of it can
    // be hung up; it gets the terminal when the door has it.
    bool foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();
    pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      if (foreground) {
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
      }
      for (int s : {SIGINT, SIGPIPE, SIGHUP, SIGTERM, SIGXFSZ, SIGTTOU}) signal(s, SIG_DFL);
      execve(program.c_str(), argv, envp.data());
      _exit(127);
    }
    if (child > 0) {
      setpgid(child, child);
      if (foreground) tcsetpgrp(STDIN_FILENO, child);
      g_program_group = child;
      WaitForProgram(child);
      g_program_group = 0;
    }
    if (foreground) TakeBackTerminal();
    EnterRawMode();
    sigaction(SIGINT, &old_int, nullptr);
  }

  ProgramOutcome RunQuietly(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int limit_ms) override {
    FlushScreen();
    settled_ = false;
    // A hang-up only ends the wait for a SIGTERM that comes with or after it.
    return RunQuietProgram(argv, env, limit_ms, g_wake_pipe[0], [] { return g_terminate != 0; });
  }

 private:
  SerialLink* Link(int port) {
    if (port < 1 || port > kPorts || !open_[port - 1]) return nullptr;
    return &links_[port - 1];
  }

  // Waits, within the links' stall limit, until they have taken what the
  // door said; after a hang-up signal only what goes at once is written.
  void DrainLinks() {
    for (int i = 0; i < kPorts; ++i)
      if (open_[i]) FlushLink(links_[i], !g_hangup, g_wake_pipe[0]);
  }

  // Room on the local screen while output is kept for it, so a wait writes
  // it as it goes; -1 when not asked.
  int AddScreenPoll(pollfd* p, int* count) {
    if (!ScreenWaiting()) return -1;
    p[*count] = {g_screen_fd, POLLOUT, 0};
    return (*count)++;
  }
  void TakeScreenPoll(const pollfd* p, int at) {
    if (at >= 0 && p[at].revents != 0) FlushScreen();
  }

  // Room for each link whose output waits, so a wait writes it as it goes.
  void AddOutputPolls(pollfd* p, int* count, int* out_at) {
    for (int i = 0; i < kPorts; ++i) {
      out_at[i] = -1;
      int fd = open_[i] ? LinkOutputPollFd(links_[i]) : -1;
      if (fd < 0) continue;
      out_at[i] = *count;
      p[(*count)++] = {fd, POLLOUT, 0};
    }
  }
  void TakeOutputPolls(const pollfd* p, const int* out_at) {
    for (int i = 0; i < kPorts; ++i)
      if (out_at[i] >= 0 && p[out_at[i]].revents != 0)
        LinkOutputPolled(links_[i], p[out_at[i]].revents);
  }

  // The stdio link: the console's terminal is the caller's. His Ctrl-C is a
  // character, nothing goes to a local screen, and no key is the sysop's.
  void GiveConsoleToCaller() {
    g_no_local_screen = 1;
    CloseScreen();
    keys_.clear();
    keys_ended_ = true;
    decoder_ = KeyDecoder();
    raw_mode_.c_lflag &= ~ISIG;
    EnterRawMode();
  }

  bool KeyboardOpen() const { return !keys_ended_; }

  bool Inherited(int fd) const {
    for (int open : inherited_)
      if (open == fd) return true;
    return false;
  }

  void EnterRawMode() {
    if (g_console_saved) tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode_);
  }

  // Waits for the program to end. On SIGHUP or SIGTERM it is hung up: SIGHUP
  // to its process group, at most kProgramHangupMs for it to end, then
  // SIGKILL. The program is reaped only after that, so its group's number
  // cannot be taken by another meanwhile.
  void WaitForProgram(pid_t child) {
    int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (ended >= 0) fcntl(ended, F_SETFD, FD_CLOEXEC);
    int64_t kill_at = -1;
    for (;;) {
      siginfo_t info{};
      int rc = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || info.si_pid == child) break;
      if (g_hangup && kill_at < 0) {
        killpg(child, SIGHUP);
        killpg(child, SIGCONT);
        kill_at = MonotonicMs() + kProgramHangupMs;
      }
      int timeout = -1;
      if (kill_at >= 0) {
        int64_t left = kill_at - MonotonicMs();
        if (left <= 0) break;
        timeout = static_cast<int>(left);
      }
      // Without a pidfd (kernels before 5.3) the end is looked for each time.
      if (ended < 0 && (timeout < 0 || timeout > kProgramPollMs)) timeout = kProgramPollMs;
      // The wake pipe tells of the hang-up once; it stays full for the
      // door's next waits.
      pollfd p[2] = {{kill_at < 0 ? g_wake_pipe[0] : -1, POLLIN, 0}, {ended, POLLIN, 0}};
      poll(p, 2, timeout);
    }
    if (kill_at >= 0) killpg(child, SIGKILL);
    if (ended >= 0) close(ended);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // A shell with job control may leave the terminal to its own process
  // group; the door takes it back so its own terminal calls do not stop it.
  void TakeBackTerminal() {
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
    while (KeyboardOpen()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int rc = poll(&p, 1, 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;
      if (p.revents & POLLNVAL) {
        EndKeys();
        break;
      }
      if (!ReadKeyboard()) break;
    }
    ExpireKeySequence(decoder_, MonotonicMs(), keys_);
  }

  // One read of a keyboard that poll has found ready. True when a full
  // chunk came, so more may be waiting.
  bool ReadKeyboard() {
    char buffer[kKeyChunk];
    ssize_t n;
    do {
      n = read(STDIN_FILENO, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
      // The end of a pipe or file, or a keyboard that has gone: no more
      // keys, and nothing more to wait for on it.
      EndKeys();
      return false;
    }
    DecodeKeyBytes(decoder_, std::string(buffer, static_cast<size_t>(n)), MonotonicMs(), keys_);
    return static_cast<size_t>(n) == sizeof buffer;
  }

  void EndKeys() {
    keys_ended_ = true;
    EndKeySequence(decoder_, keys_);
  }

  std::vector<int> inherited_;
  std::vector<std::string> environment_;
  bool utf8_screen_ = false;
  termios raw_mode_{};
  KeyDecoder decoder_;
  std::deque<uint8_t> keys_;
  bool keys_ended_ = false;
  // The last wait has looked at every source and nothing has been written
  // since (see WaitForInput).
  bool settled_ = false;
  SerialLink links_[kPorts];
  bool open_[kPorts] = {false, false, false, false};
};
}  // namespace

void FillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number: this one, as the ones below are open.
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
}

Platform& LinuxPlatform() {
  static LinuxSystem platform;
  return platform;
}

}  // namespace qbr
