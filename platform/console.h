// The local console: its terminal's mode, the signals that end or wake the
// door, the screen's output kept until the screen takes it, and the keyboard.
// The state the signal handlers share is the process's, so it lives here
// once rather than in any platform object.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "codec/keys.h"

namespace qbr {

class PollSet;

// --- Terminal mode and signals ---------------------------------------------
// Makes the wake-up pipe, opens the screen, puts the console's terminal in
// raw mode (Ctrl-C a character, not a signal, when `caller_on_console`) and
// installs the handlers of SIGINT, SIGHUP, SIGTERM and the fatal signals.
void PrepareConsoleSignals(bool caller_on_console);
// Raw mode again, after a program had the terminal.
void EnterRawMode();
// The terminal's mode as the door found it.
void RestoreConsoleMode();
// The console as it was, on the way out from anywhere: a program still
// running is hung up and the terminal taken back from it first.
void RestoreConsoleAtEnd();
// The console's terminal is the caller's (the stdio link): no local screen,
// and his Ctrl-C is a character.
void GiveConsoleToCaller();
bool NoLocalScreen();

// SIGHUP or SIGTERM arrived; SIGTERM alone.
bool HangupSignalled();
bool TerminateSignalled();
// Readable once a hang-up signal has come; -1 before the console is prepared.
int WakeFd();
void DrainWakeFd();

// The process group of the program the sysop's shell key runs, 0 when none,
// for the handlers to hang up.
void SetProgramGroup(pid_t group);

// --- Local screen -----------------------------------------------------------
// Adds bytes to the output kept for the screen, writing a batch once it has
// gathered; past what is kept the oldest goes.
void BufferScreen(const char* data, size_t size);
// Writes what the screen takes now, without waiting.
void FlushScreen();
// Waits at most `ms`, and not past a hang-up signal, for the screen to take
// what is kept for it.
void DrainScreen(int ms);
// Adds the screen to a wait while output is kept for it: its slot, or -1.
int AddScreenPoll(PollSet& set);
// Writes what the screen takes once the wait found it ready.
void TakeScreenPoll(const PollSet& set, int slot);

// --- Local keyboard ---------------------------------------------------------
// PC keys decoded from what a terminal sends; a special key is a NUL then its
// scan code.
class Keyboard {
 public:
  explicit Keyboard(int fd) : fd_(fd) {}

  // Whether there is a keyboard to wait on: not ended, nor the caller's.
  bool Open() const { return !ended_; }
  int Fd() const { return ended_ ? -1 : fd_; }

  // Takes in what has been typed, without waiting, and ends a lone ESC once
  // its time is up.
  void Pump();
  // One read of a keyboard a wait found ready. True when a full chunk came,
  // so more may be waiting.
  bool Read();
  // The longest a wait may block before a lone ESC must be ended; -1: none.
  int64_t SequenceWaitMs() const;
  // Ends a lone ESC whose time is up.
  void ExpireSequence();
  // The keyboard is the caller's from now on: no key is the sysop's.
  void GiveAway();

  std::deque<uint8_t>& keys() { return keys_; }

 private:
  void End();

  int fd_;
  bool ended_ = false;
  KeyDecoder decoder_;
  std::deque<uint8_t> keys_;
};

}  // namespace qbr
