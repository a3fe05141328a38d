#include "platform/serial_link.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/poll_set.h"

namespace qbr {

namespace {
// Queued output beyond this is written at once rather than at the next wait.
constexpr size_t kOutputBatch = 16384;
// What one read takes in.
constexpr size_t kInputChunk = 4096;
// A descriptor that may block is written in pieces a terminal or pipe takes
// whole once poll has reported room.
constexpr size_t kBlockingChunk = 256;
// How often a write that waits looks at the carrier again.
constexpr int kCarrierCheckMs = 250;
// How often a wait looks at a modem's DCD line, which no poll event reports.
constexpr int64_t kModemLineLookMs = 1000;

// Speed codes in bits 7 to 5 of the line-settings byte, as a FOSSIL driver
// reads them (codes 000 and 001 are its high speeds, not 100 and 150).
struct SpeedRow {
  uint8_t code;
  int speed;
  speed_t constant;
};
const SpeedRow kSpeeds[] = {
    // High speeds
    {0, 19200, B19200},
    {1, 38400, B38400},
    // The classic modem speeds
    {2, 300, B300},
    {3, 600, B600},
    {4, 1200, B1200},
    {5, 2400, B2400},
    {6, 4800, B4800},
    {7, 9600, B9600},
};

// The row of the speed code in a line-settings byte; every code has one.
const SpeedRow& SpeedOfSettings(uint8_t settings) {
  uint8_t code = settings >> 5;
  for (const auto& row : kSpeeds)
    if (row.code == code) return row;
  return kSpeeds[0];
}

bool ParseNumber(const std::string& text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

bool StartsWith(const std::string& text, const char* prefix, std::string* rest) {
  std::string p(prefix);
  if (text.compare(0, p.size(), p) != 0) return false;
  *rest = text.substr(p.size());
  return true;
}

bool IsDevice(LinkForm form) {
  return form == LinkForm::kDevice || form == LinkForm::kLockedDevice;
}

void MarkLost(SerialLink& link) {
  link.lost = true;
}

// The device number of the process's controlling terminal, 0 when it has
// none: field 7 of /proc/self/stat, in the kernel's encoding.
dev_t ControllingTerminal() {
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // The command name in parentheses may hold anything; the fields follow
  // its last ')': state, ppid, pgrp, session, tty_nr.
  const char* at = std::strrchr(text, ')');
  unsigned long encoded = 0;
  if (at == nullptr || std::sscanf(at + 1, " %*c %*d %*d %*d %lu", &encoded) != 1) return 0;
  if (encoded == 0) return 0;
  return makedev((encoded >> 8) & 0xfff, (encoded & 0xff) | ((encoded >> 12) & 0xfff00));
}

// The device a character special file is, 0 for any other file: /dev/tty
// stands for the controlling terminal, whatever name or descriptor reached it.
dev_t CharacterDevice(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return 0;
  if (st.st_rdev == makedev(5, 0)) return ControllingTerminal();
  return st.st_rdev;
}

// The same file, or the same device by another name (a terminal's pts path,
// /dev/tty, a node made elsewhere).
bool SameFile(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  dev_t ta = CharacterDevice(a);
  return ta != 0 && ta == CharacterDevice(b);
}

bool SameOpenFile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && SameFile(sa, sb);
}

// Whether `path` is the file or terminal on standard input or output.
bool SameFileAsStandard(const std::string& path) {
  struct stat sp, s0, s1;
  if (stat(path.c_str(), &sp) < 0) return false;
  return (fstat(STDIN_FILENO, &s0) == 0 && SameFile(sp, s0)) ||
         (fstat(STDOUT_FILENO, &s1) == 0 && SameFile(sp, s1));
}

// Raw 8N1, no flow control, modem lines ignored by the driver (the door looks
// at DCD itself) and left as they are when the door closes the port.
bool MakeRaw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) < 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool OpenDevice(const std::string& path, SerialLink* link) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (!isatty(fd) || !MakeRaw(fd)) {
    close(fd);
    return false;
  }
  int lines = 0;
  link->fd = fd;
  link->out_fd = fd;
  link->nonblocking = true;
  link->modem_lines = ioctl(fd, TIOCMGET, &lines) == 0;
  return true;
}

