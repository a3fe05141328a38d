#include "platform/linux_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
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

}  // namespace
}  // namespace qbr
