#include "door/door.h"

#include <gtest/gtest.h>

#include "common/state.h"
#include "door/testing/door_fixture.h"
#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

// The door hands the chat and the shell to the terminal's hot keys once, at
// start-up; every unit test runs as after it, whichever test runs first.
[[maybe_unused]] const bool kHotKeysRegistered = (RegisterSysopHotKeys(), true);

const char kPlainPrompt[] = "<E>nter Your Address, <R>egister, <H>elp, or <Q>uit?  ";
const char kAnsiPrompt[] =
    "\x1b[0;1mE\x1b[34mnter Your Address, \x1b[37mR\x1b[34megister, \x1b[37mH\x1b[34melp, Or "
    "\x1b[37mQ\x1b[34muit? \x1b[33m";

// A node with the usual files; each key string arrives on the local keyboard
// 100 ms after the one before, while the door waits for it.
struct Call {
  TestPlatform p;
  explicit Call(const std::string& drop = DropFileText()) {
    p.PutFile("QBR.CFG", ConfigText());
    p.PutFile("DORINFO1.DEF", drop);
  }
  void Keys(std::initializer_list<std::string> keys) {
    int64_t at = 0;
    for (const std::string& k : keys) p.TypeLocal(k, at += 100);
  }
  int Run() {
    return ExitCodeOf([] { RunDoor(ThisCall); });
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = p.screen.find(text); at != std::string::npos; at = p.screen.find(text, at + 1))
      ++n;
    return n;
  }
};

TEST(DoorTest, TypicalCallLogsAndEndsWithZero) {
  Call c;
  c.Keys({"n", "q"});
  EXPECT_EQ(c.Run(), 0);
  EXPECT_TRUE(c.p.console_prepared);
  EXPECT_EQ(c.p.FileData("QBR.LOG"),
            std::string(58, '*') + "\r\n03-14-91 19:05 John Smith on.\r\n");
  EXPECT_NE(c.p.screen.find("\r\nDo you need instructions?  N\r\n"), std::string::npos);
  EXPECT_NE(c.p.screen.find(std::string(kPlainPrompt) + "Q\r\n"), std::string::npos);
  EXPECT_EQ(c.p.screen.find('\x1b'), std::string::npos);  // no colour without ANSI
  EXPECT_EQ(Drop.SysopFirstName.str(), "Sysop");
  EXPECT_EQ(Drop.CallerFirstName.str(), "John");
}

TEST(DoorTest, AnsiQuestionAndPrompt) {
  Call c(DropFileText("COM0", "1"));
  c.Keys({"N", "Q"});
  EXPECT_EQ(c.Run(), 0);
  EXPECT_NE(c.p.screen.find("\x1b[0;1;34mDo you need instructions?  \x1b[0;1;33mN\r\n"),
            std::string::npos);
  EXPECT_NE(c.p.screen.find(std::string(kAnsiPrompt) + "Q\r\n"), std::string::npos);
}

TEST(DoorTest, FullNameIsProperCasedAndCut) {
  Call c(DosLines({"B", "S", "O", "COM0", "24", "", std::string(20, 'A'), "o'BRIEN-SMITHSONIANX",
                   "C", "0", "", "60"}));
  c.Keys({"N", "Q"});
  EXPECT_EQ(c.Run(), 0);
  EXPECT_EQ(Drop.FullName.str(), ("A" + std::string(19, 'a') + " O'brien-smiths"));
  EXPECT_EQ(Drop.FullName.size(), 35u);
}