bool OpenDescriptor(int fd, SerialLink* link) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return false;
  struct stat st;
  if (fstat(fd, &st) < 0) return false;
  // A program the door runs must not hold the caller's connection open
  // (unless it is one of the standard three, which that program needs).
  if (fd > STDERR_FILENO) fcntl(fd, F_SETFD, FD_CLOEXEC);
  link->fd = fd;
  link->out_fd = fd;
  link->socket = S_ISSOCK(st.st_mode);
  // A terminal handed over by the BBS carries raw bytes, at the speed it has.
  if (!link->socket && isatty(fd)) MakeRaw(fd);
  return true;
}

// The caller on standard input and output. Their flags are shared with the
// BBS, so they are never changed; a terminal's mode is the console's, which
// the platform sets and restores.
bool OpenStdio(SerialLink* link) {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0) return false;
  link->fd = STDIN_FILENO;
  link->out_fd = STDOUT_FILENO;
  link->socket = S_ISSOCK(st.st_mode) && SameOpenFile(STDIN_FILENO, STDOUT_FILENO);
  return true;
}

// The stdio form's hang-up: the door lets go of standard output, which
// stays taken by /dev/null so no file the door opens later can land on it.
void ReleaseStandardOutput(SerialLink& link) {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  } else {
    close(STDOUT_FILENO);
  }
  link.out_fd = -1;
  link.lost = true;
  link.output.clear();
}

