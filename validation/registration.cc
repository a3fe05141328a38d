#include "validation/registration.h"

#include <optional>
#include <string>
#include <vector>

#include "common/state.h"
#include "log/log.h"
#include "platform/platform.h"
#include "terminal/line_input.h"
#include "terminal/output.h"
#include "validation/address_entry.h"
#include "validation/code_key.h"
#include "validation/exit_info.h"
#include "validation/limits.h"
#include "validation/logged_codes.h"
#include "validation/raise_command.h"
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

// The validated level's allowance from LIMITS.CTL; a file or line that is
// not there is reported when `report`.
std::optional<int16_t> LevelAllowance(bool report) {
  if (!Sys().FileExists(kLimitsName)) {
    if (report) ReportLocally("LIMITS.CTL not found!");
    return std::nullopt;
  }
  int16_t allowance = 0;
  if (FindLevelAllowance(Config.ValidatedLevel, &allowance)) return allowance;
  if (report)
    ReportLocally("Security Level " + std::to_string(Config.ValidatedLevel) +
                  " Not Found In LIMITS.CTL!");
  return std::nullopt;
}

// A correct code that nothing could act on: the caller is told so.
void CannotRaise() {
  RemoteWriteLine("Sorry, unable to raise your access right now.");
  RemoteWriteLine("Please notify your SysOp...");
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
  // Without the BBS's record, the caller is at the level his drop file gives.
  if (!ReadExitInfo()) SetSecurityLevel(ExitInfo, Drop.SecurityLevel);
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
  std::vector<std::string> command = RaiseCommand();
  int handle = -1;
  bool record = ReadExitInfoForUpdate(&handle);
  if (!record && command.empty()) {
    ReportLocally("EXITINFO.BBS not found!");
    CannotRaise();
    return;
  }
  if (record && SecurityLevel(ExitInfo) != Config.UnvalidatedLevel) {
    RemoteWriteLine("Thank you...");
    WriteBackExitInfo(handle);
    return;
  }
  std::optional<int16_t> allowance = LevelAllowance(/*report=*/record);
  if (record) {
    SetSecurityLevel(ExitInfo, Config.ValidatedLevel);
    if (allowance) SetAllowanceLeft(ExitInfo, Wrap16(*allowance - AllowanceUsed(ExitInfo)));
    if (Config.FlagToReset.str() != "NO") ResetUserFlag(Config.FlagToReset, '-');
    WriteBackExitInfo(handle);
  }
  // The BBS's own program raises him where no record is read back; only
  // once it has, is the raise told and logged.
  if (!command.empty() && !RunRaiseCommand(command, allowance)) {
    CannotRaise();
    return;
  }
  RemoteWriteLine("Thank you.  Raising your access now...");
  WriteStampedLogLine(" User's Security Level Raised From " +
                      std::to_string(Config.UnvalidatedLevel) + " To " +
                      std::to_string(Config.ValidatedLevel));
}

}  // namespace qbr
