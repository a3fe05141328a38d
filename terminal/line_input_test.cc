#include "terminal/line_input.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"
#include "terminal/clock.h"

namespace qbr {
namespace {

const std::string kNul(1, '\0');
const std::string kTimeOut = "\x07User inactivity time out!\r\n";
constexpr int64_t kMinute = 60000;

// A call on COM1 (or in local use) whose clock starts at 19:05 plus the given
// seconds; 60 minutes allowed and an inactivity limit of 5.
struct Input {
  TestPlatform p;
  explicit Input(int16_t port = 1, int second = 0) {
    p.SetClock(1991, 3, 14, 19, 5, second);
    Drop.PortNumber = port;
    Drop.MinutesAllowed = 60;
    Config.InactivityLimit = 5;
    StartCallClock();
  }
  // The sysop types one key after another, each 10 ms after the one before
  // (keys typed all at once would nest in each other's echo).
  void TypeLocalKeys(const std::string& keys, int64_t at) {
    for (char k : keys) p.TypeLocal(std::string(1, k), at += 10);
  }
  // The same bytes went to both sides.
  void ExpectBoth(const std::string& both) {
    EXPECT_EQ(p.screen, both);
    EXPECT_EQ(p.sent, Drop.PortNumber > 0 ? both : "");
  }
};

// --- Typing a line ---------------------------------------------------------

TEST(ReadLineTest, CallerTypesALine) {
  Input in;
  in.p.TypeRemote("abc\r", 1000);
  EXPECT_EQ(ReadLine().str(), "abc");
  // Enter's blank and line end, then ReadLine's own: an empty line follows.
  in.ExpectBoth("abc \r\n\r\n");
}

TEST(ReadLineTest, SysopTypesALine) {
  Input in;
  in.TypeLocalKeys("Hi\r", 1000);
  EXPECT_EQ(ReadLine().str(), "Hi");
  in.ExpectBoth("Hi \r\n\r\n");
}

TEST(ReadLineTest, LocalUseTypesOnTheScreenOnly) {
  Input in(0);
  in.TypeLocalKeys("Hi\r", 1000);
  EXPECT_EQ(ReadLine().str(), "Hi");
  in.ExpectBoth("Hi \r\n\r\n");
}

TEST(ReadLineTest, BothSidesTypeIntoOneLine) {
  Input in;
  in.p.TypeLocal("a", 100);
  in.p.TypeRemote("bX", 200);
  in.p.TypeLocal("\b", 300);
  in.p.TypeRemote("\x18", 400);
  in.p.TypeLocal("12", 500);  // typed ahead: both keep their turn
  in.p.TypeRemote("c\r", 600);
  EXPECT_EQ(ReadLine().str(), "12c");
  in.ExpectBoth("abX\b \b\b\b  \b\b12c \r\n\r\n");
}

TEST(ReadLineTest, EnterFirstGivesAnEmptyText) {
  Input in;
  in.p.TypeRemote("\r", 100);
  EXPECT_EQ(ReadLine().str(), "");
  in.ExpectBoth(" \r\n\r\n");
}

TEST(ReadLineTest, CallersCharacterIsTakenInThePassOfTheSysopsEnter) {
  Input in;
  in.p.TypeLocal("\r", 100);
  in.p.TypeRemote("x", 100);
  EXPECT_EQ(ReadLine().str(), "x");
  in.ExpectBoth(" \r\nx\r\n");
}

TEST(ReadLineTest, EnterTypedAheadEndsTheInputInItsTurn) {
  Input in;
  in.p.TypeLocal("a\r", 100);  // the Enter is waiting while 'a' is echoed
  in.p.TypeRemote("b\r", 1000);
  EXPECT_EQ(ReadLine().str(), "a");
  EXPECT_EQ(in.p.NowMs(), 100);
  in.ExpectBoth("a \r\n\r\n");
}

TEST(ReadLineTest, ABurstOfKeysIsEchoedOnceInOrderAndStored) {
  // A paste, or keys typed ahead over a slow connection: all in one read.
  for (int16_t port : {0, 1}) {
    Input in(port);
    in.p.TypeLocal("123 Main Street\r", 100);
    EXPECT_EQ(ReadLine().str(), "123 Main Street") << port;
    in.ExpectBoth("123 Main Street \r\n\r\n");
  }
}

TEST(ReadLineTest, AHotKeyInsideABurstActsAndTheKeysAroundItKeepTheirOrder) {
  Input in;
  // Up in the middle of the street: it acts while 'b' is being echoed.
  in.p.TypeLocal("ab" + kNul + "H" + "cd\r", 100);
  EXPECT_EQ(ReadLine().str(), "abcd");
  EXPECT_EQ(Drop.MinutesAllowed, 61);
  std::string screen = in.p.screen;
  EXPECT_NE(screen.find("User Now Has"), std::string::npos);
  EXPECT_EQ(in.p.sent, "abcd \r\n\r\n");
}

TEST(ReadLineTest, CharactersAfterThe255thAreEchoedNotStored) {
  Input in;
  std::string typed;
  for (int i = 0; i < 300; ++i) typed.push_back(static_cast<char>('a' + i % 26));
  in.p.TypeRemote(typed + "\r", 100);
  Text255 text = ReadLine();
  EXPECT_EQ(text.str(), typed.substr(0, 255));
  in.ExpectBoth(typed + " \r\n\r\n");
}

TEST(ReadLineTest, CallersControlCodesRingTheBell) {
  Input in;
  in.p.TypeRemote("\r\n", 100);  // a terminal's CR LF: the LF is the rest of the Enter
  in.p.TypeRemote(kNul +
                      "\t\x1b\x1a\xff\n"
                      "ok\r",
                  1000);
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(ReadLine().str(), "ok");
  // An LF of its own is a key like the others.
  in.ExpectBoth(
      " \r\n\r\n"
      "\x07\x07\x07\x07\x07\x07"
      "ok \r\n\r\n");
}

TEST(ReadLineTest, HotKeysDuringInput) {
  Input in;
  in.p.TypeLocal(kNul + "H", 100);               // Up
  in.p.TypeLocal(kNul + "P" + kNul + "P", 200);  // Down twice
  in.p.TypeLocal(kNul + "\x3b", 300);            // F1: nothing
  in.p.TypeRemote("ok\r", 400);
  EXPECT_EQ(ReadLine().str(), "ok");
  EXPECT_EQ(Drop.MinutesAllowed, 59);
  EXPECT_EQ(in.p.sent, "ok \r\n\r\n");
  EXPECT_NE(in.p.screen.find("User Now Has 61 Minutes Left."), std::string::npos);
  EXPECT_NE(in.p.screen.find("User Now Has 59 Minutes Left."), std::string::npos);
  EXPECT_EQ(in.p.screen.find('\x07'), std::string::npos);
}

TEST(ReadLineTest, ChatKeyRunsTheChatInsideTheInput) {
  Input in;
  in.p.TypeRemote("a", 100);
  in.p.TypeLocal(kNul + ".", 1000);  // Alt-C, scan 46
  in.p.TypeLocal("\x1b", 2000);      // Esc ends the chat
  in.p.TypeRemote("b\r", 3000);
  // The line typed before the chat goes on after it.
  EXPECT_EQ(ReadLine().str(), "ab");
  EXPECT_NE(in.p.screen.find("Chat Session Initiated"), std::string::npos);
  const std::string ended = "Chat Session Ended...\r\n";
  size_t at = in.p.sent.find(ended);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(in.p.sent.substr(0, 1), "a");
  EXPECT_EQ(in.p.sent.substr(at + ended.size()), "b \r\n\r\n");
}

TEST(ReadLineTest, HangUpKeyEndsTheInputThroughTheCarrier) {
  Input in;
  in.p.TypeRemote("ab", 100);
  in.p.TypeLocal(kNul + "#", 1000);  // Alt-H
  in.p.TypeRemote("c", 2000);
  EXPECT_EQ(ReadLine().str(), "ab");
  EXPECT_EQ(in.p.dtr_lowered, 1);
  EXPECT_LE(in.p.NowMs(), 1250);
  in.ExpectBoth("ab\r\n");
}

TEST(ReadLineTest, ReturnKeyEndsTheInputAfterItsPass) {
  Input in;
  in.p.TypeRemote("a", 100);
  in.p.TypeLocal(kNul + "\x13", 1000);  // Alt-R
  in.p.TypeRemote("b", 1000);           // taken in the same pass
  in.p.TypeRemote("c", 2000);
  EXPECT_EQ(ReadLine().str(), "ab");
  EXPECT_TRUE(ReturnRequested);
  EXPECT_EQ(in.p.NowMs(), 1000);
  in.ExpectBoth("ab\r\n");
}

TEST(ReadLineTest, ReturnAlreadyRequestedRunsOnePass) {
  Input in;
  ReturnRequested = true;
  in.p.TypeLocal("a");
  in.p.TypeRemote("bc");
  EXPECT_EQ(ReadLine().str(), "ab");
  EXPECT_EQ(in.p.remote_bytes.size(), 1u);
  EXPECT_EQ(in.p.waits, 0);
  in.ExpectBoth("ab\r\n");
}

// --- The caller's keys ------------------------------------------------------

TEST(ReadLineTest, CallersBackspaceKeyErases) {
  Input in;
  in.p.TypeRemote("12 Max\x7fin St\r", 100);
  EXPECT_EQ(ReadLine().str(), "12 Main St");
  in.ExpectBoth("12 Max\b \bin St \r\n\r\n");
}

TEST(ReadLineTest, CallersCursorAndFunctionKeysTypeNothing) {
  // The sequences cut between reads, moments apart.
  Input in;
  in.p.TypeRemote("12 Ma\x1b", 100);
  in.p.TypeRemote("[A", 110);
  in.p.TypeRemote("\x1b[2;5~\x1bO", 200);
  in.p.TypeRemote("P\x1b[Din St\r", 220);
  EXPECT_EQ(ReadLine().str(), "12 Main St");
  in.ExpectBoth("12 Main St \r\n\r\n");
}

TEST(ReadLineTest, CallersLoneEscRingsFiftyMillisecondsOn) {
  Input in;
  in.p.TypeRemote("a\x1b", 100);
  in.p.TypeRemote("b\r", 5000);
  EXPECT_EQ(ReadLine().str(), "ab");
  in.ExpectBoth(
      "a\x07"
      "b \r\n\r\n");
  // The wait after the ESC was for its 50 ms, then for the next key.
  EXPECT_NE(std::find(in.p.wait_ms.begin(), in.p.wait_ms.end(), 50), in.p.wait_ms.end());
  EXPECT_EQ(in.p.wait_ms.back(), -1);
}

TEST(ReadLineTest, CallersUtf8CharacterCutBetweenReadsIsOneCharacter) {
  // Its lead byte waits for the next byte however long, and nothing is
  // echoed meanwhile.
  Input in;
  in.p.TypeRemote("M\xc3", 100);
  in.p.At(4000, [&] { EXPECT_EQ(in.p.sent, "M"); });
  in.p.TypeRemote("\xbchlenweg 5\r", 5000);
  EXPECT_EQ(ReadLine().str(), "M\x81hlenweg 5");
  in.ExpectBoth("M\x81hlenweg 5 \r\n\r\n");
}

TEST(ReadLineTest, ALeadByteWaitingWhenTheLineTimesOutGoesWithIt) {
  // Inactivity ends the first line while its lead byte waits; the next
  // line's first byte is no continuation of it (a box character, refused).
  Input in;
  Config.InactivityLimit = 0;
  in.p.TypeRemote("x\xc3", 100);
  EXPECT_EQ(ReadLine().str(), "");
  in.p.TypeRemote("\xbcok\r", 1000);
  EXPECT_EQ(ReadLine().str(), "ok");
  EXPECT_TRUE(in.p.sent.ends_with(kTimeOut + "\x07ok \r\n\r\n")) << in.p.sent;
  // The sysop's Enter ends a line that was entered: the caller's character
  // goes on in the next one, whole.
  Input e;
  e.p.TypeRemote("\xc3", 100);
  e.TypeLocalKeys("\r", 200);
  EXPECT_EQ(ReadLine().str(), "");
  e.p.TypeRemote("\xbc\r", 1000);
  EXPECT_EQ(ReadLine().str(), "\x81");
}

// --- Carrier ---------------------------------------------------------------

TEST(ReadLineTest, NoCarrierNoStep) {
  Input in;
  in.p.carrier = false;
  in.p.TypeLocal("abc\r");
  in.p.TypeRemote("def\r");
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(in.p.local_keys.size(), 4u);
  EXPECT_EQ(in.p.remote_bytes.size(), 4u);
  // The line end still goes to both sides.
  in.ExpectBoth("\r\n");
}

TEST(ReadLineTest, CarrierLostMidLineKeepsWhatWasTyped) {
  Input in;
  in.p.TypeRemote("ab", 100);
  in.p.DropCarrier(5000);
  EXPECT_EQ(ReadLine().str(), "ab");
  EXPECT_GE(in.p.NowMs(), 5000);
  EXPECT_LE(in.p.NowMs(), 5250);
  in.ExpectBoth("ab\r\n");  // no message
}

TEST(ReadLineTest, HangupSignalEndsTheInput) {
  Input in(0);
  in.TypeLocalKeys("ab", 100);
  in.p.At(3000, [&] { in.p.hangup_signalled = true; });
  EXPECT_EQ(ReadLine().str(), "ab");
  EXPECT_GE(in.p.NowMs(), 3000);
  EXPECT_LE(in.p.NowMs(), 3250);
  in.ExpectBoth("ab\r\n");
}

// --- Time limit ------------------------------------------------------------

TEST(ReadLineTest, TimeLimitEndsOnceElapsedIsGreater) {
  Input in(1, 30);  // call started 19:05:30
  Drop.MinutesAllowed = 5;
  Config.InactivityLimit = 100;
  EXPECT_EQ(ReadLine().str(), "");
  // 19:11:00 is the first moment at which 6 minutes have elapsed.
  EXPECT_GE(in.p.NowMs(), 5 * kMinute + 30000);
  EXPECT_LE(in.p.NowMs(), 5 * kMinute + 30250);
  in.ExpectBoth("\r\n");  // no message here
}

TEST(ReadLineTest, ALineTheTimeLimitEndsWasNeverEntered) {
  for (int16_t port : {1, 0}) {
    Input in(port);
    Drop.MinutesAllowed = 1;
    Config.InactivityLimit = 100;
    in.p.TypeRemote("12 Ma", 1000);
    in.TypeLocalKeys("in", 2000);
    bool entered = true;
    EXPECT_EQ(ReadLine(&entered).str(), "") << port;
    EXPECT_FALSE(entered) << port;
    EXPECT_EQ(in.p.NowMs(), 2 * kMinute) << port;
  }
}

TEST(ReadLineTest, TimeLimitTheMinuteOfEqualCountsStillTypes) {
  Input in;
  Drop.MinutesAllowed = 5;
  Config.InactivityLimit = 100;
  in.p.TypeRemote("ok\r", 5 * kMinute + 59000);  // 19:10:59, elapsed 5
  EXPECT_EQ(ReadLine().str(), "ok");
}

TEST(ReadLineTest, TimeAlreadyUsedUpEndsAtOnce) {
  Input in;
  Drop.MinutesAllowed = -1;
  in.p.TypeRemote("x");
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(in.p.remote_bytes.size(), 1u);
  in.ExpectBoth("\r\n");
}

TEST(ReadLineTest, TimeLimitAppliesInLocalUse) {
  Input in(0);
  Drop.MinutesAllowed = 1;
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(in.p.NowMs(), 2 * kMinute);
}

// --- Inactivity ------------------------------------------------------------

TEST(ReadLineTest, InactivityEndsOnceIdleIsGreaterWithTheMessage) {
  Input in(1, 59);  // prompt at 19:05:59
  Config.InactivityLimit = 2;
  in.p.TypeRemote("a", 60000);  // keystrokes do not restart the count
  in.p.TypeRemote("b", 110000);
  // A line the time-out ends was never entered: nothing of it is given.
  bool entered = true;
  EXPECT_EQ(ReadLine(&entered).str(), "");
  EXPECT_FALSE(entered);
  // 19:08:00, little more than 2 minutes of real time.
  EXPECT_GE(in.p.NowMs(), 121000);
  EXPECT_LE(in.p.NowMs(), 121250);
  in.ExpectBoth("ab\r\n" + kTimeOut);
}

TEST(ReadLineTest, InactivityTheMinuteOfEqualCountsGetsNoMessage) {
  Input in;
  Config.InactivityLimit = 2;
  in.p.TypeRemote("ok\r", 2 * kMinute + 59000);  // 19:07:59, idle 2
  EXPECT_EQ(ReadLine().str(), "ok");
  in.ExpectBoth("ok \r\n\r\n");
}

TEST(ReadLineTest, InactivityZeroEndsWhenTheMinuteChanges) {
  Input in(1, 30);
  Config.InactivityLimit = 0;
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_GE(in.p.NowMs(), 30000);
  EXPECT_LE(in.p.NowMs(), 30250);
  in.ExpectBoth("\r\n" + kTimeOut);
}

TEST(ReadLineTest, NoInactivityInLocalUse) {
  Input in(0);
  Config.InactivityLimit = 1;
  in.TypeLocalKeys("late\r", 30 * kMinute);
  EXPECT_EQ(ReadLine().str(), "late");
  in.ExpectBoth("late \r\n\r\n");
}

TEST(ReadLineTest, NegativeLimitEndsAtOnceWithTheMessage) {
  for (int16_t port : {0, 1}) {
    Input in(port);
    Config.InactivityLimit = -1;
    in.p.TypeLocal("a");
    // No step runs, so the key is not stored; the message's bell polls the
    // keyboard like any output and echoes it.
    EXPECT_EQ(ReadLine().str(), "") << port;
    EXPECT_TRUE(in.p.local_keys.empty()) << port;
    EXPECT_EQ(in.p.waits, 0) << port;
    in.ExpectBoth("\r\na" + kTimeOut);
  }
}

TEST(ReadLineTest, EachInputStartsItsOwnCount) {
  Input in;
  Config.InactivityLimit = 1;
  in.p.TypeRemote("\r", 90000);  // 19:06:30, idle 1
  EXPECT_EQ(ReadLine().str(), "");
  in.p.TypeRemote("\r", 60000);  // 19:07:30, idle 1 again
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(in.p.screen.find('\x07'), std::string::npos);
}

// --- ReadAnswer ------------------------------------------------------------

TEST(ReadAnswerTest, NoLineEndOfItsOwn) {
  Input in;
  in.p.TypeRemote("y\r", 100);
  EXPECT_EQ(ReadAnswer().str(), "y");
  in.ExpectBoth("y \r\n");
}

TEST(ReadAnswerTest, TimeOutMessageFollowsTheTypedCharacters) {
  Input in;
  Config.InactivityLimit = 0;
  in.p.TypeRemote("abc", 100);
  EXPECT_EQ(ReadAnswer().str(), "");
  in.ExpectBoth("abc" + kTimeOut);
}

TEST(ReadAnswerTest, LostCarrierWritesNothing) {
  Input in;
  in.p.carrier = false;
  EXPECT_EQ(ReadAnswer().str(), "");
  in.ExpectBoth("");
}

// --- Waiting ---------------------------------------------------------------

TEST(ReadLineTest, IdleInputSleepsToTheMinuteItEnds) {
  // Inactivity ends the line at 19:09, as ever (the count past 3): one
  // sleep from 19:05 to it.
  Input in;
  Config.InactivityLimit = 3;
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(in.p.NowMs(), 4 * kMinute);
  EXPECT_EQ(in.p.wait_minutes, std::vector<int>{4});
  // The time limit, when it comes first: 2 minutes allowed end it at 19:08.
  Input t;
  Config.InactivityLimit = 30;
  Drop.MinutesAllowed = 2;
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(t.p.NowMs(), 3 * kMinute);
  EXPECT_EQ(t.p.wait_minutes, std::vector<int>{3});
  // In local use only the time limit can.
  Input local(0);
  Drop.MinutesAllowed = 5;
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(local.p.NowMs(), 6 * kMinute);
  EXPECT_EQ(local.p.wait_minutes, std::vector<int>{6});
}

TEST(ReadLineTest, EachKeyIsOneWait) {
  Input in;
  for (int s = 1; s <= 10; ++s) in.p.TypeRemote("x", s * 1000);
  in.p.TypeRemote("\r", 11000);
  EXPECT_EQ(ReadLine().str(), "xxxxxxxxxx");
  // Woken by each key; the minute it sleeps to stays 19:11 (6 minutes on).
  EXPECT_EQ(in.p.waits, 11);
  for (int minutes : in.p.wait_minutes) EXPECT_EQ(minutes, 6);
}

TEST(ReadLineTest, AClockSetMeanwhileIsSeen) {
  // Set on by ten minutes half a minute into the prompt: inactivity has
  // ended it, at once, with its message.
  Input in;
  in.p.JumpClock(600, 30000);
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(in.p.NowMs(), 30000);
  EXPECT_TRUE(in.p.sent.ends_with("User inactivity time out!\r\n"));
  // Set back two minutes: it sleeps on, to the minute by the new clock.
  Input back;
  back.p.JumpClock(-120, 30000);
  EXPECT_EQ(ReadLine().str(), "");
  EXPECT_EQ(back.p.NowMs(), 30000 + (8 * 60 - 30) * 1000);
  EXPECT_EQ(back.p.wait_minutes, (std::vector<int>{6, 8}));
}

TEST(ReadLineTest, AHangUpEndsTheSleepAtOnce) {
  Input in;
  in.p.DropCarrier(45000);
  in.p.TypeRemote("ab", 1000);
  EXPECT_EQ(ReadLine().str(), "ab");
  EXPECT_EQ(in.p.NowMs(), 45000);
}

}  // namespace
}  // namespace qbr
