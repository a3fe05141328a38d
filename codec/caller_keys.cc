#include "codec/caller_keys.h"

#include <string>

#include "codec/cp437.h"
#include "common/types.h"

namespace qbr {

namespace {
constexpr char kEsc = 27;
constexpr uint8_t kDel = 127;
constexpr char kBackspace = 8;
// Longer than any key's sequence: a longer one is ended, and what follows
// it is typed.
constexpr size_t kMaxEscapeSequence = 16;

bool EscapeBegun(const CallerInput& in) {
  return !in.Unfinished.empty() && in.Unfinished[0] == kEsc;
}

// The unfinished key gives nothing.
void Swallow(CallerInput& in) {
  in.Unfinished.clear();
}

// A byte with nothing unfinished before it.
void TakeFresh(CallerInput& in, uint8_t b, int64_t now_ms) {
  if (b == kEsc || Utf8Length(b) > 0) {
    in.Unfinished.assign(1, static_cast<char>(b));
    in.UnfinishedMs = now_ms;
  } else {
    in.Keys.push_back(b == kDel ? kBackspace : static_cast<char>(b));
  }
}

// A byte after ESC and what followed it; false when it cannot go on with
// the sequence, which has then ended without it.
bool GoOnWithEscape(CallerInput& in, uint8_t b) {
  const std::string& so_far = in.Unfinished;
  if (so_far.size() == 1) {
    if (b == '[' || b == 'O') {
      in.Unfinished.push_back(static_cast<char>(b));
      return true;
    }
    // A lone ESC: the Esc key, and the byte is a key of its own.
    in.Keys.push_back(kEsc);
    Swallow(in);
    return false;
  }
  bool printable = b >= 0x20 && b <= 0x7E;
  if (so_far == "\x1bO" || !printable) {
    // SS3 takes one byte; a control or an 8-bit byte ends any sequence,
    // which types nothing, and counts on its own.
    Swallow(in);
    return printable;
  }
  // CSI: parameters and intermediates, 0x20 to 0x3F, then a final byte (ESC
  // [ [ and a letter is the Linux console's F1 to F5).
  if ((b >= 0x20 && b <= 0x3F) || (so_far == "\x1b[" && b == '[')) {
    in.Unfinished.push_back(static_cast<char>(b));
    if (in.Unfinished.size() >= kMaxEscapeSequence) Swallow(in);
    return true;
  }
  Swallow(in);
  return true;
}

// A byte after a UTF-8 lead byte and what followed it; false when it cannot
// go on with the sequence, whose bytes are then code page 437 keys.
bool GoOnWithUtf8(CallerInput& in, uint8_t b) {
  if (!Utf8GoesOn(in.Unfinished, b)) {
    in.Keys += in.Unfinished;
    Swallow(in);
    return false;
  }
  in.Unfinished.push_back(static_cast<char>(b));
  if (in.Unfinished.size() < static_cast<size_t>(Utf8Length(Code(in.Unfinished[0])))) return true;
  int c = Cp437Of(Utf8CodePoint(in.Unfinished));
  in.Keys.push_back(c < 0 ? static_cast<char>(kNoCharacter) : static_cast<char>(c));
  Swallow(in);
  return true;
}
}  // namespace

void TakeCallerByte(CallerInput& in, uint8_t byte, int64_t now_ms) {
  bool taken = false;
  if (EscapeBegun(in)) {
    in.UnfinishedMs = now_ms;
    taken = GoOnWithEscape(in, byte);
  } else if (!in.Unfinished.empty()) {
    taken = GoOnWithUtf8(in, byte);
  }
  if (!taken) TakeFresh(in, byte, now_ms);
}

int64_t CallerKeyDueMs(const CallerInput& in, int64_t now_ms) {
  if (!EscapeBegun(in)) return -1;
  int64_t left = in.UnfinishedMs + kEscapeWaitMs - now_ms;
  return left > 0 ? left : 0;
}

void EndOverdueCallerKey(CallerInput& in, int64_t now_ms) {
  if (CallerKeyDueMs(in, now_ms) != 0) return;
  if (in.Unfinished.size() == 1) in.Keys.push_back(kEsc);
  Swallow(in);
}

}  // namespace qbr