// QBR_CHARSET: every byte the door sends a UTF-8 caller is UTF-8, the
// colour title's half blocks first; the sysop's screen gets the code page as
// ever. Unset, and for a name it does not know, the caller gets the bytes.
TEST(DoorTest, TheCallersCharacterSet) {
  const struct {
    const char* setting;  // nullptr: unset
    bool utf8;
    bool logged;
  } kCases[] = {
      {nullptr, false, false}, {"cp437", false, false}, {"UTF-8", true, false},
      {"utf8", true, false},   {"latin1", false, true},
  };
  for (const auto& c : kCases) {
    Call call(DropFileText("COM1", "1"));
    if (c.setting) call.p.environment.push_back(std::string("QBR_CHARSET=") + c.setting);
    call.p.TypeRemote("NQ", 100);
    EXPECT_EQ(call.Run(), 0);
    const std::string what = c.setting ? c.setting : "unset";
    EXPECT_NE(call.p.screen.find('\xdc'), std::string::npos) << what;
    EXPECT_EQ(call.p.sent.find("\xe2\x96\x84") != std::string::npos, c.utf8) << what;
    EXPECT_EQ(call.p.sent.find('\xdc') != std::string::npos, !c.utf8) << what;
    // Nothing else differs: below 128 the bytes are the screen's.
    std::string low_sent, low_screen;
    for (char b : call.p.sent)
      if (static_cast<uint8_t>(b) < 128) low_sent.push_back(b);
    for (char b : call.p.screen)
      if (static_cast<uint8_t>(b) < 128) low_screen.push_back(b);
    EXPECT_EQ(low_sent, low_screen) << what;
    EXPECT_EQ(call.p.FileData("QBR.LOG").find(
                  " QBR_CHARSET=latin1 is neither cp437 nor utf-8: the caller gets code page "
                  "437.\r\n") != std::string::npos,
              c.logged)
        << what;
  }
}

// A name in the code page's capitals is shown and logged in its small
// letters after the first (JÖRG MÜLLER, Jörg Müller), in UTF-8 the same;
// the older codes' name stays as the door made it.
TEST(DoorTest, NamesInTheCodePageAreProperCased) {
  const struct {
    const char* first;
    const char* last;
    const char* full_name;
  } kCases[] = {
      {"J\x99RG", "M\x9aLLER", "J\x99rg M\x9aller"},
      {"J\xc3\x96RG", "M\xc3\x9cLLER", "J\xc3\x96rg M\xc3\x9cller"},
  };
  for (const auto& c : kCases) {
    Call call(DosLines({"BBS", "S", "O", "COM0", "24", "", c.first, c.last, "C", "0", "10", "60"}));
    call.Keys({"N", "Q"});
    EXPECT_EQ(call.Run(), 0);
    EXPECT_EQ(Drop.WholeName, "J\x94rg M\x81ller") << c.first;
    EXPECT_EQ(Drop.CallerFirstName.str(), "J\x94rg") << c.first;
    EXPECT_NE(call.p.FileData("QBR.LOG").find(" J\x94rg M\x81ller on.\r\n"), std::string::npos)
        << c.first;
    EXPECT_EQ(Drop.FullName.str(), c.full_name) << c.first;
  }
}

TEST(DoorTest, MenuChoicesAreCaseBlindAndIgnoreOtherKeys) {
  Call c;
  c.Keys({"x", "n", "z", "7", "\x1b", "e", "q"});
  c.p.At(50, [] { ThisCall.AddressEntered = true; });  // E then only answers with its refusal
  EXPECT_EQ(c.Run(), 0);
  // Ignored keys leave no echo and no bell.
  EXPECT_NE(c.p.screen.find("instructions?  N\r\n"), std::string::npos);
  EXPECT_NE(c.p.screen.find(std::string(kPlainPrompt) +
                            "E\r\nYou already entered your address!\r\n" + kPlainPrompt + "Q\r\n"),
            std::string::npos);
  EXPECT_EQ(c.p.screen.find('\x07'), std::string::npos);
}

TEST(DoorTest, ExtendedKeysArriveAsNulAndScanCode) {
  // Up is NUL 72 ("H"), Ins NUL 82 ("R"), Alt-F1 NUL 104 ("h"), PgDn NUL 81 ("Q").
  Call c;
  c.Keys({"N", std::string("\0H", 2), std::string("\0h", 2), std::string("\0Q", 2)});
  EXPECT_EQ(c.Run(), 0);
  EXPECT_EQ(c.Count(std::string(kPlainPrompt) + "H\r\n"), 2u);
  EXPECT_EQ(c.Count(std::string(kPlainPrompt) + "Q\r\n"), 1u);
}

TEST(DoorTest, InstructionsQuestionTakesOnlyYOrN) {
  Call c;
  // A NUL scan code pair whose code is "y" counts; "\0P" (Down, "P") does not.
  c.Keys({std::string("\0P", 2), std::string("\0y", 2), "Q"});
  EXPECT_EQ(c.Run(), 0);
  EXPECT_NE(c.p.screen.find("instructions?  Y\r\n"), std::string::npos);
}

