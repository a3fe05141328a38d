#include "sysop/chat.h"

#include <gtest/gtest.h>

#include <string>

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"
#include "terminal/clock.h"

namespace qbr {
namespace {

const char kOpening[] = "\r\nChat Session Initiated - [Esc] To Exit.\r\n";
const char kGreeting[] = "Hello John, this is Sysop... \r\n";
const char kClosing[] = "Chat Session Ended...\r\n";
const char kReturn[] = "The SysOp has requested that you return to the BBS...\r\n";

constexpr int64_t kMinute = 60 * 1000;

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// John Smith on COM1 with 60 minutes, the call just begun.
void StartCall() {
  Drop.PortNumber = 1;
  Drop.CallerFirstName = "John";
  Drop.SysopFirstName = "Sysop";
  Drop.MinutesAllowed = 60;
  StartCallClock();
  MarkActivity();
}

class ChatTest : public ::testing::Test {
 protected:
  ChatTest() { StartCall(); }

  // Keys and bytes that arrive one by one while the chat waits, 100 ms
  // apart, so that each is taken by the chat's own loop.
  void Local(const std::string& keys) { fake.TypeLocal(keys, next_ms_ += 100); }
  void Remote(const std::string& bytes) { fake.TypeRemote(bytes, next_ms_ += 100); }

  // The bytes each side got between the greeting and the closing.
  std::string ScreenBody() {
    std::string head = std::string(kOpening) + kGreeting;
    EXPECT_EQ(fake.screen.substr(0, head.size()), head);
    return Between(fake.screen, head.size());
  }
  std::string SentBody() {
    EXPECT_EQ(fake.sent.substr(0, sizeof kGreeting - 1), kGreeting);
    return Between(fake.sent, sizeof kGreeting - 1);
  }

  TestPlatform fake;

