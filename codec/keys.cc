#include "codec/keys.h"

namespace qbr {

namespace {
constexpr uint8_t kEsc = 27;
constexpr uint8_t kDel = 127;
constexpr uint8_t kBackspace = 8;
// Longer than any sequence in the table; a longer one is counted, not kept.
constexpr size_t kMaxSequence = 16;

// Terminal sequences (after the ESC) and the scan codes of their PC keys.
const struct {
  const char* sequence;
  uint8_t scan;
} kSequences[] = {
    // Cursor keys, in normal and in application mode
    {"[A", 72},
    {"OA", 72},
    {"[B", 80},
    {"OB", 80},
    {"[D", 75},
    {"OD", 75},
    {"[C", 77},
    {"OC", 77},
    // Home and End as xterm, application mode, VT220 and rxvt send them
    {"[H", 71},
    {"OH", 71},
    {"[1~", 71},
    {"[7~", 71},
    {"[F", 79},
    {"OF", 79},
    {"[4~", 79},
    {"[8~", 79},
    // The editing keys
    {"[5~", 73},
    {"[6~", 81},
    {"[2~", 82},
    {"[3~", 83},
    // F1 to F4 as xterm, VT220 and the Linux console send them
    {"OP", 59},
    {"OQ", 60},
    {"OR", 61},
    {"OS", 62},
    {"[11~", 59},
    {"[12~", 60},
    {"[13~", 61},
    {"[14~", 62},
    {"[[A", 59},
    {"[[B", 60},
    {"[[C", 61},
    {"[[D", 62},
    {"[[E", 63},
    // F5 to F10
    {"[15~", 63},
    {"[17~", 64},
    {"[18~", 65},
    {"[19~", 66},
    {"[20~", 67},
    {"[21~", 68},
};

// Alt with a letter: the scan code of the letter's key.
const struct {
  char letter;
  uint8_t scan;
} kAltLetters[] = {
    // Top row
    {'Q', 16},
    {'W', 17},
    {'E', 18},
    {'R', 19},
    {'T', 20},
    {'Y', 21},
    {'U', 22},
    {'I', 23},
    {'O', 24},
    {'P', 25},
    // Home row
    {'A', 30},
    {'S', 31},
    {'D', 32},
    {'F', 33},
    {'G', 34},
    {'H', 35},
    {'J', 36},
    {'K', 37},
    {'L', 38},
    // Bottom row
    {'Z', 44},
    {'X', 45},
    {'C', 46},
    {'V', 47},
    {'B', 48},
    {'N', 49},
    {'M', 50},
};

void PushSpecial(std::deque<uint8_t>& keys, uint8_t scan) {
  keys.push_back(0);
  keys.push_back(scan);
}

// 0 when the byte is no letter.
uint8_t AltScan(uint8_t b) {
  if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
  for (const auto& row : kAltLetters)
    if (static_cast<uint8_t>(row.letter) == b) return row.scan;
  return 0;
}

// A complete sequence: its key when the table knows it, else nothing.
void TakeSequence(const std::string& after_esc, std::deque<uint8_t>& keys) {
  for (const auto& row : kSequences) {
    if (after_esc == row.sequence) {
      PushSpecial(keys, row.scan);
      return;
    }
  }
}

void Clear(KeyDecoder& d) {
  d.pending.clear();
  d.overlong = false;
}

void FeedByte(KeyDecoder& d, uint8_t b, int64_t now_ms, std::deque<uint8_t>& keys) {
  if (d.pending.empty()) {
    if (b == kEsc) {
      d.pending.assign(1, static_cast<char>(kEsc));
      d.last_byte_ms = now_ms;
    } else {
      // A terminal's Backspace key sends DEL; the PC key gives BS.
      keys.push_back(b == kDel ? kBackspace : b);
    }
    return;
  }
  d.last_byte_ms = now_ms;
  if (b == kEsc) {
    // A new ESC ends what was pending as if its time had run out.
    EndKeySequence(d, keys);
    d.pending.assign(1, static_cast<char>(kEsc));
    return;
  }
  const std::string& p = d.pending;
  if (p.size() == 1) {
    if (b == '[' || b == 'O') {
      d.pending.push_back(static_cast<char>(b));
      return;
    }
    uint8_t scan = AltScan(b);
    Clear(d);
    if (scan != 0) PushSpecial(keys, scan);
    return;
  }
  if (p == "\x1bO") {
    // SS3 takes exactly one more byte.
    std::string seq = "O";
    seq.push_back(static_cast<char>(b));
    Clear(d);
    TakeSequence(seq, keys);
    return;
  }
  // A control sequence: ESC [ parameters final, or ESC [ [ letter.
  bool console_fkey = p.size() >= 3 && p[2] == '[';
  if (p == "\x1b[" && b == '[') {
    d.pending.push_back('[');
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    std::string seq = p.substr(1);
    seq.push_back(static_cast<char>(b));
    bool known = !d.overlong;
    Clear(d);
    if (known) TakeSequence(seq, keys);
    return;
  }
  if (b >= 0x20 && b <= 0x3F && !console_fkey) {
    if (p.size() < kMaxSequence)
      d.pending.push_back(static_cast<char>(b));
    else
      d.overlong = true;
    return;
  }
  // A byte that cannot go on with the sequence: the sequence is dropped and
  // the byte counts on its own.
  Clear(d);
  FeedByte(d, b, now_ms, keys);
}
}  // namespace

void DecodeKeyBytes(KeyDecoder& decoder, const std::string& bytes, int64_t now_ms,
                    std::deque<uint8_t>& keys) {
  for (char c : bytes) FeedByte(decoder, static_cast<uint8_t>(c), now_ms, keys);
}

void EndKeySequence(KeyDecoder& decoder, std::deque<uint8_t>& keys) {
  if (decoder.pending == "\x1b")
    keys.push_back(kEsc);
  else if (decoder.pending == "\x1bO")
    PushSpecial(keys, AltScan('O'));
  Clear(decoder);
}

void ExpireKeySequence(KeyDecoder& decoder, int64_t now_ms, std::deque<uint8_t>& keys) {
  if (KeySequenceWaitMs(decoder, now_ms) == 0) EndKeySequence(decoder, keys);
}

int64_t KeySequenceWaitMs(const KeyDecoder& decoder, int64_t now_ms) {
  if (decoder.pending.empty()) return -1;
  int64_t left = decoder.last_byte_ms + kEscapeWaitMs - now_ms;
  return left > 0 ? left : 0;
}

bool TakeSpecialKey(std::deque<uint8_t>& keys, uint8_t* scan) {
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    *scan = keys[i + 1];
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i),
               keys.begin() + static_cast<std::ptrdiff_t>(i + 2));
    return true;
  }
  return false;
}

}  // namespace qbr
