#include "platform/linux_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace qbr