 private:
  static std::string Between(const std::string& all, size_t from) {
    size_t end = all.rfind(kClosing);
    EXPECT_NE(end, std::string::npos);
    return end == std::string::npos || end < from ? all : all.substr(from, end - from);
  }
  int64_t next_ms_ = 0;
};

TEST_F(ChatTest, GreetsBothSidesAndEndsOnEsc) {
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(fake.screen, std::string(kOpening) + kGreeting + kClosing);
  EXPECT_EQ(fake.sent, std::string(kGreeting) + kClosing);
  EXPECT_FALSE(ReturnRequested);
  EXPECT_TRUE(fake.sleeps.empty());
  // The loop slept while nothing came instead of spinning: 100 ms of quiet
  // is at most one wait.
  EXPECT_LE(fake.waits, 2);
}

TEST_F(ChatTest, EchoesBothWays) {
  Local("H");
  Remote("i");
  Local("\r");
  Remote("!");
  Remote("\r");
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(ScreenBody(), "Hi \r\n! \r\n");
  EXPECT_EQ(SentBody(), "Hi \r\n! \r\n");
}

TEST(ChatEditTest, BackspaceAndCtrlXEraseOnBothSides) {
  const std::string kErase = "\b \b";
  const std::string kEraseLine = Repeat('\b', 79) + Repeat(' ', 79) + Repeat('\b', 79);
  const struct {
    bool from_caller;
    char key;
    std::string both_sides;
  } kCases[] = {
      {false, '\b', kErase},
      {true, '\b', kErase},
      {false, '\x18', kEraseLine},
      {true, '\x18', kEraseLine},
  };
  for (const auto& c : kCases) {
    TestPlatform fresh;
    StartCall();
    if (c.from_caller) {
      fresh.TypeRemote(std::string(1, c.key), 100);
    } else {
      fresh.TypeLocal(std::string(1, c.key), 100);
    }
    fresh.TypeLocal("\x1b", 200);
    SysopChat();
    std::string head = std::string(kOpening) + kGreeting;
    EXPECT_EQ(fresh.screen, head + c.both_sides + kClosing) << int(c.key) << c.from_caller;
    EXPECT_EQ(fresh.sent, kGreeting + c.both_sides + kClosing) << int(c.key) << c.from_caller;
  }
}

TEST_F(ChatTest, CallersControlCodesRingOnlyTheCallersBell) {
  // Esc, LF, Tab, NUL, a box-drawing character and one of UTF-8.
  const std::string kCodes("\x1b\n\t\0\xc8\xe2\x95\x94", 8);
  for (char code : kCodes) Remote(std::string(1, code));
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(ScreenBody(), "");
  EXPECT_EQ(SentBody(), Repeat('\a', 6));
}

TEST_F(ChatTest, CallersLettersInEitherCharacterSetAndHisKeys) {
  // Grüße in UTF-8, then in code page 437; his Backspace key (DEL) and a
  // cursor key.
  Remote(
      "Gr\xc3\xbc\xc3\x9f"
      "e ");
  Remote(
      "Gr\x81\xe1"
      "e");
  Remote("x\x7f\x1b[A!");
  Local("\x1b");
  SysopChat();
  const std::string shown =
      "Gr\x81\xe1"
      "e Gr\x81\xe1"
      "ex\b \b!";
  EXPECT_EQ(SentBody(), shown);
  EXPECT_EQ(ScreenBody(), shown);
}

TEST_F(ChatTest, CallersCrLfIsOneNewLineAndALoneLfABell) {
  Remote("ok\r\n\n");
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(SentBody(), "ok \r\n\a");
  EXPECT_EQ(ScreenBody(), "ok \r\n");
}

TEST_F(ChatTest, SysopsOtherControlKeysRingOnlyTheLocalBell) {
  for (const char* key : {"\t", "\n", "\x7f", "\x01"}) Local(key);
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(ScreenBody(), "\a\a\a\a");
  EXPECT_EQ(SentBody(), "");
}

TEST_F(ChatTest, AltCAndAltJAndUnknownSpecialKeysAreIgnoredInTheLoop) {
  Local(std::string("\0\x2e", 2));  // Alt-C
  Local(std::string("\0\x24", 2));  // Alt-J
  Local(std::string("\0\x3b", 2));  // F1
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(ScreenBody(), "");
  EXPECT_EQ(SentBody(), "");
  EXPECT_TRUE(fake.programs.empty());
}

TEST_F(ChatTest, EscTakenWhileTheGreetingIsWrittenRingsAndDoesNotEnd) {
  // Waiting before the chat writes anything: the greeting's first poll
  // takes it by the rules of ordinary output.
  fake.TypeLocal("\x1b");
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(fake.sent, std::string("\aHello John, this is Sysop... \r\n") + kClosing);
  EXPECT_EQ(fake.screen, std::string(kOpening) + "\aHello John, this is Sysop... \r\n" + kClosing);
}

TEST_F(ChatTest, AltRSendsTheCallerBackAfterThreeSeconds) {
  Local(std::string("\0\x13", 2));
  // Half-way through the pause only the return message has been written.
  std::string sent_during_pause;
  fake.At(100 + 1500, [&] { sent_during_pause = fake.sent; });
  SysopChat();
  EXPECT_TRUE(ReturnRequested);
  EXPECT_EQ(fake.sleeps, std::vector<int>{3000});
  EXPECT_EQ(sent_during_pause, std::string(kGreeting) + kReturn);
  EXPECT_EQ(fake.sent, std::string(kGreeting) + kReturn + kClosing);
}

TEST_F(ChatTest, ReturnAlreadyRequestedEndsTheLoopAtOnce) {
  ReturnRequested = true;
  SysopChat();
  EXPECT_EQ(fake.waits, 0);
  EXPECT_EQ(fake.sleeps, std::vector<int>{3000});
  EXPECT_EQ(fake.screen, std::string(kOpening) + kGreeting + kReturn + kClosing);
}

TEST_F(ChatTest, LostCarrierEndsTheChatWithoutAMessage) {
  Local("a");
  fake.DropCarrier(1000);
  SysopChat();
  EXPECT_EQ(fake.sent, std::string(kGreeting) + "a" + kClosing);
  EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(ChatTest, AltHHangsUpAndTheChatEndsWithTheCarrier) {
  Local(std::string("\0\x23", 2));
  SysopChat();
  EXPECT_EQ(fake.dtr_lowered, 1);
  EXPECT_EQ(fake.sent, std::string(kGreeting) + kClosing);
}

TEST_F(ChatTest, LocalUseTouchesNoPort) {
  Drop.PortNumber = 0;
  Local(std::string("\0\x23", 2));
  Local("a");
  Local("\x18");
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(fake.sent, "");
  EXPECT_EQ(fake.dtr_lowered, 0);
  EXPECT_EQ(ScreenBody(), "a" + Repeat('\b', 79) + Repeat(' ', 79) + Repeat('\b', 79));
}

TEST_F(ChatTest, ChatMinutesAreNotCharged) {
  // 60 minutes; the chat starts 20 minutes into the call (40 left), lasts
  // 15 minutes and sees Up twice.
  fake.Advance(20 * kMinute);
  fake.TypeLocal(std::string("\0\x48", 2), 5 * kMinute);
  fake.TypeLocal(std::string("\0\x48", 2), 6 * kMinute);
  fake.TypeLocal("\x1b", 15 * kMinute);
  SysopChat();
  EXPECT_EQ(Drop.MinutesAllowed, 42);
  EXPECT_EQ(ElapsedMinutes(), 0);
  // The idle clock restarts too: inactivity counts from the chat's end.
  EXPECT_EQ(Clocks.LastActivityMinute, MinuteOfDay());
  // While the chat ran, its minutes showed as spent: 62 - 26 after the
  // second Up.
  EXPECT_NE(fake.screen.find("User Now Has 36 Minutes Left."), std::string::npos);
}

TEST_F(ChatTest, DownStopsAtOneAndStillShowsTheTimeLeft) {
  Drop.MinutesAllowed = 2;
  for (int i = 0; i < 3; ++i) Local(std::string("\0\x50", 2));
  Local("\x1b");
  SysopChat();
  EXPECT_EQ(Drop.MinutesAllowed, 1);
  size_t shown = 0;
  for (size_t at = 0; (at = fake.screen.find("User Now Has", at)) != std::string::npos; ++at)
    ++shown;
  EXPECT_EQ(shown, 3u);
}

TEST_F(ChatTest, ChatAtTheStartOfTheCallLeavesTheMinutesAlone) {
  fake.TypeLocal("\x1b", 10 * kMinute);
  SysopChat();
  EXPECT_EQ(Drop.MinutesAllowed, 60);
  EXPECT_EQ(ElapsedMinutes(), 0);
}

TEST_F(ChatTest, ChatInsideAChatRunsWholeAndChargesNothing) {
  // The outer chat starts 10 minutes into the call (50 left). Five minutes
  // later the sysop types "x" and Alt-C at once: Alt-C is met by the poll
  // before the echo of "x" and starts a second chat, which lasts five
  // minutes; the outer one ends five minutes after that.
  fake.Advance(10 * kMinute);
  fake.TypeLocal(std::string("x\0\x2e", 3), 5 * kMinute);
  fake.TypeLocal("\x1b", 10 * kMinute);
  fake.TypeLocal("\x1b", 15 * kMinute);
  SysopChat();
  EXPECT_EQ(fake.screen,
            std::string(kOpening) + kGreeting + kOpening + kGreeting + kClosing + "x" + kClosing);
  EXPECT_EQ(fake.sent, std::string(kGreeting) + kGreeting + kClosing + "x" + kClosing);
  EXPECT_EQ(Drop.MinutesAllowed - ElapsedMinutes(), 50);
}

}  // namespace
}  // namespace qbr
