#include "platform/linux_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sodium.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "codec/cp437.h"
#include "platform/filter_program.h"
#include "platform/link_choice.h"
#include "platform/poll_set.h"
#include "platform/posix_files.h"
#include "platform/quiet_program.h"

extern char** environ;

namespace qbr {

namespace {
constexpr int kPorts = 4;
// The longest the door waits for the local screen to take what it was
// given, at the end and before a program runs; after that it is dropped.
constexpr int kScreenDrainMs = 500;
// How long a program hung up by SIGHUP has to end before SIGKILL.
constexpr int64_t kProgramHangupMs = 1000;
// Without a pidfd, how often the wait for a program looks for its end.
constexpr int kProgramPollMs = 250;
#ifdef QBR_SPIN_WAITS
// A build for comparison only: waits spin as the DOS loops did.
constexpr bool kSpinWaits = true;
#else
constexpr bool kSpinWaits = false;
#endif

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
bool IsStdioLink(const std::optional<std::string>& value) {
  return value && ConsoleLinkAsStdio(ParseLinkAddress(*value)).form == LinkForm::kStdio;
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

// The standard descriptors that were closed at the start (bit N for
// descriptor N), which /dev/null now stands in for.
int closed_standard_descriptors = 0;

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.push_back(*e);
  return entries;
}
}  // namespace

LinuxSystem::LinuxSystem(std::vector<std::string> environment, std::vector<int> inherited,
                         int keyboard_fd, int closed_at_start)
    : environment_(std::move(environment)),
      inherited_(std::move(inherited)),
      closed_at_start_(closed_at_start),
      keyboard_(keyboard_fd) {
  auto value = [this](const char* name) { return EnvEntryValue(environment_, name); };
  std::optional<std::string> lc_all = value("LC_ALL"), lc_ctype = value("LC_CTYPE"),
                             lang = value("LANG");
  utf8_screen_ =
      LocaleIsUtf8(lc_all ? lc_all->c_str() : nullptr, lc_ctype ? lc_ctype->c_str() : nullptr,
                   lang ? lang->c_str() : nullptr);
}

// --- Process -----------------------------------------------------------------
void LinuxSystem::PrepareConsole() {
  PrepareConsoleSignals(IsStdioLink(EnvEntryValue(environment_, "QBR_LINK")));
  std::set_terminate(OnUnexpectedEnd);
}

void LinuxSystem::Exit(int code) {
  DrainScreen(kScreenDrainMs);
  DrainLink();
  RestoreConsoleAtEnd();
  std::exit(code);
}

bool LinuxSystem::HangupSignalled() {
  return qbr::HangupSignalled();
}

void LinuxSystem::HoldSignals(bool hold) {
  // Every signal that can come from outside; the faults of the door itself
  // (SIGSEGV and the like) are never held.
  sigset_t held;
  sigfillset(&held);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, s);
  if (hold)
    sigprocmask(SIG_BLOCK, &held, &mask_before_hold_);
  else
    sigprocmask(SIG_SETMASK, &mask_before_hold_, nullptr);
}

// --- Clock and waiting -------------------------------------------------------
ClockReading LinuxSystem::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  return ClockReadingOf(t, static_cast<int>(ts.tv_nsec / 10000000));
}

void LinuxSystem::SleepMs(int ms) {
  Act();
  FlushScreen();
  int64_t until = MonotonicMs() + ms;
  // The link goes on taking what was said before the pause; a hang-up
  // signal ends the pause like any other wait.
  while (!qbr::HangupSignalled()) {
    int64_t left = until - MonotonicMs();
    if (left <= 0) return;
    PollSet set;
    set.Add(WakeFd(), POLLIN);
    int screen = AddScreenPoll(set);
    int out = AddOutputPoll(set);
    if (set.Wait(static_cast<int>(left)) > 0) {
      TakeScreenPoll(set, screen);
      TakeOutputPoll(set, out);
    }
  }
}

