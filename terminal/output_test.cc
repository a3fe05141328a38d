#include "terminal/output.h"

#include <gtest/gtest.h>

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"
#include "terminal/clock.h"

namespace qbr {
namespace {

const std::string kNul(1, '\0');

std::string StatusLine(const std::string& count) {
  return "\x1b"
         "7"
         "\x1b[1;1H"
         "\x1b[0;30;47m"
         "User Now Has " +
         count +
         " Minutes Left."
         "\x1b[0;37;40m"
         "   \r\n"
         "\x1b"
         "8";
}

// A call on COM1 with the clock started.
struct Line {
  TestPlatform p;
  explicit Line(int16_t port = 1) {
    Drop.PortNumber = port;
    Drop.MinutesAllowed = 60;
    StartCallClock();
  }
};

// --- Output ------------------------------------------------------------------

TEST(OutputTest, WritesToBothSides) {
  Line l;
  RemoteWrite("Hello \x1b[0;1;33m\x07");
  RemoteWriteLine("there");
  RemoteWriteLine("");
  const std::string both = "Hello \x1b[0;1;33m\x07there\r\n\r\n";
  EXPECT_EQ(l.p.screen, both);
  EXPECT_EQ(l.p.sent, both);
}

TEST(OutputTest, BytesFromOneTwentyEightUpGoOutUnchanged) {
  Line l;
  const std::string text = "\x80\xb0\xdc\xfe\xff";
  RemoteWrite(text);
  EXPECT_EQ(l.p.sent, text);
  EXPECT_EQ(l.p.screen, text);
}

TEST(OutputTest, AFieldsControlCharactersAreCaretsOnlyOnTheLocalScreen) {
  Line l;
  RemoteWriteField("\x1b[2JEvil\x7f");
  EXPECT_EQ(l.p.sent, "\x1b[2JEvil\x7f");
  EXPECT_EQ(l.p.screen, "^[[2JEvil^?");
}

TEST(OutputTest, LocalUseSendsNothingToTheLink) {
  Line l(0);
  RemoteWrite("abc");
  RemoteWriteLine("d");
  EXPECT_EQ(l.p.screen, "abcd\r\n");
  EXPECT_EQ(l.p.sent, "");
}

TEST(OutputTest, EmptyTextWritesAndPollsNothing) {
  Line l;
  l.p.TypeLocal("x");
  RemoteWrite("");
  EXPECT_EQ(l.p.screen, "");
  EXPECT_EQ(l.p.local_keys.size(), 1u);
  // The line end alone is not polled either.
  RemoteWriteLine("");
  EXPECT_EQ(l.p.screen, "\r\n");
  EXPECT_EQ(l.p.local_keys.size(), 1u);
}

TEST(OutputTest, EachCharacterPollsTheKeyboardFirst) {
  Line l;
  l.p.TypeLocal("x");
  RemoteWrite("AB");
  EXPECT_EQ(l.p.screen, "xAB");
  EXPECT_EQ(l.p.sent, "xAB");
  // A key that comes while a line's text is written is echoed before the next
  // character; one that comes only for the line end waits.
  l.p.screen.clear();
  l.p.sent.clear();
  l.p.TypeLocal("y");
  RemoteWriteLine("C");
  EXPECT_EQ(l.p.screen, "yC\r\n");
  l.p.TypeLocal("z");
  RemoteWriteLine("");
  EXPECT_EQ(l.p.local_keys.size(), 1u);
}

TEST(OutputTest, TheSysopsKeysDuringOutput) {
  static const struct {
    const char* name;
    std::string keys;
    std::string both;  // what each side then shows
  } kCases[] = {
      {"printable echoed", "q", "qA"},
      {"Enter ends a line and nothing else", "\r", " \r\nA"},
      {"Tab rings", "\t",
       "\x07"
       "A"},
      {"Esc rings", "\x1b",
       "\x07"
       "A"},
      {"DEL rings", "\x7f",
       "\x07"
       "A"},
      {"high byte rings", "\xe9",
       "\x07"
       "A"},
      {"BS on the empty scratch does nothing", "\b", "A"},
      {"Ctrl-X on the empty scratch does nothing", "\x18", "A"},
      {"unknown special key ignored", kNul + "\x3b", "A"},
      {"special key 0 ignored", kNul + kNul, "A"},
  };
  for (const auto& c : kCases) {
    Line l;
    l.p.TypeLocal(c.keys);
    RemoteWrite("A");
    EXPECT_EQ(l.p.screen, c.both) << c.name;
    EXPECT_EQ(l.p.sent, c.both) << c.name;
    EXPECT_TRUE(l.p.local_keys.empty()) << c.name;
    EXPECT_EQ(Drop.MinutesAllowed, 60) << c.name;
  }
}

TEST(OutputTest, TimeKeys) {
  static const struct {
    int16_t before;
    std::string key;
    int16_t after;
  } kCases[] = {
      {60, "H", 61},  // Up
      {60, "P", 59},  // Down
      {2, "P", 1},    // Down to the floor
      {1, "P", 1},    // the floor holds
      {0, "P", 0},    // below the floor: unchanged
      {-3, "P", -3},  //
      {-3, "H", -2},  // Up has no floor and no ceiling
      {32767, "H", -32768},
  };
  for (const auto& c : kCases) {
    Line l;
    Drop.MinutesAllowed = c.before;
    l.p.TypeLocal(kNul + c.key);
    RemoteWrite("A");
    EXPECT_EQ(Drop.MinutesAllowed, c.after) << c.before << " " << c.key;
    // The status line is redrawn either way, on the local screen only.
    EXPECT_EQ(l.p.screen, StatusLine(std::to_string(c.after)) + "A") << c.before;
    EXPECT_EQ(l.p.sent, "A");
  }
}

TEST(OutputTest, HangUpKeyLowersDtrOnlyWithAPort) {
  {
    Line l;
    l.p.TypeLocal(kNul + "#");  // Alt-H, scan 35
    RemoteWrite("A");
    EXPECT_EQ(l.p.dtr_lowered, 1);
    EXPECT_EQ(l.p.dtr_raised, 0);
    EXPECT_EQ(l.p.screen, "A");
    EXPECT_FALSE(ReturnRequested);
  }
  {
    Line l(0);
    l.p.TypeLocal(kNul + "#");
    RemoteWrite("A");
    EXPECT_EQ(l.p.dtr_lowered, 0);
    EXPECT_EQ(l.p.screen, "A");
  }
}

TEST(OutputTest, ReturnKeySetsTheFlag) {
  Line l;
  l.p.TypeLocal(kNul + "\x13");  // Alt-R, scan 19
  RemoteWrite("AB");
  EXPECT_TRUE(ReturnRequested);
  // Output goes on.
  EXPECT_EQ(l.p.screen, "AB");
  EXPECT_EQ(l.p.dtr_lowered, 0);
}

TEST(OutputTest, ShellKeyRunsTheShellBetweenTwoCharacters) {
  Line l;
  l.p.environment = {"COMSPEC=/bin/sh"};
  std::string sent_at_shell;
  l.p.on_program = [&] { sent_at_shell = l.p.sent; };
  l.p.TypeLocal(kNul + "$");  // Alt-J, scan 36
  RemoteWrite("AB");
  ASSERT_EQ(l.p.programs.size(), 1u);
  // The shell ran inside the poll before 'A'; the output then went on.
  EXPECT_EQ(sent_at_shell.find('A'), std::string::npos);
  EXPECT_NE(sent_at_shell, "");
  EXPECT_EQ(l.p.sent.substr(l.p.sent.size() - 2), "AB");
}

TEST(OutputTest, HotKeyInTheMiddleOfOutput) {
  Line l;
  l.p.TypeLocal("a");
  l.p.TypeLocal(kNul + "H");
  l.p.TypeLocal("b");
  RemoteWrite("XY");
  // Poll before X: 'a' echoed, whose echo polls Up, whose status line is
  // written straight; the echo's poll then ends and 'a' goes out; Y's poll
  // takes 'b'.
  EXPECT_EQ(l.p.screen, StatusLine("61") + "aX" + "bY");
  EXPECT_EQ(l.p.sent, "aXbY");
}

// --- Keystroke steps -------------------------------------------------------

// One keystroke with the append flag set.
struct StepCase {
  const char* name;
  std::string before;
  std::string key;
  std::string after;
  std::string both;  // what each side shows
  bool done;
};

// The same from either side.
const StepCase kStepCases[] = {
    // Printable codes 32 to 126 are echoed and added.
    {"letter", "ab", "c", "abc", "c", false},
    {"blank", "", " ", " ", " ", false},
    {"tilde", "", "~", "~", "~", false},
    // Editing.
    {"BS", "abc", "\b", "ab", "\b \b", false},
    {"BS on empty", "", "\b", "", "", false},
    {"Ctrl-X", "abc", "\x18", "", "\b\b\b   \b\b\b", false},
    {"Ctrl-X on one", "a", "\x18", "", "\b \b", false},
    {"Ctrl-X on empty", "", "\x18", "", "", false},
    // Enter: a blank and a line end, the text gets no CR.
    {"Enter", "abc", "\r", "abc", " \r\n", true},
    {"Enter on empty", "", "\r", "", " \r\n", true},
    // Every other control code rings the bell on both sides.
    {"LF", "a", "\n", "a", "\x07", false},
    {"Tab", "a", "\t", "a", "\x07", false},
    {"Ctrl-Z", "a", "\x1a", "a", "\x07", false},
    {"BEL", "a", "\x07", "a", "\x07", false},
    // The box-drawing characters and the no-break blank.
    {"176", "a", "\xb0", "a", "\x07", false},
    {"255", "a", "\xff", "a", "\x07", false},
    // A full text takes no more, but the echo still happens.
    {"256th", std::string(255, 'x'), "y", std::string(255, 'x'), "y", false},
    {"BS on full", std::string(255, 'x'), "\b", std::string(254, 'x'), "\b \b", false},
};

// The sysop's console: its keys from 128 up are UTF-8's bytes, not
// characters; Esc and DEL are keys of their own.
const StepCase kLocalOnlyCases[] = {
    {"Esc", "a", "\x1b", "a", "\x07", false},
    {"DEL", "a", "\x7f", "a", "\x07", false},
    {"128", "a", "\x80", "a", "\x07", false},
    {"a UTF-8 byte", "a", "\xc3", "a", "\x07", false},
};

// The caller: his terminal's Backspace, the code page's letters, UTF-8
// characters and the keys that send escape sequences.
const StepCase kCallerOnlyCases[] = {
    {"DEL erases", "abc", "\x7f", "ab", "\b \b", false},
    {"DEL on empty", "", "\x7f", "", "", false},
    {"u umlaut in code page 437", "M", "\x81", "M\x81", "\x81", false},
    {"C cedilla", "", "\x80", "\x80", "\x80", false},
    {"a feminine ordinal", "", "\xa6", "\xa6", "\xa6", false},
    {"sharp s", "", "\xe1", "", "", false},  // a lead byte: waits for the next
    {"degrees", "", "\xf8", "\xf8", "\xf8", false},
    {"the square", "", "\xfe", "", "\x07", false},
    {"a shade", "", "\xb2", "", "\x07", false},
    {"u umlaut in UTF-8", "M", "\xc3\xbc", "M\x81", "\x81", false},
    {"L stroke in UTF-8", "", "\xc5\x81", "L", "L", false},
    {"the euro in UTF-8", "a", "\xe2\x82\xac", "a", "\x07", false},
    {"a box in UTF-8", "a", "\xe2\x95\x94", "a", "\x07", false},
    {"Up", "ab", "\x1b[A", "ab", "", false},
    {"Ctrl-Del", "ab", "\x1b[3;5~", "ab", "", false},
    {"F1", "ab", "\x1bOP", "ab", "", false},
};

using StepFn = Text255 (*)(bool, Text255, bool&);

template <size_t N>
void RunStepCases(StepFn step, bool from_caller, const StepCase (&cases)[N]) {
  for (const StepCase& c : cases) {
    Line l;
    if (from_caller)
      l.p.TypeRemote(c.key);
    else
      l.p.TypeLocal(c.key);
    bool done = false;
    Text255 text = step(true, Text255(c.before), done);
    EXPECT_EQ(text.str(), c.after) << c.name;
    EXPECT_EQ(l.p.screen, c.both) << c.name;
    EXPECT_EQ(l.p.sent, c.both) << c.name;
    EXPECT_EQ(done, c.done) << c.name;
    EXPECT_TRUE(l.p.local_keys.empty() && l.p.remote_bytes.empty()) << c.name;
  }
}

TEST(KeyStepTest, LocalKeys) {
  RunStepCases(LocalKeyStep, false, kStepCases);
  RunStepCases(LocalKeyStep, false, kLocalOnlyCases);
}

TEST(KeyStepTest, CallersCharacters) {
  RunStepCases(RemoteKeyStep, true, kStepCases);
  RunStepCases(RemoteKeyStep, true, kCallerOnlyCases);
}

// A lone ESC from the caller is the Esc key once no byte has followed it
// for 50 ms: the bell, as for any control code.
TEST(KeyStepTest, CallersLoneEscRingsOnceItsTimeIsUp) {
  Line l;
  l.p.TypeRemote("\x1b");
  bool done = false;
  Text255 text = RemoteKeyStep(true, Text255("a"), done);
  EXPECT_EQ(l.p.sent, "");
  l.p.Advance(49);
  text = RemoteKeyStep(true, text, done);
  EXPECT_EQ(l.p.sent, "");
  l.p.Advance(1);
  text = RemoteKeyStep(true, text, done);
  EXPECT_EQ(text.str(), "a");
  EXPECT_EQ(l.p.sent, "\x07");
  EXPECT_EQ(l.p.screen, "\x07");
  // ESC and a letter that follows at once: the bell, then the letter.
  l.p.TypeRemote("\x1bj");
  text = RemoteKeyStep(true, text, done);
  text = RemoteKeyStep(true, text, done);
  EXPECT_EQ(text.str(), "aj");
  EXPECT_EQ(l.p.sent, "\x07\x07j");
}

// QBR_CHARSET=utf-8: every byte from 128 up goes to the caller as UTF-8, the
// sysop's screen getting the byte as ever; below 128 nothing changes.
TEST(OutputTest, ToAUtf8CallerTheCodePageGoesAsUtf8) {
  Line l;
  ThisCall.CallerUtf8 = true;
  RemoteWrite("\x1b[0;1;33m\xdc\xdc M\x81hlenweg\x07");
  RemoteWriteLine("\xff");
  EXPECT_EQ(l.p.sent, "\x1b[0;1;33m▄▄ Mühlenweg\x07\u00a0\r\n");
  EXPECT_EQ(l.p.screen, "\x1b[0;1;33m\xdc\xdc M\x81hlenweg\x07\xff\r\n");
  // His own keys come back to him so, the line holding code page 437.
  l.p.TypeRemote("\xc3\xbc\x81");
  l.p.sent.clear();
  bool done = false;
  Text255 text = RemoteKeyStep(true, Text255(), done);
  text = RemoteKeyStep(true, text, done);
  EXPECT_EQ(text.str(), "\x81\x81");
  EXPECT_EQ(l.p.sent, "üü");
}

TEST(KeyStepTest, LocalKeyInLocalUseEchoesOnTheScreenOnly) {
  Line l(0);
  l.p.TypeLocal("a\x18");
  bool done = false;
  Text255 text = LocalKeyStep(true, Text255("xy"), done);
  EXPECT_EQ(text.str(), "xya");
  EXPECT_EQ(l.p.screen, "a");  // the Ctrl-X went to the echo's poll
  EXPECT_EQ(l.p.sent, "");
}

TEST(KeyStepTest, WithoutAppendNothingIsAdded) {
  Line l;
  l.p.TypeLocal("a");
  l.p.TypeRemote("b");
  bool done = false;
  EXPECT_EQ(LocalKeyStep(false, Text255("x"), done).str(), "x");
  EXPECT_EQ(RemoteKeyStep(false, Text255("x"), done).str(), "x");
  EXPECT_EQ(l.p.sent, "ab");
}

TEST(KeyStepTest, NoKeyChangesNothing) {
  Line l;
  bool done = false;
  EXPECT_EQ(LocalKeyStep(true, Text255("abc"), done).str(), "abc");
  EXPECT_EQ(RemoteKeyStep(true, Text255("abc"), done).str(), "abc");
  EXPECT_FALSE(done);
  EXPECT_EQ(l.p.screen + l.p.sent, "");
}

TEST(KeyStepTest, DoneIsNeverCleared) {
  Line l;
  l.p.TypeLocal("a");
  l.p.TypeRemote("b");
  bool done = true;
  LocalKeyStep(true, Text255(), done);
  RemoteKeyStep(true, Text255(), done);
  EXPECT_TRUE(done);
}

TEST(KeyStepTest, CallersNulRingsTheBell) {
  Line l;
  l.p.TypeRemote(kNul + "H");  // what would be Up on the local keyboard
  bool done = false;
  Text255 text = RemoteKeyStep(true, Text255(), done);
  EXPECT_EQ(l.p.sent, "\x07");
  EXPECT_EQ(Drop.MinutesAllowed, 60);
  text = RemoteKeyStep(true, text, done);
  EXPECT_EQ(text.str(), "H");
  EXPECT_EQ(l.p.screen, "\x07H");
}

TEST(KeyStepTest, CallerHasNoStepInLocalUse) {
  Line l(0);
  l.p.TypeRemote("a");
  bool done = false;
  EXPECT_EQ(RemoteKeyStep(true, Text255(), done).str(), "");
  EXPECT_EQ(l.p.remote_bytes.size(), 1u);
  EXPECT_EQ(l.p.screen, "");
}

TEST(KeyStepTest, LocalHotKeysLeaveTheText) {
  Line l;
  l.p.TypeLocal(kNul + "H");
  bool done = false;
  EXPECT_EQ(LocalKeyStep(true, Text255("abc"), done).str(), "abc");
  EXPECT_EQ(Drop.MinutesAllowed, 61);
  EXPECT_EQ(l.p.screen, StatusLine("61"));
  EXPECT_EQ(l.p.sent, "");
  EXPECT_FALSE(done);
}

// --- The poll inside the echo ----------------------------------------------

TEST(EchoPollTest, KeyWaitingDuringAnEchoWaitsForTheNextStep) {
  Line l;
  l.p.TypeLocal("ab");
  bool done = false;
  Text255 text = LocalKeyStep(true, Text255(), done);
  EXPECT_EQ(text.str(), "a");
  EXPECT_EQ(l.p.screen, "a");
  EXPECT_EQ(l.p.LocalPeekKey(), 'b');
  text = LocalKeyStep(true, text, done);
  EXPECT_EQ(text.str(), "ab");
  EXPECT_EQ(l.p.screen, "ab");
  EXPECT_EQ(l.p.sent, "ab");
}

TEST(EchoPollTest, CallersEchoLeavesTheSysopsKeyWaiting) {
  Line l;
  l.p.TypeRemote("x");
  l.p.TypeLocal("y");
  bool done = false;
  Text255 text = RemoteKeyStep(true, Text255(), done);
  EXPECT_EQ(text.str(), "x");
  EXPECT_EQ(l.p.sent, "x");
  EXPECT_EQ(l.p.local_keys.size(), 1u);
}

TEST(EchoPollTest, EnterTypedAheadEndsTheLineInItsTurn) {
  Line l;
  l.p.TypeLocal("a\r");
  bool done = false;
  Text255 text = LocalKeyStep(true, Text255(), done);
  EXPECT_FALSE(done);
  text = LocalKeyStep(true, text, done);
  EXPECT_EQ(text.str(), "a");
  EXPECT_TRUE(done);
  EXPECT_EQ(l.p.screen, "a \r\n");
}

TEST(EchoPollTest, BellsAndEnterEchoesLeaveKeysWaitingToo) {
  Line l;
  l.p.TypeLocal(
      "\t"
      "c");
  l.p.TypeRemote("\r");
  bool done = false;
  Text255 text = LocalKeyStep(true, Text255(), done);
  EXPECT_EQ(l.p.screen, "\x07");
  l.p.local_keys.clear();
  l.p.TypeLocal("d");
  text = RemoteKeyStep(true, text, done);
  EXPECT_TRUE(done);
  EXPECT_EQ(text.str(), "");
  EXPECT_EQ(l.p.sent, "\x07 \r\n");
  EXPECT_EQ(l.p.LocalPeekKey(), 'd');
}

TEST(EchoPollTest, HotKeysStillActInsideAnEcho) {
  Line l;
  l.p.TypeLocal("a" + kNul + "H" + kNul + "\x13" + "b");  // Up, Alt-R
  bool done = false;
  Text255 text = LocalKeyStep(true, Text255(), done);
  // Up is taken by the poll of 'a''s echo; Alt-R by the next step.
  EXPECT_EQ(text.str(), "a");
  EXPECT_EQ(Drop.MinutesAllowed, 61);
  EXPECT_FALSE(ReturnRequested);
  text = LocalKeyStep(true, text, done);
  EXPECT_TRUE(ReturnRequested);
  EXPECT_EQ(text.str(), "a");
  EXPECT_EQ(l.p.sent, "a");
  EXPECT_EQ(l.p.LocalPeekKey(), 'b');
}

TEST(EchoPollTest, KeysTypedDuringTheDoorsOwnTextAreEchoedNotStored) {
  Line l;
  l.p.TypeLocal("ab");
  RemoteWrite("xy");
  // One key taken by the poll before each character of the text.
  EXPECT_EQ(l.p.screen, "axby");
  EXPECT_EQ(l.p.sent, "axby");
  EXPECT_TRUE(l.p.local_keys.empty());
}

TEST(EchoPollTest, DepthLimitLeavesKeysForALaterPoll) {
  // Hot keys that write nest: each chat's greeting polls the next Alt-C.
  Line l;
  std::string keys;
  for (int i = 0; i < kMaxPollDepth + 5; ++i) keys += kNul + "\x2e";  // Alt-C
  l.p.TypeLocal(keys);
  l.p.DropCarrier(1000);
  RemoteWrite("x");
  size_t chats = 0;
  for (size_t at = 0; (at = l.p.screen.find("Chat Session Initiated", at)) != std::string::npos;
       ++at)
    ++chats;
  EXPECT_EQ(chats, static_cast<size_t>(kMaxPollDepth));
  // The innermost chat took the keys left over; the text still came out.
  EXPECT_TRUE(l.p.local_keys.empty());
  EXPECT_EQ(l.p.screen.back(), 'x');
}

// A platform whose local screen fails on a marked byte, as a real write
// error would end the door in the middle of an echo.
struct FailingScreen : FakePlatform {
  void LocalWrite(const std::string& bytes) override {
    if (bytes.find('!') != std::string::npos) EndProgram(101);
    FakePlatform::LocalWrite(bytes);
  }
};

TEST(EchoPollTest, AnEndInsideTheEchoDoesNotUseUpTheDepth) {
  for (int i = 0; i < kMaxPollDepth + 2; ++i) {
    FailingScreen p;
    Drop.PortNumber = 1;
    p.TypeLocal("!");
    EXPECT_EQ(ExitCodeOf([] { RemoteWrite("x"); }), 101);
  }
  // A later door still polls before each character.
  Line l;
  l.p.TypeLocal("k");
  RemoteWrite("x");
  EXPECT_EQ(l.p.screen, "kx");
}

// --- A caller who stops reading --------------------------------------------

TEST(RoomWaitTest, OutputWaitsWhileTheLinkIsFullThenGoesOn) {
  Line l;
  l.p.link_backlog = kLinkRoom;
  l.p.At(2500, [&l] { l.p.link_backlog = 0; });
  RemoteWrite("ab");
  EXPECT_EQ(l.p.sent, "ab");
  EXPECT_EQ(l.p.NowMs(), 2500);
  // Blocked in one wait, until the link took more.
  EXPECT_EQ(l.p.room_waits, 1);
}

TEST(RoomWaitTest, TheSysopsHotKeysActWhileItWaits) {
  Line l;
  l.p.link_backlog = kLinkRoom;
  // A key typed before them does not hold them up, and stays for later.
  l.p.TypeLocal("k" + kNul + "H" + kNul + "\x13", 100);  // Up, Alt-R
  l.p.At(3000, [&l] { l.p.link_backlog = 0; });
  RemoteWrite("x");
  EXPECT_EQ(Drop.MinutesAllowed, 61);
  EXPECT_TRUE(ReturnRequested);
  EXPECT_NE(l.p.screen.find("User Now Has 61"), std::string::npos);
  EXPECT_EQ(l.p.LocalPeekKey(), 'k');
}

TEST(RoomWaitTest, HangingUpOrLosingTheCarrierEndsTheWait) {
  const struct {
    const char* name;
    std::function<void(TestPlatform&)> end;
  } kCases[] = {
      {"Alt-H", [](TestPlatform& p) { p.TypeLocal(kNul + "#", 1500); }},
      {"carrier lost", [](TestPlatform& p) { p.DropCarrier(1500); }},
      {"hang-up signal", [](TestPlatform& p) { p.At(1500, [&p] { p.hangup_signalled = true; }); }},
  };
  for (const auto& c : kCases) {
    Line l;
    l.p.link_backlog = kLinkRoom;
    c.end(l.p);
    RemoteWrite("abc");
    EXPECT_EQ(l.p.NowMs(), 1500) << c.name;
    // No wait for the rest of the text either.
    EXPECT_LE(l.p.room_waits, 2) << c.name;
  }
}

TEST(RoomWaitTest, BelowTheRoomNothingWaits) {
  Line l;
  l.p.link_backlog = kLinkRoom - 1;
  RemoteWrite("abc");
  EXPECT_EQ(l.p.room_waits, 0);
  EXPECT_EQ(l.p.NowMs(), 0);
}

// --- WaitKey ---------------------------------------------------------------

TEST(WaitKeyTest, PrefersTheLocalKey) {
  Line l;
  l.p.TypeRemote("r");
  l.p.TypeLocal("l");
  EXPECT_EQ(WaitKey(), 'l');
  EXPECT_EQ(WaitKey(), 'r');
  EXPECT_EQ(l.p.waits, 0);
}

TEST(WaitKeyTest, RawKeysNoEchoNoHotKeys) {
  Line l;
  l.p.TypeLocal(kNul + "H" + kNul + "\x13" + "\t");
  l.p.TypeRemote("\n\x7f");
  std::string got;
  bool ended = true;
  for (int i = 0; i < 7; ++i) got.push_back(static_cast<char>(WaitKey(&ended)));
  EXPECT_EQ(got, kNul + "H" + kNul + "\x13" + "\t\n\x7f");
  EXPECT_FALSE(ended);  // a NUL key is a key
  EXPECT_EQ(l.p.screen + l.p.sent, "");
  EXPECT_EQ(Drop.MinutesAllowed, 60);
  EXPECT_FALSE(ReturnRequested);
}

// What a typed line left of the caller's keys comes first, an unfinished
// key as its bytes came: at a single-key wait every byte is a key as ever.
TEST(WaitKeyTest, TheCallersKeysLeftByALineComeFirst) {
  Line l;
  // A cut sequence's bytes are keys of their own, another lead byte waits:
  // the step takes the first of them (a Gamma), and leaves the rest.
  l.p.TypeRemote("\xe2\x82\xc3");
  bool done = false;
  EXPECT_EQ(RemoteKeyStep(true, Text255(), done).str(), "\xe2");
  l.p.TypeRemote("\xbc");
  std::string got;
  for (int i = 0; i < 3; ++i) got.push_back(static_cast<char>(WaitKey()));
  EXPECT_EQ(got, "\x82\xc3\xbc");
  // An escape sequence begun in a line.
  l.p.TypeRemote("\x1b[");
  RemoteKeyStep(true, Text255(), done);
  l.p.TypeRemote("A\x7f");
  got.clear();
  for (int i = 0; i < 4; ++i) got.push_back(static_cast<char>(WaitKey()));
  EXPECT_EQ(got, "\x1b[A\x7f");
  EXPECT_EQ(l.p.sent, "\xe2");
}

TEST(WaitKeyTest, CallersByteIgnoredInLocalUse) {
  // A local door has no link, so a real platform never wakes for a caller's
  // byte; the fake would wake at once for ever, so no wait is asked for here.
  Line l(0);
  l.p.TypeRemote("r");
  ReturnRequested = true;
  bool ended = false;
  EXPECT_EQ(WaitKey(&ended), 0);
  EXPECT_TRUE(ended);
  EXPECT_EQ(l.p.remote_bytes.size(), 1u);
}

TEST(WaitKeyTest, SleepsUntilAKeyOrTheMinuteThatEndsTheTime) {
  // A key ten seconds on: one wait, woken by it.
  Line l;
  l.p.TypeRemote("k", 10000);
  EXPECT_EQ(WaitKey(), 'k');
  EXPECT_EQ(l.p.NowMs(), 10000);
  EXPECT_EQ(l.p.wait_minutes, std::vector<int>{60});

  // No key: one sleep to the start of the minute in which the time is used
  // up (19:05:30 with 1 minute: 19:06:00), and not before.
  Line m;
  m.p.SetClock(1991, 3, 14, 19, 5, 30);
  Drop.MinutesAllowed = 1;
  bool ended = false;
  EXPECT_EQ(WaitKey(&ended), 0);
  EXPECT_TRUE(ended);
  EXPECT_EQ(m.p.NowMs(), 30000);
  EXPECT_EQ(m.p.wait_minutes, std::vector<int>{1});
}

TEST(WaitKeyTest, AClockSetMeanwhileIsSeen) {
  // Set on by an hour at 19:05:10: the call's 60 minutes are used up at
  // once; set back, the wait sleeps on to the minute that uses them now.
  Line l;
  l.p.JumpClock(3600, 10000);
  bool ended = false;
  EXPECT_EQ(WaitKey(&ended), 0);
  EXPECT_TRUE(ended);
  EXPECT_EQ(l.p.NowMs(), 10000);

  Line m;
  m.p.JumpClock(-120, 10000);  // 19:05:10 becomes 19:03:10
  EXPECT_EQ(WaitKey(&ended), 0);
  EXPECT_TRUE(ended);
  // 60 minutes from 19:05 are used up at 20:05 by the clock, two minutes on.
  EXPECT_EQ(m.p.NowMs(), 10000 + (62 * 60 - 10) * 1000);
  EXPECT_EQ(m.p.wait_minutes, (std::vector<int>{60, 62}));
}

TEST(WaitKeyTest, AHangUpEndsTheSleepAtOnce) {
  Line l;
  l.p.At(20000, [&l] { l.p.hangup_signalled = true; });
  bool ended = false;
  EXPECT_EQ(WaitKey(&ended), 0);
  EXPECT_TRUE(ended);
  EXPECT_EQ(l.p.NowMs(), 20000);
  EXPECT_EQ(l.p.waits, 1);
}

TEST(WaitKeyTest, EndsWithNulOnlyWhenNoKeyWaits) {
  static const struct {
    const char* name;
    int16_t port;
    int16_t minutes;
    std::function<void(FakePlatform&)> stop;
    int64_t ends_by_ms;
  } kCases[] = {
      {"carrier lost", 1, 60, [](FakePlatform& p) { p.DropCarrier(3000); }, 3250},
      {"hang-up signal", 0, 60,
       [](FakePlatform& p) { p.At(3000, [&p] { p.hangup_signalled = true; }); }, 3250},
      {"return requested", 1, 60,
       [](FakePlatform& p) { p.At(3000, [] { ReturnRequested = true; }); }, 3250},
      // 19:05:00 plus 2 minutes: used up when the counts are equal.
      {"time used up", 1, 2, [](FakePlatform&) {}, 120000},
      {"time used up in local use", 0, 2, [](FakePlatform&) {}, 120000},
      {"no time at the start", 1, 0, [](FakePlatform&) {}, 0},
  };
  for (const auto& c : kCases) {
    Line l(c.port);
    Drop.MinutesAllowed = c.minutes;
    c.stop(l.p);
    bool ended = false;
    EXPECT_EQ(WaitKey(&ended), 0) << c.name;
    EXPECT_TRUE(ended) << c.name;
    EXPECT_LE(l.p.NowMs(), c.ends_by_ms) << c.name;
    EXPECT_GE(l.p.NowMs(), c.ends_by_ms - 250) << c.name;
  }
}

TEST(WaitKeyTest, AWaitingKeyWinsOverTheEnd) {
  Line l;
  l.p.carrier = false;
  ReturnRequested = true;
  Drop.MinutesAllowed = 0;
  l.p.TypeLocal("a");
  l.p.TypeRemote("b");
  bool ended = true;
  EXPECT_EQ(WaitKey(&ended), 'a');
  EXPECT_FALSE(ended);
  EXPECT_EQ(WaitKey(&ended), 'b');
  EXPECT_FALSE(ended);
  EXPECT_EQ(WaitKey(&ended), 0);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qbr
