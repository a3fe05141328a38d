/*
 * Runs ShellToDos and SetShellPrompt against a TestPlatform, which records the caller's bytes, the
 * local screen and the programs started with their environments. The fixture seeds an environment
 * that some tests replace before the call. SetShellPrompt leaves its result as the program's own
 * environment, so a second shell in one test starts from what the first one left.
 */
#include "sysop/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"
#include "terminal/clock.h"

namespace qbr {
namespace {

// 38 characters, counting the closing LF and CR; the cut tests below depend on that length.
const std::string kReminder = "Type \"EXIT\" To Return From DOS Shell\n\r";
const char kPleaseWait[] = "Please wait.  The SysOp has shelled to DOS...\r\n";
const char kReturned[] = "The SysOp has returned.  Thank you for waiting...\r\n";
// New line, erase the display, cursor home. It goes to the local screen only, so it must not turn
// up in fake.sent.
const char kClear[] = "\r\n\x1b[2J\x1b[H";

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    Drop.PortNumber = 1;
    fake.environment = {"COMSPEC=/bin/bash", "PATH=/usr/bin:/bin", "PROMPT=$p$g", "HOME=/home/bbs"};
  }

  // The environment the interpreter of run `n` got.
  const std::vector<std::string>& RunEnvironment(size_t n = 0) {
    // Static, because the function returns a reference. A run that never took place gives an empty
    // list, which the tests' size checks turn into a plain failure instead of a read past the end.
    static const std::vector<std::string> kNone;
    return n < fake.programs.size() ? fake.programs[n].environment : kNone;
  }

  TestPlatform fake;
};

TEST_F(ShellTest, TellsTheCallerTwoLinesAndClearsTheLocalScreenOnce) {
  std::string screen_at_run;
  // Taken while the interpreter runs, to prove that the notice and the clearing come before it and
  // not merely before the return.
  fake.on_program = [&] { screen_at_run = fake.screen; };
  ShellToDos();
  EXPECT_EQ(fake.sent, std::string(kPleaseWait) + kReturned);
  EXPECT_EQ(screen_at_run, std::string(kPleaseWait) + kClear);
  EXPECT_EQ(fake.screen,
            std::string(kPleaseWait) + kClear + "GetEnc(\"COMSPEC\") = /bin/bash\r\n" + kReturned);
}

TEST_F(ShellTest, PromptEntryComesFirstAndTheOldOnesFollowInOrder) {
  ShellToDos();
  ASSERT_EQ(fake.programs.size(), 1u);
  EXPECT_EQ(fake.programs[0].path, "/bin/bash");
  // The old PROMPT stays behind the new one, while PS1 is replaced; with no PS1 set, the reminder
  // is followed by the default "$ ".
  EXPECT_EQ(RunEnvironment(),
            (std::vector<std::string>{"PROMPT=" + kReminder + "$p$g", "PS1=" + kReminder + "$ ",
                                      "COMSPEC=/bin/bash", "PATH=/usr/bin:/bin", "PROMPT=$p$g",
                                      "HOME=/home/bbs"}));
  // The changed environment stays the program's own.
  EXPECT_EQ(fake.environment, RunEnvironment());
}

TEST_F(ShellTest, NoPromptGivesTheReminderAlone) {
  fake.environment = {"COMSPEC=/bin/bash"};
  ShellToDos();
  ASSERT_FALSE(RunEnvironment().empty());
  EXPECT_EQ(RunEnvironment()[0], "PROMPT=" + kReminder);
  EXPECT_EQ(RunEnvironment()[0].substr(RunEnvironment()[0].size() - 2), "\n\r");
}

TEST_F(ShellTest, PromptTextIsCutAt255Characters) {
  const struct {
    size_t prompt_length;
    size_t kept;
  } kCases[] = {
      {217, 217},  // 38 + 217 = 255: whole
      {218, 217},
      {300, 217},
  };
  for (const auto& c : kCases) {
    std::string prompt(c.prompt_length, 'p');
    // The last character marks the cut: at 217 the z survives, at 218 it is the one character
    // lost.
    prompt.back() = 'z';
    fake.environment = {"PROMPT=" + prompt};
    // Without this, RunEnvironment() would go on showing the first case's run.
    fake.programs.clear();
    ShellToDos();
    ASSERT_FALSE(RunEnvironment().empty());
    EXPECT_EQ(RunEnvironment()[0], "PROMPT=" + kReminder + prompt.substr(0, c.kept))
        << c.prompt_length;
  }
}

