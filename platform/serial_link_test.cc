/*
 * Exercises the caller's link on real pseudo-terminals and socket pairs, with the test holding the
 * caller's end and the link the door's. PtyLink and SocketLink open a link in SetUp and close it
 * in TearDown, so a case starts with a live link and may break it on the way. Input is drawn
 * through TakeAll and TakeArriving; output is queued first and reaches the other end once the
 * queue is written, by FlushLink for example. Some cases write link fields directly to reach a
 * state quickly, such as a huge backlog or an old time stamp.
 */
#include "platform/serial_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace qbr {
namespace {

TEST(ParseLinkAddress, Forms) {
  // One row per value of QBR_COMn and what it names.
  static const struct {
    const char* value;
    LinkForm form;
    const char* path;
    // -1 stands both for the forms without a descriptor and for refused values, so the form has to
    // be checked before the number is used.
    int fd;
  } kCases[] = {
      // Devices
      {"/dev/ttyS0", LinkForm::kDevice, "/dev/ttyS0", -1},
      {"/dev/pts/7", LinkForm::kDevice, "/dev/pts/7", -1},
      {"locked:/dev/ttyUSB0", LinkForm::kLockedDevice, "/dev/ttyUSB0", -1},
      // Descriptors
      {"fd:3", LinkForm::kDescriptor, "", 3},
      {"fd:0", LinkForm::kDescriptor, "", 0},
      {"telnet:12", LinkForm::kTelnet, "", 12},
      {"stdio", LinkForm::kStdio, "", -1},
      // Nothing the door can use
      {"", LinkForm::kUnknown, "", -1},
      {"ttyS0", LinkForm::kUnknown, "", -1},
      {"COM1", LinkForm::kUnknown, "", -1},
      {"fd:", LinkForm::kUnknown, "", -1},
      {"fd:-1", LinkForm::kUnknown, "", -1},
      {"fd:3x", LinkForm::kUnknown, "", -1},
      {"fd: 3", LinkForm::kUnknown, "", -1},
      {"fd:99999999999", LinkForm::kUnknown, "", -1},
      {"FD:3", LinkForm::kUnknown, "", -1},
      {"telnet:", LinkForm::kUnknown, "", -1},
      {"locked:", LinkForm::kUnknown, "", -1},
      {"locked:ttyS0", LinkForm::kUnknown, "", -1},
      {"stdio ", LinkForm::kUnknown, "", -1},
  };
  // Path and descriptor are compared for refused values too, so nothing half read may be left
  // behind: "fd:3x" must give -1, not 3, and "locked:ttyS0" an empty path.
  for (const auto& c : kCases) {
    LinkAddress a = ParseLinkAddress(c.value);
    EXPECT_EQ(a.form, c.form) << c.value;
    EXPECT_EQ(a.path, c.path) << c.value;
    EXPECT_EQ(a.fd, c.fd) << c.value;
  }
}

TEST(LinkSpeedOfSettings, ReadAsAFossilDriverReadsTheByte) {
  // Speed code in bits 7 to 5, with the format bits of 8N1 and of 7E2 beside.
  static const struct {
    // 0xA3 is 101 00011 in binary: code 5, 2400 bit/s. Codes 0 and 1 are the two fastest speeds,
    // not the slowest, and the low five bits must not matter: 0x1E is still code 0, 19200.
    uint8_t settings;
    int speed;
  } kCases[] = {
      {0x03, 19200}, {0x23, 38400}, {0x43, 300},  {0x63, 600},   {0x83, 1200},
      {0xA3, 2400},  {0xC3, 4800},  {0xE3, 9600}, {0x1E, 19200}, {0xFE, 9600},
  };
  // The unary plus turns the byte into an int, so a failure prints a number instead of a
  // character.
  for (const auto& c : kCases) EXPECT_EQ(LinkSpeedOfSettings(c.settings), c.speed) << +c.settings;
}

// A pseudo-terminal pair; the link opens the slave by its path.
struct Pty {
  int master = -1;
  std::string path;
  // When openpty fails, master stays -1 and path empty; the fixture's SetUp checks master before
  // it opens the path.
  Pty() {
    int slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
      path = name;
      termios t;
      tcgetattr(master, &t);
      cfmakeraw(&t);
      tcsetattr(master, TCSANOW, &t);
      // With this copy closed, the link's descriptor is the only one on the slave, so closing the
      // link is a hang-up that the master can see.
      close(slave);
    }
  }
  ~Pty() { CloseMaster(); }
  void CloseMaster() {
    if (master >= 0) close(master);
    // Marks the master as gone, so that the destructor does not close the same number again after
    // a case has closed it early.
    master = -1;
  }
  // Everything the master can read within `ms`.
  std::string Read(int ms = 200) {
    std::string got;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return got;
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return got;
      got.append(buffer, static_cast<size_t>(n));
      // `ms` is only the wait for the first bytes; after that, a silence of 20 ms ends the
      // reading.
      ms = 20;
    }
  }
};