TEST(DoorTest, TimeLimitEndsMenuAfterANonChoiceKey) {
  Call c(DropFileText("COM0", "0", "0"));
  c.Keys({"N", "x"});
  // With no minutes left the question itself gets no key: it stops asking.
  EXPECT_EQ(c.Run(), 0);
  EXPECT_NE(c.p.screen.find("instructions?  \r\n" + std::string(kPlainPrompt) +
                            "\r\nTime limit exceeded!\r\n"),
            std::string::npos);
}

TEST(DoorTest, WaitingChoiceIsActedOnEvenWithTimeUsedUp) {
  Call c(DropFileText("COM1", "0", "0"));
  c.p.TypeRemote("NH");  // both already waiting on the link
  EXPECT_EQ(c.Run(), 0);
  EXPECT_NE(c.p.sent.find("instructions?  N\r\n" + std::string(kPlainPrompt) + "H\r\n"),
            std::string::npos);
  EXPECT_NE(c.p.sent.find("Time limit exceeded!\r\n"), std::string::npos);
  EXPECT_EQ(c.Count(kPlainPrompt), 1u);
}

TEST(DoorTest, ReturnRequestDuringOutputEndsTheCall) {
  Call c(DropFileText("COM0", "0", "0"));
  // Alt-R waits on the keyboard while the prompt is written; both closing
  // lines follow, the return first.
  c.p.TypeLocal(std::string("\0\x13", 2));
  EXPECT_EQ(c.Run(), 0);
  EXPECT_TRUE(ReturnRequested);
  EXPECT_NE(c.p.screen.find("The SysOp has requested that you return to the BBS now...\r\n"
                            "Time limit exceeded!\r\n"),
            std::string::npos);
}

TEST(DoorTest, LostCarrierEndsTheCallWithZero) {
  Call c(DropFileText("COM1"));
  c.p.TypeRemote("N", 100);
  c.p.DropCarrier(5000);
  EXPECT_EQ(c.Run(), 0);
  EXPECT_NE(c.p.sent.find(std::string(kPlainPrompt) + "\r\n"), std::string::npos);
  EXPECT_LT(c.p.NowMs(), 5000 + 1000);  // noticed within a wake-up or so
}

TEST(DoorTest, HangupSignalEndsALocalCall) {
  Call c;
  c.Keys({"N"});
  c.p.At(3000, [&] { c.p.hangup_signalled = true; });
  EXPECT_EQ(c.Run(), 0);
  EXPECT_LT(c.p.NowMs(), 3000 + 1000);
}

TEST(DoorTest, StartUpFailuresLeaveAnEmptyLog) {
  const struct {
    bool config;
    const char* drop;  // nullptr: no drop file
    int code;
  } kCases[] = {
      {false, "x", 2},  // before the log is opened: no log
      {true, nullptr, 3},
      {true, "B\r\nS\r\nO\r\nCOM9\r\n", 1},
  };
  for (const auto& k : kCases) {
    TestPlatform p;
    if (k.config) p.PutFile("QBR.CFG", ConfigText());
    if (k.drop) p.PutFile("DORINFO1.DEF", k.drop);
    EXPECT_EQ(ExitCodeOf([] { RunDoor(ThisCall); }), k.code);
    EXPECT_EQ(p.HasFile("QBR.LOG"), k.config);
    if (k.config) {
      EXPECT_EQ(p.FileData("QBR.LOG"), "");
    }
  }
}

TEST(DoorTest, TwoCallsGiveTwoBlocks) {
  std::string log;
  for (int i = 0; i < 2; ++i) {
    Call c;
    if (i == 1) c.p.PutFile("QBR.LOG", log);
    c.Keys({"N", "Q"});
    EXPECT_EQ(c.Run(), 0);
    log = c.p.FileData("QBR.LOG");
  }
  std::string block = std::string(58, '*') + "\r\n03-14-91 19:05 John Smith on.\r\n";
  EXPECT_EQ(log, block + block);
}

}  // namespace
}  // namespace qbr
