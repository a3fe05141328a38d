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
// RemoteWrite of a drop file's field: the caller gets its bytes as they are,
// the local screen shows its control characters in caret notation.
void RemoteWriteField(const std::string& text);

// RemoteWrite of an ANSI sequence, only to a caller who has ANSI.
void RemoteColour(const char* sequence);

// The control characters of the editing keys and the echoes.
inline constexpr char kBel = 7;
inline constexpr char kBs = 8;
inline constexpr char kCr = 13;
inline constexpr char kCtrlX = 24;

// The door's colours (bold, on the default background).
inline constexpr char kBlue[] = "\x1b[0;1;34m";
inline constexpr char kYellow[] = "\x1b[0;1;33m";
inline constexpr char kWhite[] = "\x1b[0;1;37m";
inline constexpr char kRed[] = "\x1b[0;1;31m";
inline constexpr char kRedBlinking[] = "\x1b[0;1;31;5m";

// One raw key, the local side first. Returns NUL (0) with no key waiting once
// the carrier is lost, the time is used up or a return is requested, and
// then sets *ended when it is given.
uint8_t WaitKey(bool* ended = nullptr);

// The sysop's keystroke, with the hot keys; `done` is set on Enter.
Text255 LocalKeyStep(bool append, Text255 text, bool& done);
// The caller's keystroke: one key of his (terminal/link.h), which may be a
// code page 437 character from 128 up; a cursor or function key is none.
Text255 RemoteKeyStep(bool append, Text255 text, bool& done);

// The sysop's time and call keys, shared by the keystroke step and the chat:
// Up, Down (never below 1), Alt-H (lowers DTR when a port is in use), Alt-R.
void AddMinute();
void TakeMinute();
void HangUpCaller();
void RequestReturn();

// One character to the local screen, then to the caller, with no poll.
void EchoBoth(char c);
// Erases `n` characters before the cursor on both sides: n backspaces, n
// blanks, n backspaces.
void EraseOnBoth(size_t n);

// A local key waiting, or, when a port is in use, a caller's key or byte
// for a typed line to take.
bool InputPending();

// A keystroke's echo on both sides: the printable character, the blank and
// line end of Enter, or the bell. While it is written only the sysop's hot
// keys are taken from the keyboard; any other key stays waiting for the
// keystroke step that comes next, so keys typed in a burst keep their order.
void EchoKeystroke(char c);
void EchoEnter();

// The sysop's services a hot key starts: they live above the terminal, so the
// door hands them over at start-up. A key whose service is not registered
// does nothing.
struct SysopServices {
  void (*chat)() = nullptr;   // Alt-C
  void (*shell)() = nullptr;  // Alt-J
};
void RegisterSysopServices(const SysopServices& services);

// Runs the sysop's hot key of that scan code; any other does nothing.
void RunHotKey(uint8_t scan);
// The same inside a chat, where only the time and call keys act.
void RunChatHotKey(uint8_t scan);

// Before a byte goes to the caller: while the link holds as much unsent as
// the door lets it, the sysop's hot keys act and the door waits for room,
// until the link takes more or the carrier goes (a hang-up, a signal, or a
// caller who has read nothing for a minute).
void WaitForCallerToRead(uint8_t port);

// Unsent bytes for the caller at which the door waits for him to read.
constexpr size_t kLinkRoom = 16384;

// How deep the poll inside the echo may nest; keys left waiting at this depth
// are taken by a later poll.
constexpr int kMaxPollDepth = 32;

}  // namespace qbr