// Readiness has to be asked before each byte, because TakeLinkByte returns 0 both for a received
// NUL and for no input.
std::string TakeAll(SerialLink& link) {
  std::string got;
  while (LinkInputReady(link)) got.push_back(static_cast<char>(TakeLinkByte(link)));
  return got;
}

// Waits a little for bytes that are on their way.
std::string TakeArriving(SerialLink& link, size_t count) {
  std::string got;
  // Gives up after 100 rounds of 5 ms, about half a second, and then returns what it has. It can
  // also return more than `count`, since a round takes whatever is waiting, so a comparison with
  // the result catches surplus bytes too.
  for (int i = 0; i < 100 && got.size() < count; ++i) {
    got += TakeAll(link);
    if (got.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got;
}

// QueueLinkByte may write part of a long string on the way, so cases that need an untouched
// backlog fill link.output themselves.
void Queue(SerialLink& link, const std::string& bytes) {
  for (char c : bytes) QueueLinkByte(link, static_cast<uint8_t>(c));
}

// The link is closed in TearDown, before the Pty member's destructor closes the master. TearDown
// also runs after cases that have already hung up, so CloseLink has to accept a closed link.
class PtyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty.master, 0);
    ASSERT_TRUE(OpenLink(ParseLinkAddress(pty.path), &link));
  }
  void TearDown() override { CloseLink(link); }
  termios SlaveMode() {
    termios t{};
    EXPECT_EQ(tcgetattr(link.fd, &t), 0);
    return t;
  }
  Pty pty;
  SerialLink link;
};

