#include "platform/linux_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/poll_set.h"

namespace qbr {
namespace {

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/qbr-run-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    saved_environment = LinuxPlatform().Environment();
  }
  void TearDown() override {
    LinuxPlatform().SetEnvironment(saved_environment);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // A shell script at `name` in the scratch directory.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir;
  std::vector<std::string> saved_environment;
};

TEST_F(ProgramRun, RunsTheFileItselfWithTheDoorsEnvironment) {
  // Blanks and a semicolon in the name: nothing passes through a shell.
  std::string path =
      Script("run me;x", "printf '%s|%s|%s|%s' \"$0\" \"$#\" \"$QBR_T\" \"${HOME-unset}\" > \"" +
                             dir + "/out\"\n");
  LinuxPlatform().SetEnvironment({"QBR_T=a b;c", "PATH=/usr/bin:/bin"});
  LinuxPlatform().RunProgram(path);
  EXPECT_EQ(Read("out"), path + "|0|a b;c|unset");
}

TEST_F(ProgramRun, ProgramThatCannotStartIsSkipped) {
  std::string not_executable = dir + "/plain";
  std::ofstream(not_executable) << "echo no > " << dir << "/out\n";
  LinuxPlatform().RunProgram(dir + "/missing");
  LinuxPlatform().RunProgram(not_executable);
  EXPECT_EQ(Read("out"), "");
  // And the next program still runs.
  LinuxPlatform().RunProgram(Script("ok", "echo yes > \"" + dir + "/out\"\n"));
  EXPECT_EQ(Read("out"), "yes\n");
}

TEST_F(ProgramRun, CtrlCDuringTheProgramIsTheProgramsOwn) {
  // The program interrupts its parent, as a terminal's Ctrl-C reaches the
  // whole foreground group; the door lives on and gets its handler back.
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  LinuxPlatform().SetEnvironment({"PATH=/usr/bin:/bin"});
  LinuxPlatform().RunProgram(
      Script("interrupt", "kill -INT $PPID\nsleep 0.1\necho done > \"" + dir + "/out\"\n"));
  EXPECT_EQ(Read("out"), "done\n");
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(ProgramRun, TheProgramHasAProcessGroupOfItsOwn) {
  // So that a hang-up can reach all of it, and none of the door.
  LinuxPlatform().SetEnvironment({"PATH=/usr/bin:/bin"});
  LinuxPlatform().RunProgram(
      Script("group", "echo $$ $(cut -d' ' -f5 /proc/$$/stat) > \"" + dir + "/out\"\n"));
  int pid = 0, group = 0;
  ASSERT_EQ(std::sscanf(Read("out").c_str(), "%d %d", &pid, &group), 2) << Read("out");
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, getpgrp());
}

TEST(LinuxClock, NowIsLocalTime) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::time_t t = std::time(nullptr);
    ClockReading r = LinuxPlatform().Now();
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_min != r.minute) continue;  // a minute turned between the readings
    EXPECT_EQ(r.year, tm.tm_year + 1900);
    EXPECT_EQ(r.month, tm.tm_mon + 1);
    EXPECT_EQ(r.day, tm.tm_mday);
    EXPECT_EQ(r.day_of_week, tm.tm_wday);
    EXPECT_EQ(r.hour, tm.tm_hour);
    EXPECT_GE(r.hundredths, 0);
    EXPECT_LE(r.hundredths, 99);
    return;
  }
  FAIL() << "the minute kept turning";
}

// An exception that leaves a noexcept function finds no handler, as one
// thrown out of main does.
[[noreturn]] void EscapeUncaught(std::exception_ptr e) noexcept {
  std::rethrow_exception(e);
}

