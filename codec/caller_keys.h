// The caller's keys in a typed line, made of the bytes his terminal sends.
// A well-formed UTF-8 sequence is one character, taken as its code page 437
// form or its plain letter; an ANSI escape sequence (CSI: ESC [, parameters,
// a final byte; SS3: ESC O and one byte), a cursor or function key, is one
// key that types nothing; DEL, a terminal's Backspace key, is BS; every other
// byte is a code page 437 key as it is, as it always was.
#pragma once

#include <cstdint>

#include "codec/keys.h"
#include "common/state.h"

namespace qbr {

// The key a character that code page 437 cannot hold gives: BEL, which a
// prompt answers with the bell, as it answers any control character.
inline constexpr uint8_t kNoCharacter = 7;

// An ESC that no further byte follows within kEscapeWaitMs (codec/keys.h),
// as on the sysop's console, is the Esc key; an escape sequence that stops
// that long types nothing.

// Takes one byte that came at `now_ms` (a clock that only moves forward):
// the keys it completes go to the end of `in.Keys`.
void TakeCallerByte(CallerInput& in, uint8_t byte, int64_t now_ms);

// Milliseconds from `now_ms` until an unfinished escape sequence is ended
// for want of its next byte (0: overdue); -1 when none waits so. A UTF-8
// lead byte waits for its next byte however long: only that byte tells a
// character from a code page 437 key.
int64_t CallerKeyDueMs(const CallerInput& in, int64_t now_ms);

// Ends an escape sequence whose next byte is overdue: a lone ESC is the Esc
// key, a sequence begun types nothing.
void EndOverdueCallerKey(CallerInput& in, int64_t now_ms);

}  // namespace qbr