TEST_F(PtyLink, OpensRawWithoutModemLines) {
  EXPECT_EQ(link.form, LinkForm::kDevice);
  EXPECT_FALSE(link.modem_lines);
  termios t = SlaveMode();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // With HUPCL set, the last close of the device would drop its modem lines.
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  // Close-on-exec keeps the descriptor out of programs that the door starts.
  EXPECT_NE(fcntl(link.fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(LinkHasCarrier(link));
}

TEST_F(PtyLink, SettingsByteSetsTheSpeed) {
  // Each speed code as a FOSSIL driver reads it, with 8N1 or with 2 stop bits.
  static const struct {
    uint8_t settings;
    speed_t speed;
    bool two_stop_bits;
  } kCases[] = {
      {0xA3, B2400, false}, {0x03, B19200, false}, {0x23, B38400, false}, {0x43, B300, false},
      {0x63, B600, false},  {0x87, B1200, true},   {0xC3, B4800, false},  {0xE7, B9600, true},
  };
  // The rows share one open link, so settings must be cleared as well as set: 0x87 has bit 2 on
  // and gives two stop bits, and 0xC3 right after it must go back to one.
  for (const auto& c : kCases) {
    SetLinkLine(link, c.settings);
    termios t = SlaveMode();
    EXPECT_EQ(cfgetospeed(&t), c.speed) << +c.settings;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << +c.settings;
    // A pseudo-terminal always has 8 bits and no parity; the stop bits stay.
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits) << +c.settings;
  }
}

TEST_F(PtyLink, LockedPortKeepsItsSpeed) {
  // SetUp has opened the path as a plain device; it is reopened here in the locked form.
  CloseLink(link);
  ASSERT_TRUE(OpenLink(ParseLinkAddress("locked:" + pty.path), &link));
  EXPECT_EQ(link.form, LinkForm::kLockedDevice);
  termios t = SlaveMode();
  // 38400 is put on the line by hand so that it differs from the 2400 in the settings byte; the
  // stop bits must still follow that byte.
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  ASSERT_EQ(tcsetattr(link.fd, TCSANOW, &t), 0);
  SetLinkLine(link, 0xA7);  // 2400, 2 stop bits
  t = SlaveMode();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

TEST_F(PtyLink, BytesBothWays) {
  // CR and 0xFF are bytes that a terminal not in raw mode may alter: ICRNL turns CR into LF, and
  // PARMRK doubles 0xFF.
  ASSERT_EQ(write(pty.master, "hi\r\xff", 4), 4);
  EXPECT_EQ(TakeArriving(link, 4), "hi\r\xff");
  EXPECT_FALSE(LinkInputReady(link));
  EXPECT_EQ(TakeLinkByte(link), 0);

  // The length is given because the NUL inside would otherwise end the string after three bytes.
  Queue(link, std::string("A\r\n\x00\xdc", 5));
  EXPECT_EQ(pty.Read(50), "");  // held until the flush
  FlushLink(link, true, -1);
  EXPECT_EQ(pty.Read(), std::string("A\r\n\x00\xdc", 5));
}

TEST_F(PtyLink, CarrierEndsWhenTheOtherSideCloses) {
  EXPECT_TRUE(LinkHasCarrier(link));
  EXPECT_EQ(LinkPollFd(link), link.fd);
  pty.CloseMaster();
  // LinkHasCarrier must find the hang-up by itself, as no poll result has been passed to the link.
  EXPECT_FALSE(LinkHasCarrier(link));
  EXPECT_EQ(LinkPollFd(link), -1);
  // Sending to the vanished side neither blocks nor fails loudly.
  Queue(link, "lost");
  FlushLink(link, true, -1);
  EXPECT_TRUE(link.output.empty());
}

TEST_F(PtyLink, PollReportOfHangUpEndsTheCarrier) {
  pty.CloseMaster();
  // Only POLLIN is asked for, but poll reports POLLHUP regardless. Nothing else looks at the link
  // in between, so `lost` can only come from LinkPolled.
  pollfd p{LinkPollFd(link), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  LinkPolled(link, p.revents);
  EXPECT_TRUE(link.lost);
  EXPECT_EQ(LinkPollFd(link), -1);
}

TEST_F(PtyLink, LoweringDtrWithoutModemLinesClosesTheLink) {
  Queue(link, "bye");
  SetLinkDtr(link, false);
  EXPECT_EQ(link.fd, -1);
  EXPECT_FALSE(LinkHasCarrier(link));
  // The slave is gone: the master sees the hang-up.
  char c;
  // The read may give 0 or an error at a hang-up, and both are below 1. A result of 1 would mean
  // that the queued "bye" was sent instead of dropped.
  EXPECT_LT(read(pty.master, &c, 1), 1);
}

// fds[0] is the caller's end and fds[1] the door's. The test closes only the caller's end and
// leaves the other to the link.
class SocketLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_TRUE(OpenLink(ParseLinkAddress("fd:" + std::to_string(fds[1])), &link));
  }
  void TearDown() override {
    CloseLink(link);
    CloseCaller();
  }
  void CloseCaller() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  int caller() const { return fds[0]; }
  int fds[2] = {-1, -1};
  SerialLink link;
};

TEST_F(SocketLink, InheritedSocketCarriesRawBytesAndKeepsItsFlags) {
  // Status flags such as O_NONBLOCK belong to the open file, which the BBS shares when the door
  // inherits its descriptor, so a change made here would change the BBS's side too.
  int flags = fcntl(fds[1], F_GETFL);
  EXPECT_TRUE(link.socket);
  EXPECT_EQ(link.form, LinkForm::kDescriptor);
  EXPECT_TRUE(LinkHasCarrier(link));
  EXPECT_FALSE(LinkInputReady(link));  // does not block on an empty socket
  ASSERT_EQ(send(caller(), "\xff\x00x", 3, 0), 3);
  EXPECT_EQ(TakeArriving(link, 3), std::string("\xff\x00x", 3));
  Queue(link, "\r\n\xdc");
  FlushLink(link, true, -1);
  char buffer[8];
  EXPECT_EQ(recv(caller(), buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "\r\n\xdc");
  EXPECT_EQ(fcntl(fds[1], F_GETFL), flags);
  // Unlike the status flags, close-on-exec belongs to this one descriptor, so setting it does not
  // reach other holders of the socket.
  EXPECT_NE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(SocketLink, BytesBeforeTheEndStillArriveThenTheCarrierGoes) {
  ASSERT_EQ(send(caller(), "ab", 2, 0), 2);
  CloseCaller();
  // The end of file is already there when the bytes are read; it must not discard input that came
  // before it.
  EXPECT_EQ(TakeArriving(link, 2), "ab");
  EXPECT_FALSE(LinkHasCarrier(link));
  EXPECT_EQ(LinkPollFd(link), -1);
}

TEST_F(SocketLink, CarrierGoesOnEndOfFileAlone) {
  // Only the caller's sending side is shut and it could still receive, yet its end of file alone
  // counts as a hang-up.
  shutdown(caller(), SHUT_WR);
  EXPECT_FALSE(LinkHasCarrier(link));
}

TEST_F(SocketLink, WritingToAClosedSocketIsALostCarrier) {
  CloseCaller();
  Queue(link, "nobody there");
  FlushLink(link, true, -1);  // SIGPIPE would end the test program here
  // Nothing was read from the link before, so the loss has to be noticed while sending.
  EXPECT_TRUE(link.lost);
  EXPECT_FALSE(LinkHasCarrier(link));
}

TEST_F(SocketLink, HangingUpShutsTheConnection) {
  Queue(link, "bye");
  SetLinkDtr(link, false);
  EXPECT_EQ(link.fd, -1);
  EXPECT_FALSE(LinkHasCarrier(link));
  char c;
  // 0 is the end of the connection with no data before it: the queued "bye" was dropped.
  EXPECT_EQ(recv(caller(), &c, 1, 0), 0);
  fds[1] = -1;
}

TEST_F(SocketLink, BigOutputReachesASlowReaderWholeAndInOrder) {
  int small = 4096;
  // A small send buffer fills again and again, so the flush has to cope with partial writes and
  // wait for room.
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string sent;
  // i * 31 alone repeats every 256 bytes; i / 251 shifts the pattern, so a lost or swapped block
  // shows. Byte 0 is 0, but byte 256 is 7936 + 1, which leaves 1.
  for (int i = 0; i < 300000; ++i) sent.push_back(static_cast<char>((i * 31 + i / 251) & 0xFF));
  std::string got;
  std::thread reader([&] {
    char buffer[1000];
    while (got.size() < sent.size()) {
      ssize_t n = recv(caller(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      got.append(buffer, static_cast<size_t>(n));
      if (got.size() < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Queue(link, sent);
  FlushLink(link, true, -1);
  // `got` is shared without a lock, so it is compared only after the reader has ended.
  reader.join();
  EXPECT_FALSE(link.lost);
  EXPECT_EQ(got.size(), sent.size());
  // Compared as a bool, so a mismatch does not print two strings of 300000 bytes.
  EXPECT_TRUE(got == sent);
}

TEST_F(SocketLink, StalledWriteGivesUpWhenWoken) {
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(wake[1], "w", 1), 1);
  });
  // The caller never reads: far more than the socket buffers take.
  link.output.assign(8 << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  FlushLink(link, true, wake[0]);
  auto took = std::chrono::steady_clock::now() - start;
  waker.join();
  // Being woken drops the queue but is no lost carrier. The 5 seconds are far below the default
  // stall limit of 60, so the stall cannot be what ended the wait.
  EXPECT_TRUE(link.output.empty());
  EXPECT_FALSE(link.lost);
  EXPECT_LT(took, std::chrono::seconds(5));
  close(wake[0]);
  close(wake[1]);
}

TEST_F(SocketLink, StalledWriteGivesUpWhenTheCallerHangsUp) {
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // shutdown, unlike close, leaves the descriptor number valid for TearDown while the other
    // thread is still flushing.
    shutdown(caller(), SHUT_RDWR);
  });
  link.output.assign(8 << 20, 'x');
  FlushLink(link, true, -1);
  closer.join();
  EXPECT_TRUE(link.lost);
}

TEST_F(SocketLink, WithoutWaitingOnlyWhatGoesAtOnceIsWritten) {
  link.output.assign(8 << 20, 'x');
  FlushLink(link, false, -1);
  // What did not go at once is dropped, and a full buffer by itself is not a loss of the link.
  EXPECT_TRUE(link.output.empty());
  EXPECT_FALSE(link.lost);
}

TEST_F(SocketLink, OutputThatDoesNotMoveForTheStallLimitIsALostCarrier) {
  link.stall_limit_ms = 200;
  // The caller never reads: far more than the socket buffers take.
  QueueLinkByte(link, 'x');
  // Appended directly, so that QueueLinkByte does not write parts of it before the backlog is
  // checked.
  link.output.append(8 << 20, 'x');
  EXPECT_TRUE(LinkHasCarrier(link));
  EXPECT_GT(LinkBacklog(link), size_t{0});
  auto start = std::chrono::steady_clock::now();
  FlushLink(link, true, -1);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(link.lost);
  EXPECT_FALSE(LinkHasCarrier(link));
  EXPECT_EQ(LinkBacklog(link), size_t{0});
  // The bounds bracket the 200 ms set above; waiting for the default limit would overshoot the
  // upper one.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(SocketLink, AWaitIsDueToLookAtTheLinkOnlyWhenItsOutputStandsStill) {
  // Nothing queued, no modem line: nothing about the link is ever due.
  EXPECT_EQ(LinkLookDueMs(link), -1);
  link.stall_limit_ms = 60000;
  QueueLinkByte(link, 'x');
  // Queued just now: due when it would have stood still for the limit.
  EXPECT_GT(LinkLookDueMs(link), 59000);
  EXPECT_LE(LinkLookDueMs(link), 60000);
  // Sets the last movement back by 61000 ms, past the limit of 60000. The result must stop at 0
  // and not become -1000, since poll takes a negative timeout as waiting without end.
  link.output_moved_ms -= 61000;
  EXPECT_EQ(LinkLookDueMs(link), 0);
  link.output.clear();
  link.modem_lines = true;  // DCD, which no poll event reports: every second
  EXPECT_EQ(LinkLookDueMs(link), 1000);
}

TEST_F(SocketLink, OutputThatMovesIsNoStall) {
  link.stall_limit_ms = 200;
  std::string got;
  // 2 MiB in reads of at most 4096 bytes takes at least 512 rounds of 0.5 ms, so 256 ms or more,
  // beyond the 200 ms limit. The link survives only if the limit restarts whenever output moves.
  std::thread reader([&] {
    char buffer[4096];
    // A slow reader: the whole of it takes far longer than the limit.
    while (got.size() < (2u << 20)) {
      ssize_t n = recv(caller(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      got.append(buffer, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (int i = 0; i < (2 << 20); ++i) QueueLinkByte(link, 'y');
  FlushLink(link, true, -1);
  reader.join();
  EXPECT_FALSE(link.lost);
  EXPECT_EQ(got.size(), size_t{2} << 20);
}

TEST_F(SocketLink, WriteQueuedTakesWhatGoesAndKeepsTheRest) {
  int small = 4096;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string sent(1 << 20, 'z');
  for (char c : sent) QueueLinkByte(link, static_cast<uint8_t>(c));
  WriteQueued(link);
  size_t left = LinkBacklog(link);
  // Unlike FlushLink, WriteQueued keeps what did not fit, and the link then offers a descriptor to
  // poll for room.
  EXPECT_GT(left, size_t{0});
  EXPECT_LT(left, sent.size());
  EXPECT_EQ(LinkOutputPollFd(link), link.fd);
  EXPECT_FALSE(link.lost);
}

TEST(TelnetLink, OffersItsOptionsAndHidesTheProtocol) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SerialLink link;
  ASSERT_TRUE(OpenLink(ParseLinkAddress("telnet:" + std::to_string(fds[1])), &link));
  EXPECT_EQ(link.form, LinkForm::kTelnet);
  // The offer waits in the queue with the door's first words.
  for (char c : std::string("hi\xff")) QueueLinkByte(link, static_cast<uint8_t>(c));
  FlushLink(link, true, -1);
  char buffer[64];
  ssize_t n = recv(fds[0], buffer, sizeof buffer, 0);
  // The Telnet offers come first: IAC WILL ECHO and IAC WILL SUPPRESS-GO-AHEAD. The data byte 0xFF
  // is sent doubled, because a single one would start a command.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "\xff\xfb\x01\xff\xfb\x03hi\xff\xff");
  // A request and a character: the refusal is queued, the character taken.
  ASSERT_EQ(send(fds[0],
                 "\xff\xfd\x18"
                 "a\r\n",
                 6, 0),
            6);
  // The request leaves no trace in the input, and the caller's CR LF arrives as CR alone.
  EXPECT_EQ(TakeArriving(link, 2), "a\r");
  FlushLink(link, true, -1);
  n = recv(fds[0], buffer, sizeof buffer, 0);
  // IAC WONT answers the DO for option 0x18, terminal type.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "\xff\xfc\x18");
  CloseLink(link);
  close(fds[0]);
}

TEST(ConsoleLinkAsStdio, TheConsolesOwnTerminalIsTheStdioForm) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Kept so that the later cases in this process get their standard input back.
  int saved_in = dup(STDIN_FILENO);
  // Standard input is one end of the pair; a copy of it is the same file.
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  int copy = dup(fds[0]);
  static const struct {
    std::string value;
    bool stdio;
  } kCases[] = {
      {"fd:0", true},
      {"fd:1", true},
      {"fd:2", true},
      {"telnet:0", true},
      {"fd:" + std::to_string(copy), true},
      {"telnet:" + std::to_string(copy), true},
      {"fd:" + std::to_string(fds[1]), false},  // the other end: the caller
      {"/dev/null", false},
      {"stdio", true},
  };
  // The copy has a number of its own, so comparing numbers alone would miss it. The telnet rows on
  // the console's file lose their Telnet form as well.
  for (const auto& c : kCases) {
    LinkAddress a = ConsoleLinkAsStdio(ParseLinkAddress(c.value));
    EXPECT_EQ(a.form == LinkForm::kStdio, c.stdio) << c.value;
  }
  // Standard input is restored before the saved copy is closed, as that copy is the only way back.
  dup2(saved_in, STDIN_FILENO);
  for (int fd : {saved_in, copy, fds[0], fds[1]}) close(fd);
}

TEST(OpenLink, NothingThatCanBeUsedIsRefused) {
  // mkstemp writes the real name over the X's, so this must be a writable array, and the rows
  // below copy it only afterwards.
  char file_template[] = "/tmp/qbr-link-XXXXXX";
  int file = mkstemp(file_template);
  ASSERT_GE(file, 0);
  // Duplicating and closing yields a number that was just valid and is no longer open.
  int closed = dup(file);
  close(closed);
  // One row per value that names nothing a door can talk through.
  const std::string kValues[] = {
      "/nonexistent/ttyS9",        // no such device
      std::string(file_template),  // a plain file is no line
      "locked:" + std::string(file_template),
      "fd:" + std::to_string(closed),      // not an open descriptor
      "telnet:" + std::to_string(closed),  // not an open descriptor
      "tty",                               // an unknown form
  };
  for (const std::string& value : kValues) {
    SerialLink link;
    EXPECT_FALSE(OpenLink(ParseLinkAddress(value), &link)) << value;
    // A refused address must leave the link closed, and asking such a link for its carrier must
    // simply give false.
    EXPECT_EQ(link.fd, -1) << value;
    EXPECT_FALSE(LinkHasCarrier(link)) << value;
  }
  close(file);
  unlink(file_template);
}

}  // namespace
}  // namespace qbr