int64_t LinuxSystem::MsToMinuteStart(int minutes) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t start_ms = (static_cast<int64_t>(now.tv_sec) / 60 + minutes) * 60000;
  return start_ms - (static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

int LinuxSystem::MinuteTimer(int minutes) {
  if (minutes <= 0) return -1;
  if (minute_timer_ < 0) {
    minute_timer_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (minute_timer_ < 0) return -1;
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Minutes of the day start where the epoch's do: every zone is a whole
  // number of minutes from UTC.
  int64_t start = (static_cast<int64_t>(now.tv_sec) / 60 + minutes) * 60;
  // Armed once for that minute; a typed key costs no call for it. Set
  // again after the clock has been set, which disarms it.
  if (start == armed_minute_start_) return minute_timer_;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(start);
  if (timerfd_settime(minute_timer_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) <
      0)
    return -1;
  armed_minute_start_ = start;
  return minute_timer_;
}

void LinuxSystem::TakeMinuteTimer() {
  uint64_t expirations = 0;
  // It fired, or the clock was set (ECANCELED): either way it is no longer
  // armed, and the next wait arms it anew.
  ssize_t n = read(minute_timer_, &expirations, sizeof expirations);
  (void)n;
  armed_minute_start_ = -1;
}

int64_t LinuxSystem::MonotonicMs() {
  return qbr::MonotonicMs();
}

void LinuxSystem::WaitForInput(int minutes, int64_t at_most_ms) {
  FlushScreen();
  SerialLink* link = Link(link_port_);
  if (link != nullptr) WriteQueued(*link);
  // A hang-up signal wakes this wait once, through the pipe; the door's
  // loops then see HangupSignalled.
  if (!keyboard_.keys().empty()) return;
  if (link != nullptr && link->input_at < link->input.size()) return;
  PollSet set;
  int wake = set.Add(WakeFd(), POLLIN);
  int screen = AddScreenPoll(set);
  int keyboard = set.Add(keyboard_.Fd(), POLLIN);
  int input = link != nullptr ? set.Add(LinkPollFd(*link), POLLIN) : -1;
  int out = AddOutputPoll(set);
  int timer_fd = MinuteTimer(minutes);
  int timer = set.Add(timer_fd, POLLIN);
  // No timeout but what is due: the end of a key sequence, the console's or
  // the caller's (at_most_ms), and what the link must be looked at for.
  int timeout = minutes == 0 || kSpinWaits ? 0 : -1;
  auto sooner = [&timeout](int64_t ms) {
    if (ms >= 0 && (timeout < 0 || ms < timeout)) timeout = static_cast<int>(ms);
  };
  sooner(at_most_ms);
  int64_t escape_left = keyboard_.SequenceWaitMs();
  sooner(escape_left);
  if (link != nullptr) sooner(LinkLookDueMs(*link));
  // Without the timer, the minute is still due: by the clock as it reads now.
  if (minutes > 0 && timer_fd < 0) sooner(MsToMinuteStart(minutes));
  if (set.Wait(timeout) > 0) {
    if (set.Events(wake) & POLLIN) DrainWakeFd();
    if (set.Events(keyboard) != 0) keyboard_.Read();
    if (set.Events(input) != 0) LinkPolled(*link, set.Events(input));
    if (set.Events(timer) != 0) TakeMinuteTimer();
    TakeScreenPoll(set, screen);
    TakeOutputPoll(set, out);
  }
  if (escape_left >= 0) keyboard_.ExpireSequence();
  // Every source has just been looked at: until the door waits again, the
  // loops that ask after each one need not ask the system again.
  settled_at_ = acts_;
}

// --- Local keyboard ----------------------------------------------------------
bool LinuxSystem::LocalKeyWaiting() {
  if (keyboard_.keys().empty() && !Settled()) keyboard_.Pump();
  return !keyboard_.keys().empty();
}

uint8_t LinuxSystem::LocalReadKey() {
  std::deque<uint8_t>& keys = keyboard_.keys();
  if (keys.empty()) return 0;
  uint8_t k = keys.front();
  keys.pop_front();
  return k;
}

uint8_t LinuxSystem::LocalPeekKey() {
  return keyboard_.keys().empty() ? 0 : keyboard_.keys().front();
}

bool LinuxSystem::LocalTakeSpecialKey(uint8_t* scan) {
  if (!Settled()) keyboard_.Pump();
  return TakeSpecialKey(keyboard_.keys(), scan);
}

// --- Local screen ------------------------------------------------------------
void LinuxSystem::LocalWrite(const std::string& bytes) {
  if (NoLocalScreen()) return;
  std::string shown;
  // A terminal of another 8-bit set could take a caller's ü (0x81) or ¢
  // (0x9B, CSI) for a control.
  if (utf8_screen_)
    AppendCp437AsUtf8(bytes, &shown);
  else
    AppendC1Shown(bytes, &shown);
  BufferScreen(shown.data(), shown.size());
}

// --- Serial link -------------------------------------------------------------
bool LinuxSystem::LinkOpen(int port) {
  if (port < 1 || port > kPorts) return false;
  LinkChoice choice = ChooseLink(environment_, DorinfoPort(port));
  // No device is ever guessed: BBSes that give their caller a
  // pseudo-terminal write COM1 too, and /dev/ttyS0 would leave that caller
  // on the sysop's console.
  if (choice.way != LinkWay::kNamed) {
    if (link_port_ != 0) CloseLink(link_);
    link_port_ = 0;
    LocalWrite(NoLinkAdvice(port));
    return false;
  }
  return OpenPort(port, ConsoleLinkAsStdio(ParseLinkAddress(choice.value)));
}

bool LinuxSystem::LinkOpenStdio(int port) {
  if (port < 1 || port > kPorts) return false;
  LinkAddress stdio;
  stdio.form = LinkForm::kStdio;
  return OpenPort(port, stdio);
}

bool LinuxSystem::OpenPort(int port, LinkAddress parsed) {
  Act();
  if (link_port_ != 0) CloseLink(link_);
  link_port_ = 0;
  // fd:N names a descriptor the BBS handed over, never one the door has
  // opened itself since (its log, its wake-up pipe).
  bool descriptor = parsed.form == LinkForm::kDescriptor || parsed.form == LinkForm::kTelnet;
  if (descriptor && !Inherited(parsed.fd)) parsed = LinkAddress();
  if (OpenLink(parsed, &link_)) link_port_ = port;
  // The stdio link: the console's terminal is the caller's. His Ctrl-C is a
  // character, nothing goes to a local screen, and no key is the sysop's.
  if (link_port_ != 0 && parsed.form == LinkForm::kStdio) {
    GiveConsoleToCaller();
    keyboard_.GiveAway();
  }
  return link_port_ != 0;
}

void LinuxSystem::LinkSetLine(int port, uint8_t settings) {
  if (SerialLink* link = Link(port)) {
    WriteQueued(*link);
    SetLinkLine(*link, settings);
  }
}

void LinuxSystem::LinkSetDtr(int port, bool raise) {
  Act();
  if (SerialLink* link = Link(port)) {
    // What the link takes at once still goes first; a caller who has
    // stopped reading must not hold up the hang-up.
    if (!raise) WriteQueued(*link);
    SetLinkDtr(*link, raise);
  }
}

bool LinuxSystem::LinkCarrier(int port) {
  SerialLink* link = Link(port);
  if (link == nullptr) return false;
  // Since the last wait the link has reported no hang-up; only the modem
  // line needs asking.
  if (Settled() && !link->modem_lines) return !link->lost && !LinkStalled(*link);
  return LinkHasCarrier(*link);
}

bool LinuxSystem::LinkCharReady(int port) {
  SerialLink* link = Link(port);
  if (link == nullptr) return false;
  if (Settled()) return link->input_at < link->input.size();
  return LinkInputReady(*link);
}

uint8_t LinuxSystem::LinkReceive(int port) {
  SerialLink* link = Link(port);
  return link != nullptr ? TakeLinkByte(*link) : 0;
}

void LinuxSystem::LinkSend(int port, uint8_t c) {
  if (SerialLink* link = Link(port)) QueueLinkByte(*link, c);
}

size_t LinuxSystem::LinkBacklog(int port) {
  SerialLink* link = Link(port);
  return link != nullptr ? qbr::LinkBacklog(*link) : 0;
}

void LinuxSystem::WaitForLinkRoom(int port) {
  Act();
  FlushScreen();
  SerialLink* link = Link(port);
  // Nothing queued is room enough.
  if (link == nullptr || LinkOutputPollFd(*link) < 0) return;
  PollSet set;
  set.Add(WakeFd(), POLLIN);
  int screen = AddScreenPoll(set);
  int out = set.Add(LinkOutputPollFd(*link), POLLOUT);
  int keyboard = set.Add(keyboard_.Fd(), POLLIN);
  // Until the link takes more, or its output has stood still for too long.
  int timeout = kSpinWaits ? 0 : LinkLookDueMs(*link);
  if (set.Wait(timeout) <= 0) return;
  // The wake pipe is left full: the hang-up it tells of ends this wait's
  // loop through the carrier test, and wakes the door's next wait too.
  if (set.Events(out) != 0) LinkOutputPolled(*link, set.Events(out));
  if (set.Events(keyboard) != 0) keyboard_.Read();
  TakeScreenPoll(set, screen);
}

// --- Files ---------------------------------------------------------------
bool LinuxSystem::FileExists(const std::string& name) {
  return EntryExists(AT_FDCWD, name);
}
bool LinuxSystem::IsDirectory(const std::string& name) {
  return IsDirectoryEntry(AT_FDCWD, name);
}
EntryFacts LinuxSystem::LookAtEntry(const std::string& name) {
  return LookAtFileEntry(AT_FDCWD, name);
}
template <typename Operation>
int LinuxSystem::Noting(Operation operation) {
  errno = 0;
  int rc = operation();
  failure_errno_ = rc == kDosOk ? 0 : errno;
  return rc;
}

int LinuxSystem::Open(const std::string& name, OpenMode mode, int* handle) {
  return Noting([&] { return OpenFile(AT_FDCWD, name, mode, handle); });
}
int LinuxSystem::OpenOwn(const std::string& name, OpenMode mode, FileGuard guard, int* handle,
                         std::string* why) {
  return Noting([&] { return OpenGuardedFile(AT_FDCWD, name, mode, &guard, handle, why); });
}
std::string LinuxSystem::EntryName(const std::string& name) {
  return FindEntry(AT_FDCWD, name);
}
int LinuxSystem::Read(int handle, size_t max, std::string* bytes) {
  return Noting([&] { return ReadFileChunk(handle, max, bytes); });
}
int LinuxSystem::ReadAt(int handle, int64_t offset, size_t count, std::string* bytes) {
  return Noting([&] { return ReadFileAt(handle, offset, count, bytes); });
}
int LinuxSystem::WriteAt(int handle, int64_t offset, const std::string& bytes) {
  return Noting([&] { return WriteFileAt(handle, offset, bytes); });
}
int LinuxSystem::Append(int handle, const std::string& bytes, bool trim_eof_mark) {
  // Another's lock is waited for at most 5 s, and after a hang-up signal
  // for no more than the moment another node's write takes.
  return Noting([&] {
    return AppendToFile(handle, bytes, trim_eof_mark,
                        {5000, [] { return qbr::HangupSignalled(); }, 250});
  });
}
int LinuxSystem::Close(int handle) {
  return Noting([&] { return CloseFile(handle); });
}
int LinuxSystem::CreateFileOnce(const std::string& name, const std::string& bytes) {
  return Noting([&] { return qbr::CreateFileOnce(AT_FDCWD, name, bytes); });
}
int LinuxSystem::RemoveFile(const std::string& name) {
  return Noting(
      [&] { return unlink(name.c_str()) == 0 ? kDosOk : DosErrorFromErrno(errno, true); });
}
int LinuxSystem::Lock(int handle, bool exclusive) {
  return Noting([&] { return LockWholeFile(handle, exclusive); });
}
int LinuxSystem::Unlock(int handle) {
  return Noting([&] { return UnlockWholeFile(handle); });
}
int LinuxSystem::TakeTurn(int handle, int max_ms) {
  // Nobody waits for a turn past a hang-up: the call it was for is over.
  return Noting([&] {
    return TakeFileTurn(handle, {max_ms, [] { return qbr::HangupSignalled(); }, 0});
  });
}
bool LinuxSystem::StillNamed(int handle, const std::string& name) {
  return EntryIsFile(AT_FDCWD, name, handle);
}
int LinuxSystem::FileSize(int handle, int64_t* size) {
  return Noting([&] { return FileSizeOf(handle, size); });
}
int LinuxSystem::Truncate(int handle, int64_t size) {
  return Noting([&] { return TruncateFile(handle, size); });
}
int LinuxSystem::Rewind(int handle) {
  return Noting([&] { return RewindFile(handle); });
}

// --- Standard output -----------------------------------------------------
int LinuxSystem::WriteOutput(const std::string& bytes) {
  if (!output_signals_ignored_) {
    // A closed pipe is EPIPE and the file-size limit EFBIG, both reported.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    output_signals_ignored_ = true;
  }
  return Noting([&] { return WriteAllTo(STDOUT_FILENO, bytes); });
}
int LinuxSystem::FinishOutput() {
  return Noting([] { return SyncWritten(STDOUT_FILENO); });
}
bool LinuxSystem::OutputIs(int handle) {
  return SameFile(STDOUT_FILENO, handle);
}
std::string LinuxSystem::OutputUnusable() {
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if ((closed_at_start_ & (1 << STDOUT_FILENO)) != 0 || flags < 0)
    return "standard output is closed";
  if ((flags & O_ACCMODE) == O_RDONLY) return "standard output is not open for writing";
  return "";
}
void LinuxSystem::MarkOutput() {
  output_mark_ = AddedToFrom(STDOUT_FILENO);
}
int LinuxSystem::TakeBackOutput() {
  if (output_mark_ < 0) return kDosOk;
  return Noting([&] { return TruncateFile(STDOUT_FILENO, output_mark_); });
}

// --- Random bytes: libsodium's generator (getrandom on Linux) -------------
uint32_t LinuxSystem::UserId() {
  return geteuid();
}

std::string LinuxSystem::UserName(uint32_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return "";
  return entry.pw_name;
}

int LinuxSystem::ActAsUser(uint32_t uid, std::string* why) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  // A user the system does not name keeps no groups but his own id's.
  gid_t gid = found != nullptr ? entry.pw_gid : uid;
  int rc = found != nullptr ? initgroups(entry.pw_name, gid) : setgroups(0, nullptr);
  // The groups first, then the group, then the user: root is needed for each.
  if (rc == 0) rc = setresgid(gid, gid, gid);
  if (rc == 0) rc = setresuid(uid, uid, uid);
  if (rc == 0) return kDosOk;
  *why = std::strerror(errno);
  return kDosAccessDenied;
}

int LinuxSystem::RandomBytes(uint8_t* out, size_t count) {
  if (sodium_init() < 0) return kDosDiskRead;
  randombytes_buf(out, count);
  return kDosOk;
}

// --- Programs ----------------------------------------------------------------
void LinuxSystem::RunProgram(const std::string& path) {
  Act();
  // What the door said comes before what the program says.
  DrainScreen(kScreenDrainMs);
  DrainLink();
  // Built before the fork: the child only calls async-signal-safe functions.
  std::vector<char*> envp;
  for (std::string& e : environment_) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};

  // The call is already over: nothing more is started.
  if (qbr::HangupSignalled()) return;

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
    SetProgramGroup(child);
    WaitForProgram(child);
    SetProgramGroup(0);
  }
  if (foreground) TakeBackTerminal();
  EnterRawMode();
  sigaction(SIGINT, &old_int, nullptr);
}

