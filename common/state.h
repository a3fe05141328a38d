// The door's global records, living for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/types.h"

namespace qbr {

// The caller's account as his drop file names it, each text whole as its
// line holds it: what his validation code is made from, so that the code
// of one account's letter is no other account's. BBSes keep user numbers and
// aliases unique, not real names.
struct AccountName {
  // The code covers the user number and the alias besides the name: every
  // DOOR32.SYS, and a DORINFO file that the run script gives the user
  // number (QBR_USER_NUMBER, with QBR_ALIAS).
  bool Numbered = false;
  std::string UserNumber;  // DOOR32.SYS line 5, or QBR_USER_NUMBER
  std::string Alias;       // DOOR32.SYS line 7, or QBR_ALIAS
  // DOOR32.SYS line 6; in a DORINFO file, lines 7 and 8 joined by a blank.
  std::string RealName;
};

struct DropInfo {
  ShortString<20> SysopFirstName;
  ShortString<20> CallerFirstName;
  ShortString<20> CallerLastName;
  ShortString<40> CallerCity;
  int16_t PortNumber = 0;  // 0 local, 1 to 4 for COM1 to COM4
  bool AnsiEnabled = false;
  int16_t MinutesAllowed = 0;
  // The name the older codes were made from: the drop file's bytes, A to Z
  // proper-cased.
  ShortString<35> FullName;
  // The caller's name whole, first and last as his drop file's lines hold
  // them (FullName is cut at 35, and the first name at 20), a name in UTF-8
  // read as its code page 437 characters: the name his letter goes to.
  // Proper-cased at start-up.
  std::string WholeName;
  AccountName Account;
  // The caller's level as the drop file gives it: his level when the BBS
  // writes no EXITINFO.BBS.
  int16_t SecurityLevel = 0;
  // The caller's account on the BBS: DOOR32.SYS gives these, a DORINFO
  // file only through QBR_USER_NUMBER and QBR_ALIAS; empty where nothing
  // does. A caller with a user number is told apart from every other
  // account in the log, whatever his name.
  ShortString<40> Alias;
  ShortString<10> UserNumber;
  // DOOR32.SYS only.
  ShortString<10> NodeNumber;
  // DOOR32.SYS carries no city: the address entry asks the caller for it.
  bool AskCity = false;
};

struct DoorConfig {
  int16_t UnvalidatedLevel = 0;
  int16_t ValidatedLevel = 0;
  int16_t CodeShift = 0;
  int16_t InactivityLimit = 0;
  ShortString<2> FlagToReset;
  std::array<Text255, 4> ReturnAddress;  // QBR.CFG lines 6 to 9
};

constexpr size_t kExitInfoSize = 453;

// The first record of EXITINFO.BBS, byte for byte; validation/exit_info.h
// reads and writes its fields.
struct ExitInfoRecord {
  std::array<uint8_t, kExitInfoSize> bytes{};
};

// The call clock and the activity clock.
struct CallClocks {
  int16_t CallStartMinute = 0;
  ShortString<50> CallStartDate;
  int16_t LastActivityMinute = 0;
  ShortString<50> LastActivityDate;
};

// Where this node's own files are, as the door names them when it opens
// them: bare names in the current directory, unless the command line named
// the drop file or its directory (EXITINFO.BBS is then beside the drop file).
struct NodeFiles {
  std::string DropFileName = "DORINFO1.DEF";
  // The drop file the door read, spelt as on disk (dorinfo1.def).
  std::string DropFileOpened;
  // The drop file is a DOOR32.SYS rather than a DORINFO file.
  bool Door32 = false;
  std::string ExitInfoName = "EXITINFO.BBS";
  // Named on the command line: a drop file that cannot be read there counts
  // as missing.
  bool Named = false;
};

// The caller's bytes as the door takes them: a NUL or LF right after his CR
// is the rest of his Enter (CR NUL, CR LF), however the two arrive. A typed
// line makes keys of them (codec/caller_keys.h): a UTF-8 character or a
// terminal's escape sequence is several bytes, which need not come in one
// read.
struct CallerInput {
  int Held = -1;             // a byte taken from the link, not yet given out
  bool AfterCr = false;      // the last byte taken from the link was a CR
  std::string Unfinished;    // the bytes of a key not yet whole, as they came
  int64_t UnfinishedMs = 0;  // when the last of them came (MonotonicMs)
  std::string Keys;          // keys made whole, not yet taken
};

// Everything the door keeps about the call in progress, in one place: the
// records that the code acting on the call is handed, and the few counters
// and the handle the layers above keep for the length of the call.
struct CallState {
  NodeFiles Node;
  DropInfo Drop;
  CallerInput CallerBytes;
  DoorConfig Config;
  ExitInfoRecord ExitInfo;
  CallClocks Clocks;
  bool ReturnRequested = false;
  bool AddressEntered = false;
  // Wrong validation codes typed at menu R in this call.
  int InvalidCodes = 0;
  // The caller has been raised in this call: no second raise, whatever the
  // records say.
  bool Raised = false;
  // What QBR.LOG says of his account's raise on an earlier call, read once,
  // at the call's first E or R: a raise the BBS applies only later (or one
  // it never reads back) is not asked for again.
  enum class EarlierRaise { kUnread, kNone, kLogged };
  EarlierRaise RaisedBefore = EarlierRaise::kUnread;
  // The terminal's nesting: polls of the keyboard inside a write, and
  // keystroke echoes being written one inside another.
  int PollDepth = 0;
  int EchoDepth = 0;
  // The caller's terminal takes UTF-8 (QBR_CHARSET): every byte from 128 up
  // the door sends him goes as its code page 437 character in UTF-8.
  bool CallerUtf8 = false;
  // The minutes taken off MinutesAllowed by every chat's closing so far.
  int16_t ChatMinutesCharged = 0;
  // QBR.LOG while it is open, else -1.
  int LogHandle = -1;
};

// The call of this run. door/ hands it on to what acts on the call (the
// validation takes its records as parameters); below door/, only the log,
// the terminal and the sysop's services reach it by this name, for their
// own fields (the log's handle, the nesting counters), for the reason below.
extern CallState ThisCall;

// ThisCall's records by their own names, for the terminal and the sysop's
// services alone: what they do is reached from the sysop's hot keys, whose
// registered callbacks (chat, shell) are handed no CallState, between any
// two characters the door writes. Code that holds a CallState reads the
// records through it.
extern DropInfo& Drop;
extern CallerInput& CallerBytes;
extern DoorConfig& Config;
extern CallClocks& Clocks;
extern bool& ReturnRequested;

// Puts all of ThisCall back to its start-of-run value. The platform's own
// state has ResetPlatformState (platform/platform.h); each unit test's
// platform calls both (platform/testing/test_platform.h).
void ResetDoorState();

// A caller on a serial port (not local use), and that port as the link
// operations take it.
inline bool PortInUse() {
  return Drop.PortNumber > 0;
}
inline uint8_t CallerPort() {
  return static_cast<uint8_t>(Drop.PortNumber);
}

}  // namespace qbr