TEST_F(ShellTest, SecondShellShowsTheReminderTwice) {
  fake.environment = {"COMSPEC=/bin/bash", "PS1=\\u$ ", "PROMPT=$p$g"};
  ShellToDos();
  ShellToDos();
  ASSERT_EQ(fake.programs.size(), 2u);
  const std::vector<std::string>& second = RunEnvironment(1);
  ASSERT_GE(second.size(), 2u);
  // The second shell reads the first PROMPT entry, which already holds one reminder, and puts
  // another before it.
  EXPECT_EQ(second[0], "PROMPT=" + kReminder + kReminder + "$p$g");
  EXPECT_EQ(second[1], "PS1=" + kReminder + kReminder + "\\u$ ");
  // Only one PS1, so a shell cannot pick a stale one.
  int ps1_entries = 0;
  for (const std::string& entry : second) ps1_entries += entry.rfind("PS1=", 0) == 0;
  EXPECT_EQ(ps1_entries, 1);
  EXPECT_EQ(second.back(), "PROMPT=$p$g");
}

TEST_F(ShellTest, RemindersStopGrowingAtTheCut) {
  fake.environment = {"COMSPEC=/bin/bash"};
  for (int i = 0; i < 8; ++i) ShellToDos();
  // Six reminders take 228 characters and a seventh would make 266, so the value holds six whole
  // ones and the first 27 characters of another.
  const std::string& prompt = RunEnvironment(7)[0];
  EXPECT_EQ(prompt.size(), std::string("PROMPT=").size() + 255);
  EXPECT_EQ(prompt.substr(7, 6 * kReminder.size()), [] {
    std::string six;
    for (int i = 0; i < 6; ++i) six += kReminder;
    return six;
  }());
}

TEST_F(ShellTest, LongPs1IsKeptWholeBehindTheReminder) {
  // Longer than 255 with the colour reset at its very end, so a cut anywhere would show.
  std::string ps1 = "\\[\\e[1;32m\\]" + std::string(300, 'u') + "\\[\\e[0m\\]$ ";
  fake.environment = {"PS1=" + ps1};
  ShellToDos();
  ASSERT_GE(RunEnvironment().size(), 2u);
  EXPECT_EQ(RunEnvironment()[1], "PS1=" + kReminder + ps1);
}

TEST_F(ShellTest, MinutesInTheShellCountAsUsedAndIdle) {
  Drop.MinutesAllowed = 60;
  StartCallClock();
  MarkActivity();
  // Time passes only inside the program. The fixture's port 1 matters here, as IdleMinutes is 0 in
  // local use.
  fake.on_program = [&] { fake.Advance(10 * 60 * 1000); };
  ShellToDos();
  EXPECT_EQ(ElapsedMinutes(), 10);
  EXPECT_EQ(IdleMinutes(), 10);
  // Unlike the chat, the shell gives no minutes back.
  EXPECT_EQ(Drop.MinutesAllowed, 60);
}

// An empty COMSPEC counts as none. The line on the screen shows COMSPEC itself, not the
// interpreter chosen, so it ends empty whenever SHELL or /bin/sh was used.
TEST(ShellInterpreterTest, FromComspecElseShellElseBinSh) {
  const struct {
    std::vector<std::string> environment;
    const char* run;
    const char* shown;
  } kCases[] = {
      {{"COMSPEC=/usr/bin/zsh", "SHELL=/bin/bash"}, "/usr/bin/zsh", "/usr/bin/zsh"},
      {{"SHELL=/bin/bash"}, "/bin/bash", ""},
      {{"COMSPEC=", "SHELL=/bin/bash"}, "/bin/bash", ""},
      {{}, "/bin/sh", ""},
  };
  for (const auto& c : kCases) {
    TestPlatform fresh;
    fresh.environment = c.environment;
    ShellToDos();
    ASSERT_EQ(fresh.programs.size(), 1u);
    EXPECT_EQ(fresh.programs[0].path, c.run);
    EXPECT_NE(fresh.screen.find(std::string("GetEnc(\"COMSPEC\") = ") + c.shown + "\r\n"),
              std::string::npos)
        << c.run;
  }
}

TEST_F(ShellTest, SetShellPromptPutsTheEntryInFrontWithAPosixPrompt) {
  fake.environment = {"PS1=> ", "TERM=xterm"};
  // PROMPT takes the given text as it is, but PS1 gets the shell's reminder whatever that text
  // says.
  SetShellPrompt("hello");
  EXPECT_EQ(fake.environment,
            (std::vector<std::string>{"PROMPT=hello", "PS1=" + kReminder + "> ", "TERM=xterm"}));
  EXPECT_TRUE(fake.programs.empty());
  EXPECT_EQ(fake.sent, "");
}

}  // namespace
}  // namespace qbr