ProgramOutcome LinuxSystem::RunQuietly(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env, int limit_ms) {
  Act();
  FlushScreen();
  // A hang-up only ends the wait for a SIGTERM that comes with or after it.
  return RunQuietProgram(argv, env, limit_ms, WakeFd(), [] { return TerminateSignalled(); });
}

ProgramOutcome LinuxSystem::RunFilter(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env,
                                      const std::function<bool(std::string*)>& next_input,
                                      const std::function<bool(const std::string&)>& take_output) {
  return RunFilterProgram(argv, env, next_input, take_output);
}

std::string LinuxSystem::ProgramDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string dir(path, static_cast<size_t>(n));
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "" : dir.substr(0, slash == 0 ? 1 : slash);
}

SerialLink* LinuxSystem::Link(int port) {
  return port != 0 && port == link_port_ ? &link_ : nullptr;
}

void LinuxSystem::DrainLink() {
  if (link_port_ != 0) FlushLink(link_, !qbr::HangupSignalled(), WakeFd());
}

int LinuxSystem::AddOutputPoll(PollSet& set) {
  return link_port_ != 0 ? set.Add(LinkOutputPollFd(link_), POLLOUT) : -1;
}

void LinuxSystem::TakeOutputPoll(const PollSet& set, int slot) {
  if (set.Events(slot) != 0) LinkOutputPolled(link_, set.Events(slot));
}

