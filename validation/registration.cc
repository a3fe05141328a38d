#include "validation/registration.h"

#include <string>

#include "common/state.h"
#include "door/log.h"
#include "platform/platform.h"
#include "terminal/line_input.h"
#include "terminal/output.h"
#include "validation/address_entry.h"
#include "validation/code_key.h"
#include "validation/exit_info.h"
#include "validation/limits.h"
#include "validation/logged_codes.h"
#include "validation/validation_code.h"

namespace qbr {

namespace {
const char kWhite[] = "\x1b[0;1;37m";
const char kRed[] = "\x1b[0;1;31m";
const char kRedBlinking[] = "\x1b[0;1;31;5m";

// Local screen and log alike.
void ReportLocally(const std::string& message) {
  Sys().LocalWrite("\a" + message + "\r\n");
  WriteStampedLogLine(" " + message);
}

// AllowanceLeft from the validated level's line of LIMITS.CTL.
void SetAllowanceFromLimits() {
  if (!Sys().FileExists(kLimitsName)) {
    ReportLocally("LIMITS.CTL not found!");
    return;
  }
  int16_t allowance = 0;
  if (FindLevelAllowance(Config.ValidatedLevel, &allowance)) {
    SetAllowanceLeft(ExitInfo, Wrap16(allowance - AllowanceUsed(ExitInfo)));
  } else {
    ReportLocally("Security Level " + std::to_string(Config.ValidatedLevel) +
                  " Not Found In LIMITS.CTL!");
  }
}

// The keyed code of the caller's name when the door has a key; without one
// no keyed code was ever handed out. Or a code of the old derivation, which
// letters mailed before the key carry, but only where the log shows that the
// door gave that very code to this caller: a code worked out from the name
// and the code shift alone proves nothing.
bool CodeIsValid(const Text255& typed) {
  CodeKey key;
  int rc = ReadCodeKey(&key);
  if (rc != kDosFileNotFound) {
    CheckIo(rc);
    if (KeyedCodeMatches(KeyedCodeLetters(Drop.FullName, key), typed)) return true;
  }
  Text255 stem = LegacyCodeStem(Drop.FullName);
  return LegacyCodeMatches(stem, typed) && LogHandedOutCode(Drop.FullName, stem);
}
}  // namespace

void Register() {
  SetSecurityLevel(ExitInfo, 0);
  if (!ReadExitInfo()) {
    Sys().LocalWrite("\a\x1b[0;1;31;5mEXITINFO.BBS not found!\x1b[0;1;37m\r\n");
    WriteStampedLogLine(" EXITINFO.BBS not found!");
    RemoteWriteLine("Sorry, unable to raise your access right now.");
    RemoteWriteLine("Please notify your SysOp...");
  }
  if (SecurityLevel(ExitInfo) != Config.UnvalidatedLevel) {
    RemoteColour(kRedBlinking);
    RemoteWriteLine("\aYou are already validated!");
    return;
  }
  if (InvalidCodes >= kMaxInvalidCodes) {
    RemoteColour(kRedBlinking);
    RemoteWriteLine("Too many invalid codes. Please try again on your next call.");
    return;
  }
  if (!NameCanHaveCode(Drop.FullName)) {
    RefuseNamelessCaller();
    return;
  }
  RemoteColour(kWhite);
  RemoteWrite("Please enter your validation security code : ");
  RemoteColour(kRed);
  Text255 typed = ReadLine();
  if (CodeIsValid(typed)) {
    RaiseAccess();
    return;
  }
  RemoteWrite("\a");
  RemoteColour(kRedBlinking);
  RemoteWriteLine("Invalid validation security code!");
  WriteStampedLogLine(" Entered invalid code!");
  if (++InvalidCodes == kMaxInvalidCodes)
    WriteStampedLogLine(" Code entry locked after " + std::to_string(kMaxInvalidCodes) +
                        " invalid codes.");
}

void RaiseAccess() {
  WriteStampedLogLine(" User entered correct code.");
  int handle = -1;
  if (!ReadExitInfoForUpdate(&handle)) {
    ReportLocally("EXITINFO.BBS not found!");
    return;
  }
  bool raising = SecurityLevel(ExitInfo) == Config.UnvalidatedLevel;
  if (raising) {
    RemoteWriteLine("Thank you.  Raising your access now...");
    SetSecurityLevel(ExitInfo, Config.ValidatedLevel);
    SetAllowanceFromLimits();
    if (Config.FlagToReset.str() != "NO") ResetUserFlag(Config.FlagToReset, '-');
  } else {
    RemoteWriteLine("Thank you...");
  }
  // Written back in every case, so the host's record is rewritten whole or,
  // when the door ended above, not at all.
  WriteBackExitInfo(handle);
  // Logged only now that the record holds it: a door that ended above (an
  // unreadable LIMITS.CTL, a failed write) logs no raise that never was.
  if (raising)
    WriteStampedLogLine(" User's Security Level Raised From " +
                        std::to_string(Config.UnvalidatedLevel) + " To " +
                        std::to_string(Config.ValidatedLevel));
}

}  // namespace qbr