// An unexpected end restores the console, reports on the local screen and
// ends with the old run time's number.
TEST(LinuxUnexpectedEnd, RestoresTheConsoleAndReports) {
  const struct {
    std::exception_ptr exception;
    int code;
    const char* report;
  } kCases[] = {
      {std::make_exception_ptr(std::bad_alloc()), 203,
       "Runtime error 203: Heap overflow error.\r\n"},
      {std::make_exception_ptr(std::runtime_error("x")), 217,
       "Runtime error 217: Unhandled exception.\r\n"},
      {nullptr, 217, "Runtime error 217: Unhandled exception.\r\n"},  // std::terminate itself
  };
  for (const auto& c : kCases) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int console = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(console, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(console, &before), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(console, STDIN_FILENO);
      dup2(console, STDOUT_FILENO);
      LinuxPlatform().PrepareConsole();
      if (c.exception) EscapeUncaught(c.exception);
      std::terminate();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    termios after{};
    ASSERT_EQ(tcgetattr(console, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    char screen[256] = {};
    pollfd ready{master, POLLIN, 0};
    ssize_t n = poll(&ready, 1, 1000) == 1 ? read(master, screen, sizeof screen - 1) : 0;
    EXPECT_EQ(std::string(screen, n > 0 ? static_cast<size_t>(n) : 0), c.report);
    close(console);
    close(master);
  }
}

// The real wait, in-process: the caller on one end of a socket pair handed
// over as fd:N, the sysop's keyboard on a pseudo-terminal.
class LinuxWait : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    keyboard = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keyboard, 0);
    termios mode;
    ASSERT_EQ(tcgetattr(keyboard, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(keyboard, TCSANOW, &mode), 0);
    sys = std::make_unique<LinuxSystem>(
        std::vector<std::string>{"QBR_LINK=fd:" + std::to_string(sockets[0])},
        std::vector<int>{sockets[0]}, keyboard);
    ASSERT_TRUE(sys->LinkOpen(1));
  }
  void TearDown() override {
    sys.reset();
    for (int fd : {sockets[0], sockets[1], master, keyboard})
      if (fd >= 0) close(fd);
  }
  void Caller(const std::string& bytes) {
    ASSERT_EQ(write(sockets[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the caller has been sent, without waiting.
  std::string Received() {
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = recv(sockets[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      got.append(buffer, static_cast<size_t>(n));
    return got;
  }
  // Waits, at most 10 s all told, until `ready` holds.
  template <typename Ready>
  bool WaitUntil(Ready ready) {
    int64_t until = MonotonicMs() + 10000;
    while (!ready()) {
      if (MonotonicMs() > until) return false;
      sys->WaitForInput(1);
    }
    return true;
  }

  int sockets[2] = {-1, -1};
  int master = -1;
  int keyboard = -1;
  std::unique_ptr<LinuxSystem> sys;
};

TEST_F(LinuxWait, CallersBytesWakeTheWait) {
  Caller("hi");
  ASSERT_TRUE(WaitUntil([&] { return sys->LinkCharReady(1); }));
  EXPECT_EQ(sys->LinkReceive(1), 'h');
  ASSERT_TRUE(sys->LinkCharReady(1));
  EXPECT_EQ(sys->LinkReceive(1), 'i');
  EXPECT_FALSE(sys->LinkCharReady(1));
  EXPECT_FALSE(sys->LinkCharReady(2));  // only the port it was opened on
  EXPECT_TRUE(sys->LinkCarrier(1));
}

TEST_F(LinuxWait, KeysWakeTheWaitAndAreDecoded) {
  Type("a\x1b[A");
  ASSERT_TRUE(WaitUntil([&] { return sys->LocalKeyWaiting(); }));
  EXPECT_EQ(sys->LocalReadKey(), 'a');
  ASSERT_TRUE(WaitUntil([&] { return sys->LocalKeyWaiting(); }));
  uint8_t scan = 0;
  ASSERT_TRUE(sys->LocalTakeSpecialKey(&scan));
  EXPECT_EQ(scan, 72);  // Up
  EXPECT_FALSE(sys->LocalKeyWaiting());
}

TEST_F(LinuxWait, QuietSourcesBlockUntilSomethingComes) {
  // Nothing due: the wait sleeps until the key typed a moment later.
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Type("k");
  });
  int64_t start = MonotonicMs();
  sys->WaitForInput(kNoMinute);
  int64_t took = MonotonicMs() - start;
  typist.join();
  EXPECT_GE(took, 100);
  EXPECT_LT(took, 5000);
  EXPECT_TRUE(sys->LocalKeyWaiting());
  // Zero minutes: no sleep at all.
  start = MonotonicMs();
  sys->LocalReadKey();
  sys->WaitForInput(0);
  EXPECT_LT(MonotonicMs() - start, 2000);
  EXPECT_FALSE(sys->LinkCharReady(1));
}

TEST_F(LinuxWait, AWaitOfSomeMillisecondsEndsWhenTheyHavePassed) {
  // Nothing comes and no minute is due: the milliseconds alone end it.
  int64_t start = sys->MonotonicMs();
  sys->WaitForInput(kNoMinute, 120);
  int64_t took = sys->MonotonicMs() - start;
  EXPECT_GE(took, 100);
  EXPECT_LT(took, 5000);
  EXPECT_FALSE(sys->LocalKeyWaiting());
}

TEST_F(LinuxWait, WhatTheWaitFoundHoldsUntilTheDoorActs) {
  sys->WaitForInput(0);
  Caller("x");
  Type("k");
  // Settled: the sources are not asked again until the door waits or acts;
  // its own writes to either side change nothing the wait found.
  EXPECT_FALSE(sys->LinkCharReady(1));
  EXPECT_FALSE(sys->LocalKeyWaiting());
  sys->LinkSend(1, 'y');
  sys->LocalWrite("");
  EXPECT_FALSE(sys->LinkCharReady(1));
  EXPECT_FALSE(sys->LocalKeyWaiting());
  EXPECT_TRUE(sys->LinkCarrier(1));
  ASSERT_TRUE(WaitUntil([&] { return sys->LinkCharReady(1); }));
  EXPECT_EQ(sys->LinkReceive(1), 'x');
  ASSERT_TRUE(WaitUntil([&] { return sys->LocalKeyWaiting(); }));
  EXPECT_EQ(sys->LocalReadKey(), 'k');
  sys->WaitForInput(0);
  EXPECT_EQ(Received(), "y");
}

TEST_F(LinuxWait, EveryActEndsWhatTheWaitFound) {
  const struct {
    const char* act;
    std::function<void(LinuxSystem&)> run;
  } kActs[] = {
      // Waits that do not look at the caller's input.
      {"SleepMs", [](LinuxSystem& s) { s.SleepMs(0); }},
      {"WaitForLinkRoom", [](LinuxSystem& s) { s.WaitForLinkRoom(1); }},
      {"RunQuietly", [](LinuxSystem& s) { s.RunQuietly({"/bin/true"}, {}, 5000); }},
      // The link's line.
      {"LinkSetDtr", [](LinuxSystem& s) { s.LinkSetDtr(1, true); }},
  };
  for (const auto& a : kActs) {
    sys->WaitForInput(0);
    Caller("x");
    EXPECT_FALSE(sys->LinkCharReady(1)) << a.act;  // settled: not asked again
    a.run(*sys);
    ASSERT_TRUE(sys->LinkCharReady(1)) << a.act;
    EXPECT_EQ(sys->LinkReceive(1), 'x') << a.act;
  }
}

TEST_F(LinuxWait, QueuedOutputGoesOutInTheWait) {
  for (char c : std::string("hello")) sys->LinkSend(1, static_cast<uint8_t>(c));
  EXPECT_EQ(sys->LinkBacklog(1), 5u);
  sys->WaitForInput(0);
  EXPECT_EQ(sys->LinkBacklog(1), 0u);
  EXPECT_EQ(Received(), "hello");
}

TEST_F(LinuxWait, CallerHangingUpEndsTheCarrier) {
  close(sockets[1]);
  sockets[1] = -1;
  ASSERT_TRUE(WaitUntil([&] { return !sys->LinkCarrier(1); }));
  EXPECT_FALSE(sys->LinkCharReady(1));
}

TEST_F(LinuxWait, OnlyAHandedOverDescriptorIsALink) {
  int own[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, own), 0);
  LinuxSystem other({"QBR_COM2=fd:" + std::to_string(own[0])}, {sockets[0]}, keyboard);
  EXPECT_FALSE(other.LinkOpen(2));  // opened since the start: not the BBS's
  EXPECT_FALSE(other.LinkCarrier(2));
  close(own[0]);
  close(own[1]);
}

TEST_F(LinuxWait, APauseGoesOnSendingWhatWasSaid) {
  for (char c : std::string("paused")) sys->LinkSend(1, static_cast<uint8_t>(c));
  sys->SleepMs(30);
  EXPECT_EQ(Received(), "paused");
}

TEST_F(LinuxWait, WaitForLinkRoomEndsWhenTheCallerReadsOrAKeyComes) {
  int small = 4096;
  ASSERT_EQ(setsockopt(sockets[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(sockets[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  // More than the socket holds: the rest stays queued.
  for (int i = 0; i < 200000; ++i) sys->LinkSend(1, 'z');
  sys->WaitForInput(0);
  size_t backlog = sys->LinkBacklog(1);
  ASSERT_GT(backlog, 0u);
  // Nobody reads, but a key wakes it, long before the link would stall.
  Type("q");
  int64_t start = MonotonicMs();
  sys->WaitForLinkRoom(1);
  EXPECT_LT(MonotonicMs() - start, 10000);
  EXPECT_EQ(sys->LinkBacklog(1), backlog);  // no room came
  EXPECT_EQ(sys->LocalReadKey(), 'q');
  // The caller reads: the wait finds room and writes what goes.
  EXPECT_FALSE(Received().empty());
  int64_t until = MonotonicMs() + 10000;
  while (sys->LinkBacklog(1) == backlog && MonotonicMs() < until) sys->WaitForLinkRoom(1);
  EXPECT_LT(sys->LinkBacklog(1), backlog);
}

}  // namespace
}  // namespace qbr