bool LinuxSystem::Inherited(int fd) const {
  for (int open : inherited_)
    if (open == fd) return true;
  return false;
}

// Waits for the program to end. On SIGHUP or SIGTERM it is hung up: SIGHUP
// to its process group, at most kProgramHangupMs for it to end, then
// SIGKILL. The program is reaped only after that, so its group's number
// cannot be taken by another meanwhile.
void LinuxSystem::WaitForProgram(pid_t child) {
  int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (ended >= 0) fcntl(ended, F_SETFD, FD_CLOEXEC);
  int64_t kill_at = -1;
  for (;;) {
    siginfo_t info{};
    int rc = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || info.si_pid == child) break;
    if (qbr::HangupSignalled() && kill_at < 0) {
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
    PollSet set;
    if (kill_at < 0) set.Add(WakeFd(), POLLIN);
    set.Add(ended, POLLIN);
    set.Wait(timeout);
  }
  if (kill_at >= 0) killpg(child, SIGKILL);
  if (ended >= 0) close(ended);
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void FillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number: this one, as the ones below are open.
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
    closed_standard_descriptors |= 1 << fd;
  }
}

Platform& LinuxPlatform() {
  static LinuxSystem platform(ProcessEnvironment(), InheritedDescriptors(), STDIN_FILENO,
                              closed_standard_descriptors);
  return platform;
}

}  // namespace qbr
