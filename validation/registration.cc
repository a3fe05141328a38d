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
// Local screen and log alike.
void ReportLocally(const std::string& message) {
  Sys().LocalWrite("\a" + message + "\r\n");
  WriteStampedLogLine(" " + message);
}

// The validated level's allowance from LIMITS.CTL; a file or line that is
// not there is reported when `report`.
std::optional<int16_t> LevelAllowance(const DoorConfig& config, bool report) {
  if (!Sys().FileExists(kLimitsName)) {
    if (report) ReportLocally("LIMITS.CTL not found!");
    return std::nullopt;
  }
  int16_t allowance = 0;
  if (FindLevelAllowance(config.ValidatedLevel, &allowance)) return allowance;
  if (report)
    ReportLocally("Security Level " + std::to_string(config.ValidatedLevel) +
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
bool CodeIsValid(const DropInfo& drop, const Text255& typed) {
  CodeKey key;
  int rc = ReadCodeKey(&key);
  if (rc != kDosFileNotFound) {
    CheckIo(rc);
    if (KeyedCodeMatches(KeyedCodeLetters(drop.FullName, key), typed)) return true;
  }
  Text255 stem = LegacyCodeStem(drop.FullName);
  return LegacyCodeMatches(stem, typed) && LogHandedOutCode(drop.FullName, stem);
}
}  // namespace

void Register(CallState& call) {
  if (!CallerIsUnvalidated(call)) return;
  if (call.InvalidCodes >= kMaxInvalidCodes) {
    RemoteColour(kRedBlinking);
    RemoteWriteLine("Too many invalid codes. Please try again on your next call.");
    return;
  }
  if (!NameCanHaveCode(call.Drop.FullName)) {
    RefuseNamelessCaller();
    return;
  }
  RemoteColour(kWhite);
  RemoteWrite("Please enter your validation security code : ");
  RemoteColour(kRed);
  Text255 typed = ReadLine();
  if (CodeIsValid(call.Drop, typed)) {
    RaiseAccess(call);
    return;
  }
  RemoteWrite("\a");
  RemoteColour(kRedBlinking);
  RemoteWriteLine("Invalid validation security code!");
  WriteStampedLogLine(" Entered invalid code!");
  if (++call.InvalidCodes == kMaxInvalidCodes)
    WriteStampedLogLine(" Code entry locked after " + std::to_string(kMaxInvalidCodes) +
                        " invalid codes.");
}

void RaiseAccess(CallState& call) {
  WriteStampedLogLine(" User entered correct code.");
  std::vector<std::string> command = RaiseCommand();
  int handle = -1;
  bool record = ReadExitInfoForUpdate(call.Node, call.ExitInfo, &handle);
  if (!record && command.empty()) {
    ReportLocally("EXITINFO.BBS not found!");
    CannotRaise();
    return;
  }
  if (record && SecurityLevel(call.ExitInfo) != call.Config.UnvalidatedLevel) {
    RemoteWriteLine("Thank you...");
    WriteBackExitInfo(call.ExitInfo, handle);
    return;
  }
  std::optional<int16_t> allowance = LevelAllowance(call.Config, /*report=*/record);
  if (record) {
    SetSecurityLevel(call.ExitInfo, call.Config.ValidatedLevel);
    if (allowance)
      SetAllowanceLeft(call.ExitInfo, Wrap16(*allowance - AllowanceUsed(call.ExitInfo)));
    if (call.Config.FlagToReset.str() != "NO")
      ResetUserFlag(call.ExitInfo, call.Config.FlagToReset, '-');
    WriteBackExitInfo(call.ExitInfo, handle);
  }
  // The BBS's own program raises him where no record is read back; only
  // once it has, is the raise told and logged, and one it can only make
  // later is told as pending.
  RaiseOutcome outcome =
      command.empty() ? RaiseOutcome::kRaised : RunRaiseCommand(call, command, allowance);
  if (outcome == RaiseOutcome::kFailed) {
    CannotRaise();
    return;
  }
  if (outcome == RaiseOutcome::kPending) {
    RemoteWriteLine("Thank you.  Your access will be raised from your next call.");
    WriteStampedLogLine(" User's Security Level Raise From " +
                        std::to_string(call.Config.UnvalidatedLevel) + " To " +
                        std::to_string(call.Config.ValidatedLevel) + " Pending");
    return;
  }
  RemoteWriteLine("Thank you.  Raising your access now...");
  WriteStampedLogLine(" User's Security Level Raised From " +
                      std::to_string(call.Config.UnvalidatedLevel) + " To " +
                      std::to_string(call.Config.ValidatedLevel));
}

}  // namespace qbr