// -1 with errno EAGAIN when nothing can be read now.
ssize_t ReadSome(SerialLink& link, char* buffer, size_t size) {
  ssize_t n;
  do {
    if (link.socket) {
      n = recv(link.fd, buffer, size, MSG_DONTWAIT);
    } else if (link.nonblocking || ReadyNow(link.fd, POLLIN)) {
      n = read(link.fd, buffer, size);
    } else {
      errno = EAGAIN;
      return -1;
    }
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t WriteSome(SerialLink& link, const char* data, size_t size) {
  ssize_t n;
  do {
    if (link.socket) {
      n = send(link.out_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (link.nonblocking) {
      n = write(link.out_fd, data, size);
    } else if (ReadyNow(link.out_fd, POLLOUT)) {
      n = write(link.out_fd, data, size < kBlockingChunk ? size : kBlockingChunk);
    } else {
      errno = EAGAIN;
      return -1;
    }
  } while (n < 0 && errno == EINTR);
  return n;
}

bool Usable(const SerialLink& link) {
  return link.fd >= 0 && !link.lost;
}

// Waits until the link may take more output. False: give up (hung up,
// stalled, or woken).
bool WaitForRoom(SerialLink& link, int wake_fd) {
  for (;;) {
    PollSet set;
    int out = set.Add(link.out_fd, POLLOUT);
    int wake = set.Add(wake_fd, POLLIN);
    int rc = set.Wait(kCarrierCheckMs);
    if (rc < 0 && errno != EINTR) return false;
    if (rc < 0) continue;
    if (set.Events(wake) & POLLIN) return false;
    if (set.Events(out) & (POLLHUP | POLLERR | POLLNVAL)) {
      MarkLost(link);
      return false;
    }
    if (set.Events(out) & POLLOUT) return true;
    // Nothing moves: a dropped carrier or a caller who reads nothing ends
    // the wait.
    if (!LinkHasCarrier(link)) return false;
  }
}

// Writes from the front of the queue what the link takes; with `may_wait`,
// until the queue is empty or the wait gives up.
void WriteOut(SerialLink& link, bool may_wait, int wake_fd) {
  size_t done = 0;
  while (done < link.output.size() && Usable(link)) {
    ssize_t n = WriteSome(link, link.output.data() + done, link.output.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      link.output_moved_ms = MonotonicMs();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!may_wait || !WaitForRoom(link, wake_fd)) break;
      continue;
    }
    // EPIPE, ECONNRESET, EIO: the other end has gone.
    MarkLost(link);
  }
  if (!Usable(link)) {
    link.output.clear();
    return;
  }
  link.output.erase(0, done);
}
}  // namespace

LinkAddress ConsoleLinkAsStdio(const LinkAddress& address) {
  bool console = false;
  if (address.form == LinkForm::kDescriptor || address.form == LinkForm::kTelnet) {
    console = address.fd >= 0 && fcntl(address.fd, F_GETFD) >= 0 &&
              (address.fd <= STDERR_FILENO || SameOpenFile(address.fd, STDIN_FILENO) ||
               SameOpenFile(address.fd, STDOUT_FILENO));
  } else if (IsDevice(address.form)) {
    // A device path that names the console's own terminal (looked at, not
    // opened: opening a modem's port raises its DTR).
    console = SameFileAsStandard(address.path);
  }
  if (!console) return address;
  LinkAddress stdio;
  stdio.form = LinkForm::kStdio;
  return stdio;
}

LinkAddress ParseLinkAddress(const std::string& value) {
  LinkAddress a;
  std::string rest;
  if (StartsWith(value, "fd:", &rest)) {
    if (ParseNumber(rest, &a.fd)) a.form = LinkForm::kDescriptor;
  } else if (StartsWith(value, "telnet:", &rest)) {
    if (ParseNumber(rest, &a.fd)) a.form = LinkForm::kTelnet;
  } else if (StartsWith(value, "locked:", &rest)) {
    if (!rest.empty() && rest[0] == '/') {
      a.form = LinkForm::kLockedDevice;
      a.path = rest;
    }
  } else if (value == "stdio") {
    a.form = LinkForm::kStdio;
  } else if (!value.empty() && value[0] == '/') {
    a.form = LinkForm::kDevice;
    a.path = value;
  }
  if (a.form == LinkForm::kUnknown) a.fd = -1;
  return a;
}

int LinkSpeedOfSettings(uint8_t settings) {
  return SpeedOfSettings(settings).speed;
}

bool OpenLink(const LinkAddress& address, SerialLink* link) {
  *link = SerialLink();
  bool opened = false;
  switch (address.form) {
    case LinkForm::kDevice:
    case LinkForm::kLockedDevice:
      opened = OpenDevice(address.path, link);
      break;
    case LinkForm::kDescriptor:
      opened = OpenDescriptor(address.fd, link);
      break;
    case LinkForm::kTelnet:
      opened = OpenDescriptor(address.fd, link);
      if (opened) {
        link->telnet = StartTelnet(&link->output);
        opened = link->telnet != nullptr;
        link->output_moved_ms = MonotonicMs();
      }
      break;
    case LinkForm::kStdio:
      opened = OpenStdio(link);
      break;
    case LinkForm::kUnknown:
      break;
  }
  if (!opened) {
    *link = SerialLink();
    return false;
  }
  link->form = address.form;
  return true;
}

void CloseLink(SerialLink& link) {
  if (link.form == LinkForm::kStdio) {
    ReleaseStandardOutput(link);
    return;
  }
  if (link.fd >= 0) {
    if (link.socket) shutdown(link.fd, SHUT_RDWR);
    close(link.fd);
  }
  link.fd = -1;
  link.out_fd = -1;
  link.lost = true;
  link.output.clear();
}

void SetLinkLine(SerialLink& link, uint8_t settings) {
  if (link.fd < 0 || !IsDevice(link.form)) return;
  termios t;
  if (tcgetattr(link.fd, &t) < 0) return;
  static const tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= kDataBits[settings & 3];
  // Bits 4 and 3: 01 odd, 11 even, otherwise none.
  switch ((settings >> 3) & 3) {
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 3:
      t.c_cflag |= PARENB;
      break;
    default:
      break;
  }
  if (settings & 0x04) t.c_cflag |= CSTOPB;
  if (link.form != LinkForm::kLockedDevice) {
    speed_t speed = SpeedOfSettings(settings).constant;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  tcsetattr(link.fd, TCSADRAIN, &t);
}

void SetLinkDtr(SerialLink& link, bool raise) {
  if (link.fd < 0) return;
  if (raise) {
    int dtr = TIOCM_DTR;
    if (link.modem_lines) ioctl(link.fd, TIOCMBIS, &dtr);
    return;
  }
  link.output.clear();
  if (link.modem_lines) {
    int dtr = TIOCM_DTR;
    ioctl(link.fd, TIOCMBIC, &dtr);
    // The door has hung up; a modem slow to drop DCD changes nothing.
    MarkLost(link);
    return;
  }
  CloseLink(link);
}

bool LinkStalled(SerialLink& link) {
  if (!Usable(link) || link.output.empty()) return false;
  if (MonotonicMs() - link.output_moved_ms < link.stall_limit_ms) return false;
  MarkLost(link);
  link.output.clear();
  return true;
}

int LinkLookDueMs(const SerialLink& link) {
  if (!Usable(link)) return -1;
  int64_t due = -1;
  if (!link.output.empty()) {
    due = link.output_moved_ms + link.stall_limit_ms - MonotonicMs();
    if (due < 0) due = 0;
  }
  if (link.modem_lines && (due < 0 || due > kModemLineLookMs)) due = kModemLineLookMs;
  return static_cast<int>(due);
}

bool LinkHasCarrier(SerialLink& link) {
  if (!Usable(link) || LinkStalled(link)) return false;
  if (link.modem_lines) {
    int lines = 0;
    if (ioctl(link.fd, TIOCMGET, &lines) < 0) {
      MarkLost(link);
      return false;
    }
    return (lines & TIOCM_CD) != 0;
  }
  // Without modem lines the carrier is the other end still being there:
  // take in what has come, which notices an end of file, then look for a
  // hang-up.
  LinkInputReady(link);
  if (link.lost) return false;
  PollSet set;
  int slot = set.Add(link.fd, 0);
  if (set.Ready() && (set.Events(slot) & (POLLHUP | POLLERR | POLLNVAL))) MarkLost(link);
  return !link.lost;
}

bool LinkInputReady(SerialLink& link) {
  if (link.input_at < link.input.size()) return true;
  link.input.clear();
  link.input_at = 0;
  if (!Usable(link)) return false;
  char buffer[kInputChunk];
  ssize_t n = ReadSome(link, buffer, sizeof buffer);
  if (n > 0 && link.telnet) {
    // Answers to the caller's requests join the output queue in order.
    bool was_idle = link.output.empty();
    TelnetReceive(*link.telnet, buffer, static_cast<size_t>(n), &link.input, &link.output);
    if (was_idle && !link.output.empty()) link.output_moved_ms = MonotonicMs();
    return !link.input.empty();
  }
  if (n > 0) {
    link.input.assign(buffer, static_cast<size_t>(n));
    return true;
  }
  // Zero is the end of the connection; a pseudo-terminal whose other side
  // has closed gives EIO.
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) MarkLost(link);
  return false;
}

uint8_t TakeLinkByte(SerialLink& link) {
  if (!LinkInputReady(link)) return 0;
  return static_cast<uint8_t>(link.input[link.input_at++]);
}

void QueueLinkByte(SerialLink& link, uint8_t c) {
  if (!Usable(link)) return;
  if (link.output.empty()) link.output_moved_ms = MonotonicMs();
  if (link.telnet)
    TelnetSend(*link.telnet, c, &link.output);
  else
    link.output.push_back(static_cast<char>(c));
  if (link.output.size() >= kOutputBatch) WriteOut(link, false, -1);
}

size_t LinkBacklog(const SerialLink& link) {
  return link.output.size();
}

void WriteQueued(SerialLink& link) {
  WriteOut(link, false, -1);
}

void FlushLink(SerialLink& link, bool may_wait, int wake_fd) {
  WriteOut(link, may_wait, wake_fd);
  link.output.clear();
}

int LinkPollFd(const SerialLink& link) {
  return Usable(link) ? link.fd : -1;
}

void LinkPolled(SerialLink& link, short revents) {
  if (!Usable(link)) return;
  if (revents & (POLLIN | POLLHUP | POLLERR)) LinkInputReady(link);
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) MarkLost(link);
}

int LinkOutputPollFd(const SerialLink& link) {
  return Usable(link) && !link.output.empty() ? link.out_fd : -1;
}

void LinkOutputPolled(SerialLink& link, short revents) {
  if (!Usable(link)) return;
  if (revents & (POLLERR | POLLNVAL)) {
    MarkLost(link);
    link.output.clear();
    return;
  }
  if (revents & POLLOUT) WriteOut(link, false, -1);
}

}  // namespace qbr
