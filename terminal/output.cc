#include "terminal/output.h"

#include "common/state.h"
#include "platform/platform.h"
#include "sysop/chat.h"
#include "sysop/shell.h"
#include "terminal/clock.h"
#include "terminal/link.h"

namespace qbr {

namespace {
constexpr char kBel = 7;
constexpr char kBs = 8;
constexpr char kCtrlX = 24;
constexpr char kCr = 13;

int poll_depth = 0;

// One character to the local screen, then to the caller.
void EchoBoth(char c) {
  Sys().LocalWrite(std::string(1, c));
  if (PortInUse()) FossilSend(CallerPort(), Code(c));
}

void EraseLast() {
  for (char c : {kBs, ' ', kBs}) EchoBoth(c);
}

void EraseLine(size_t n) {
  for (char c : {kBs, ' ', kBs})
    for (size_t i = 0; i < n; ++i) EchoBoth(c);
}

// The sysop's hot keys: the scan code that follows NUL.
const struct {
  uint8_t scan;
  void (*action)();
} kHotKeys[] = {
    // Time left
    {72, AddMinute},   // Up
    {80, TakeMinute},  // Down
    // The call
    {35, HangUpCaller},   // Alt-H
    {19, RequestReturn},  // Alt-R
    // Sysop services
    {46, SysopChat},   // Alt-C
    {36, ShellToDos},  // Alt-J
};

// The printable-key and Enter rows shared by both steps.
void TakePrintable(bool append, Text255& text, char c) {
  RemoteWrite(std::string(1, c));
  if (append) text.Append(c);
}

// Holds one level of the poll inside the echo; the level is given back even
// when the door ends inside it (a test's fake exit unwinds through here).
struct PollLevel {
  PollLevel() { ++poll_depth; }
  ~PollLevel() { --poll_depth; }
  PollLevel(const PollLevel&) = delete;
  PollLevel& operator=(const PollLevel&) = delete;
};

void WriteChar(char c) {
  // Poll first, unless the echo has nested as deep as it may.
  if (poll_depth < kMaxPollDepth) {
    PollLevel level;
    bool scratch_done = false;
    LocalKeyStep(false, Text255(), scratch_done);
  }
  if (PortInUse()) FossilSend(CallerPort(), Code(c));
  Sys().LocalWrite(std::string(1, c));
}
}  // namespace

void RemoteWrite(const std::string& text) {
  for (char c : text) WriteChar(c);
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
  return Sys().LocalKeyWaiting() || (PortInUse() && FossilCharReady(CallerPort()));
}

uint8_t WaitKey(bool* ended) {
  if (ended) *ended = false;
  for (;;) {
    if (Sys().LocalKeyWaiting()) return Sys().LocalReadKey();
    if (PortInUse() && FossilCharReady(CallerPort())) return FossilReceive(CallerPort());
    if (!CarrierPresent(Drop.PortNumber) || ElapsedMinutes() >= Drop.MinutesAllowed ||
        ReturnRequested) {
      if (ended) *ended = true;
      return 0;
    }
    Sys().WaitForInput(250);
  }
}

Text255 LocalKeyStep(bool append, Text255 text, bool& done) {
  if (!Sys().LocalKeyWaiting()) return text;
  char k = static_cast<char>(Sys().LocalReadKey());
  if (k == kBs) {
    if (!text.empty()) {
      EraseLast();
      text.DropLast();
    }
  } else if (k == kCtrlX) {
    EraseLine(text.size());
    text = Text255();
  } else if (k == 0) {
    uint8_t scan = Sys().LocalKeyWaiting() ? Sys().LocalReadKey() : 0;
    for (const auto& hot : kHotKeys)
      if (hot.scan == scan) hot.action();
  } else if (Code(k) >= 32 && Code(k) <= 126) {
    TakePrintable(append, text, k);
  } else if (k == kCr) {
    RemoteWriteLine(" ");
    done = true;
  } else {
    RemoteWrite(std::string(1, kBel));
  }
  return text;
}

Text255 RemoteKeyStep(bool append, Text255 text, bool& done) {
  if (!PortInUse() || !FossilCharReady(CallerPort())) return text;
  char c = static_cast<char>(FossilReceive(CallerPort()));
  if (c == kBs) {
    if (!text.empty()) {
      EraseLast();
      text.DropLast();
    }
  } else if (c == kCtrlX) {
    EraseLine(text.size());
    text = Text255();
  } else if (Code(c) >= 32 && Code(c) <= 126) {
    TakePrintable(append, text, c);
  } else if (c == kCr) {
    RemoteWriteLine(" ");
    done = true;
  } else {
    RemoteWrite(std::string(1, kBel));
  }
  return text;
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
