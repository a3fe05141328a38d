// Output to both sides, the single-key wait and the two keystroke steps.
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"

namespace qbr {

// Each character goes to the caller (when a port is in use) and to the local
// screen; before each, the sysop's keyboard is polled once.
void RemoteWrite(const std::string& text);
// RemoteWrite, then a line end on both sides.
void RemoteWriteLine(const std::string& text);

// RemoteWrite of an ANSI sequence, only to a caller who has ANSI.
void RemoteColour(const char* sequence);

// One raw key, the local side first. Returns NUL (0) with no key waiting once
// the carrier is lost, the time is used up or a return is requested, and
// then sets *ended when it is given.
uint8_t WaitKey(bool* ended = nullptr);

// The sysop's keystroke, with the hot keys; `done` is set on Enter.
Text255 LocalKeyStep(bool append, Text255 text, bool& done);
// The caller's keystroke.
Text255 RemoteKeyStep(bool append, Text255 text, bool& done);

// The sysop's time and call keys, shared by the keystroke step and the chat:
// Up, Down (never below 1), Alt-H (lowers DTR when a port is in use), Alt-R.
void AddMinute();
void TakeMinute();
void HangUpCaller();
void RequestReturn();

// A local key waiting, or a caller's byte when a port is in use.
bool InputPending();

// How deep the poll inside the echo may nest; keys left waiting at this depth
// are taken by a later poll.
constexpr int kMaxPollDepth = 32;

}  // namespace qbr
