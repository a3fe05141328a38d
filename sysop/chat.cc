#include "sysop/chat.h"

#include <cstdint>
#include <string>

#include "common/state.h"
#include "common/types.h"
#include "platform/platform.h"
#include "terminal/clock.h"
#include "terminal/link.h"
#include "terminal/output.h"

namespace qbr {

namespace {
// The width of a line the chat can erase with Ctrl-X.
constexpr size_t kLineWidth = 79;

// One key or caller character being handled, and the chat's finished flag.
struct ChatPass {
  char c;
  bool& finished;
};

void EraseChar(ChatPass&) {
  Sys().LocalWrite(std::string{kBs, ' ', kBs});
  if (PortInUse())
    for (char c : {kBs, ' ', kBs}) FossilSend(CallerPort(), Code(c));
}

void EraseLine(ChatPass&) {
  EraseOnBoth(kLineWidth);
}

void NewLine(ChatPass&) {
  EchoEnter();
}

void Finish(ChatPass& pass) {
  pass.finished = true;
}

void Echo(ChatPass& pass) {
  EchoKeystroke(pass.c);
}

void LocalBell(ChatPass&) {
  Sys().LocalWrite(std::string(1, kBel));
}

void CallerBell(ChatPass&) {
  FossilSend(CallerPort(), Code(kBel));
}

// The sysop's special keys inside the chat: the scan code after NUL. Alt-C
// and Alt-J do nothing here.
void SpecialKey(ChatPass&) {
  RunChatHotKey(Sys().LocalKeyWaiting() ? Sys().LocalReadKey() : 0);
}

// A row matches the codes low to high; the first matching row acts.
struct ChatKeyRow {
  uint8_t low;
  uint8_t high;
  void (*action)(ChatPass&);
};

// The sysop's keys.
const ChatKeyRow kLocalKeys[] = {
    // Editing, shown on both sides
    {8, 8, EraseChar},    // BS
    {24, 24, EraseLine},  // Ctrl-X
    {13, 13, NewLine},    // Enter
    // The end of the chat
    {27, 27, Finish},  // Esc
    // Text
    {32, 126, Echo},
    // Special keys: NUL, then the scan code
    {0, 0, SpecialKey},
    // Anything else rings the sysop's bell only
    {0, 255, LocalBell},
};

// The caller's characters.
const ChatKeyRow kCallerKeys[] = {
    // Editing, shown on both sides
    {8, 8, EraseChar},    // BS
    {24, 24, EraseLine},  // Ctrl-X
    {13, 13, NewLine},    // Enter
    // Text: ASCII, and the code page's letters and marks (a UTF-8 caller's
    // characters among them), not its blocks and boxes
    {32, 126, Echo},
    {128, 175, Echo},
    {224, 253, Echo},
    // Anything else, Esc and LF included, rings the caller's bell only
    {0, 255, CallerBell},
};

template <size_t N>
void Handle(const ChatKeyRow (&table)[N], char c, bool& finished) {
  ChatPass pass{c, finished};
  for (const ChatKeyRow& row : table) {
    if (Code(c) >= row.low && Code(c) <= row.high) {
      row.action(pass);
      return;
    }
  }
}

bool ChatMustEnd(bool finished) {
  return finished || !CarrierPresent(Drop.PortNumber) || ReturnRequested;
}
}  // namespace

void SysopChat() {
  Sys().LocalWrite("\r\nChat Session Initiated - [Esc] To Exit.\r\n");
  RemoteWrite("Hello ");
  RemoteWriteField(Drop.CallerFirstName);
  RemoteWrite(", this is ");
  RemoteWriteField(Drop.SysopFirstName);
  RemoteWriteLine("... ");
  int16_t chat_start_elapsed = ElapsedMinutes();
  // A chat started inside this one charges this chat's minutes so far and
  // restarts the clock; this chat's closing takes that into account.
  int16_t charged_before = ThisCall.ChatMinutesCharged;

  bool finished = false;
  while (!ChatMustEnd(finished)) {
    if (Sys().LocalKeyWaiting()) {
      Handle(kLocalKeys, static_cast<char>(Sys().LocalReadKey()), finished);
    } else if (PortInUse() && CallerKeyReady(CallerPort())) {
      Handle(kCallerKeys, static_cast<char>(ReceiveCallerKey(CallerPort())), finished);
    } else {
      // Nothing from either side: sleep until something comes (or a
      // caller's escape sequence is overdue), then look at the carrier and
      // the return request again. No minute of the clock ends a chat.
      Sys().WaitForInput(kNoMinute, CallerKeyWaitMs());
    }
  }

  if (ReturnRequested) {
    RemoteWriteLine("The SysOp has requested that you return to the BBS...");
    Sys().SleepMs(3000);
  }
  RemoteWriteLine("Chat Session Ended...");
  // The chat's minutes are not charged: the call clock restarts, and the
  // minutes used before the chat come off the allowance instead, less what
  // chats inside this one have charged already.
  int16_t charge =
      Wrap16(chat_start_elapsed - Wrap16(ThisCall.ChatMinutesCharged - charged_before));
  Drop.MinutesAllowed = Wrap16(Drop.MinutesAllowed - charge);
  ThisCall.ChatMinutesCharged = Wrap16(ThisCall.ChatMinutesCharged + charge);
  StartCallClock();
  MarkActivity();
}

}  // namespace qbr
