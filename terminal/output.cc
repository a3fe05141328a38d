#include "terminal/output.h"

#include "codec/cp437.h"
#include "common/state.h"
#include "platform/platform.h"
#include "terminal/clock.h"
#include "terminal/link.h"

namespace qbr {

namespace {
void EraseLast() {
  for (char c : {kBs, ' ', kBs}) EchoBoth(c);
}

// The services above the terminal, as the door registered them.
SysopServices services;

void StartChat() {
  if (services.chat) services.chat();
}

void StartShell() {
  if (services.shell) services.shell();
}

// The sysop's hot keys: the scan code that follows NUL, and whether the key
// acts inside a chat too.
const struct {
  uint8_t scan;
  void (*action)();
  bool in_chat;
} kHotKeys[] = {
    // Time left
    {72, AddMinute, true},   // Up
    {80, TakeMinute, true},  // Down
    // The call
    {35, HangUpCaller, true},   // Alt-H
    {19, RequestReturn, true},  // Alt-R
    // Sysop services, never inside a chat
    {46, StartChat, false},   // Alt-C
    {36, StartShell, false},  // Alt-J
};

// What a side types: printable ASCII; the caller also the code page's
// letters and marks, which his keys may be, as UTF-8 or as they are. The
// sysop's console gives UTF-8 as its bytes, so his high bytes ring.
bool Typable(char k, bool local) {
  return local ? Code(k) >= 32 && Code(k) <= 126 : TypableCp437(Code(k));
}

// One key of either side into the text being typed: the editing keys, Enter
// and the bell alike; a NUL from the sysop starts a hot key.
Text255 KeyStep(char k, bool local, bool append, Text255 text, bool& done) {
  if (k == kBs) {
    if (!text.empty()) {
      EraseLast();
      text.DropLast();
    }
  } else if (k == kCtrlX) {
    EraseOnBoth(text.size());
    text = Text255();
  } else if (local && k == 0) {
    RunHotKey(Sys().LocalKeyWaiting() ? Sys().LocalReadKey() : 0);
  } else if (Typable(k, local)) {
    EchoKeystroke(k);
    if (append) text.Append(k);
  } else if (k == kCr) {
    EchoEnter();
    done = true;
  } else {
    EchoKeystroke(kBel);
  }
  return text;
}

// Sets a counter for a scope and puts it back at its end, also when the door
// ends inside it (a test's fake exit unwinds through here).
struct ScopedCount {
  ScopedCount(int& counter, int value) : counter_(counter), saved_(counter) { counter = value; }
  ~ScopedCount() { counter_ = saved_; }
  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;

 private:
  int& counter_;
  int saved_;
};

// One character to the caller; to the local screen as `shown`.
void WriteChar(char c, const std::string& shown) {
  // Poll first, unless the echo has nested as deep as it may. Inside a
  // keystroke's echo only a hot key is taken.
  if (ThisCall.PollDepth < kMaxPollDepth &&
      (ThisCall.EchoDepth == 0 || (Sys().LocalKeyWaiting() && Sys().LocalPeekKey() == 0))) {
    ScopedCount level(ThisCall.PollDepth, ThisCall.PollDepth + 1);
    bool scratch_done = false;
    LocalKeyStep(false, Text255(), scratch_done);
  }
  if (PortInUse()) FossilSend(CallerPort(), Code(c));
  Sys().LocalWrite(shown);
}
}  // namespace

void EchoBoth(char c) {
  Sys().LocalWrite(std::string(1, c));
  if (PortInUse()) FossilSend(CallerPort(), Code(c));
}

void EraseOnBoth(size_t n) {
  for (char c : {kBs, ' ', kBs})
    for (size_t i = 0; i < n; ++i) EchoBoth(c);
}

void EchoKeystroke(char c) {
  ScopedCount echo(ThisCall.EchoDepth, ThisCall.EchoDepth + 1);
  RemoteWrite(std::string(1, c));
}

void EchoEnter() {
  ScopedCount echo(ThisCall.EchoDepth, ThisCall.EchoDepth + 1);
  RemoteWriteLine(" ");
}

void RegisterSysopServices(const SysopServices& registered) {
  services = registered;
}

void RunHotKey(uint8_t scan) {
  // What the hot key starts (a chat's or a shell's own output) is no echo.
  ScopedCount fresh(ThisCall.EchoDepth, 0);
  for (const auto& hot : kHotKeys)
    if (hot.scan == scan) hot.action();
}

void RunChatHotKey(uint8_t scan) {
  for (const auto& hot : kHotKeys)
    if (hot.scan == scan && hot.in_chat) hot.action();
}

void WaitForCallerToRead(uint8_t port) {
  while (Sys().LinkBacklog(port) >= kLinkRoom && CarrierPresent(port)) {
    uint8_t scan;
    if (Sys().LocalTakeSpecialKey(&scan))
      RunHotKey(scan);
    else
      Sys().WaitForLinkRoom(port);
  }
}

void RemoteWrite(const std::string& text) {
  for (char c : text) WriteChar(c, std::string(1, c));
}

void RemoteWriteField(const std::string& text) {
  for (char c : text) WriteChar(c, CaretNotation(std::string_view(&c, 1)));
}

void RemoteWriteLine(const std::string& text) {
  RemoteWrite(text);
  Sys().LocalWrite("\r\n");
  if (PortInUse()) {
    FossilSend(CallerPort(), 13);
    FossilSend(CallerPort(), 10);
  }
}

bool InputPending() {
  return Sys().LocalKeyWaiting() || (PortInUse() && CallerKeyPending(CallerPort()));
}

uint8_t WaitKey(bool* ended) {
  if (ended) *ended = false;
  for (;;) {
    if (Sys().LocalKeyWaiting()) return Sys().LocalReadKey();
    if (PortInUse() && CallerByteReady(CallerPort())) return ReceiveCallerByte(CallerPort());
    if (!CarrierPresent(Drop.PortNumber) || ElapsedMinutes() >= Drop.MinutesAllowed ||
        ReturnRequested) {
      if (ended) *ended = true;
      return 0;
    }
    // Until a key, a byte, a signal or the minute that uses up the time.
    Sys().WaitForInput(MinutesUntilElapsed(Drop.MinutesAllowed));
  }
}

Text255 LocalKeyStep(bool append, Text255 text, bool& done) {
  if (!Sys().LocalKeyWaiting()) return text;
  return KeyStep(static_cast<char>(Sys().LocalReadKey()), /*local=*/true, append, text, done);
}

Text255 RemoteKeyStep(bool append, Text255 text, bool& done) {
  if (!PortInUse() || !CallerKeyReady(CallerPort())) return text;
  return KeyStep(static_cast<char>(ReceiveCallerKey(CallerPort())), /*local=*/false, append, text,
                 done);
}

void AddMinute() {
  Drop.MinutesAllowed = Wrap16(Drop.MinutesAllowed + 1);
  ShowTimeLeft();
}

void TakeMinute() {
  if (Drop.MinutesAllowed > 1) --Drop.MinutesAllowed;
  ShowTimeLeft();
}

void HangUpCaller() {
  if (PortInUse()) FossilSetDtr(CallerPort(), 0);
}

void RequestReturn() {
  ReturnRequested = true;
}

void RemoteColour(const char* sequence) {
  if (Drop.AnsiEnabled) RemoteWrite(sequence);
}

}  // namespace qbr
