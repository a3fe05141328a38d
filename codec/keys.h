// Turns the bytes a terminal sends for its keys into the keys a PC keyboard
// gives: plain characters as they are, special keys as NUL then the scan code.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace qbr {

// An ESC that no further byte follows within this time is the Esc key.
constexpr int64_t kEscapeWaitMs = 50;

struct KeyDecoder {
  std::string pending;       // an unfinished sequence; begins with ESC when not empty
  bool overlong = false;     // the pending sequence outgrew any known one
  int64_t last_byte_ms = 0;  // when the pending sequence got its last byte
};

// Decodes `bytes` that arrived at `now_ms` (a monotonic clock), appending the
// keys they complete to `keys`.
void DecodeKeyBytes(KeyDecoder& decoder, const std::string& bytes, int64_t now_ms,
                    std::deque<uint8_t>& keys);

// Ends a pending sequence whose next byte is overdue at `now_ms`: a lone ESC
// gives the Esc key, ESC O is Alt-O, anything else is swallowed.
void ExpireKeySequence(KeyDecoder& decoder, int64_t now_ms, std::deque<uint8_t>& keys);

// Ends a pending sequence at once, as above: no further byte will come.
void EndKeySequence(KeyDecoder& decoder, std::deque<uint8_t>& keys);

// Takes the first special key (NUL and its scan code) from `keys`, leaving
// the others in their order; false when there is none.
bool TakeSpecialKey(std::deque<uint8_t>& keys, uint8_t* scan);

// Milliseconds from `now_ms` until the pending sequence expires (0 when it is
// overdue); -1 when nothing is pending.
int64_t KeySequenceWaitMs(const KeyDecoder& decoder, int64_t now_ms);

}  // namespace qbr
