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
#include "validation/log_records.h"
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

// What a typed code proves: the caller's own account's code, a letter
// mailed before codes named the account (whose block the raise uses up),
// or nothing.
struct CodeProof {
  bool valid = false;
  std::optional<SpentLetter> letter;
};

// The keyed code of the caller's account when the door has a key; without
// one no keyed code was ever handed out. Or a code of an older derivation
// (the name alone, with the key or with the code shift), which letters
// mailed before carry, but only where the log shows that the door gave that
// very code to this name in a block whose letter no raise has used: a code
// worked out from the name proves nothing.
CodeProof CheckCode(const DropInfo& drop, int16_t code_shift, const Text255& typed) {
  CodeKey key;
  bool keyed = ReadDoorKey(&key);
  if (keyed && KeyedCodeMatches(AccountCodeLetters(drop.Account, key), typed)) return {true, {}};
  std::vector<Text255> stems;
  if (keyed) {
    Text255 letters = NameCodeLetters(drop.FullName, key);
    // Its letters, as the block wrote them, in whichever case he typed.
    if (KeyedCodeMatches(letters, typed)) stems.push_back(letters);
  }
  Text255 legacy = LegacyCodeStem(drop.FullName, code_shift);
  if (LegacyCodeMatches(legacy, typed)) stems.push_back(legacy);
  if (stems.empty()) return {};
  // Those blocks show the name as the door then wrote it: cut at 35.
  LetterSearch search = FindUnspentLetter(CaretNotation(drop.FullName), stems);
  if (search.outcome == LetterSearch::kUntrusted)
    ReportLocally("QBR.LOG " + search.fault + ": letters mailed before the key are refused.");
  if (search.outcome != LetterSearch::kFound) return {};
  return {true, search.letter};
}

// The raise's log lines, in one write: the stamped line (done, or pending
// until the caller's next call), and the spent line of the letter it used
// up, if any.
void LogRaise(const CallState& call, const std::optional<SpentLetter>& letter, bool pending) {
  std::vector<std::string> lines = {LogStamp() + RaisedMessage(call.Config.UnvalidatedLevel,
                                                               call.Config.ValidatedLevel,
                                                               ShownName(call.Drop), pending)};
  if (letter) lines.push_back(SpentLine(*letter));
  WriteLogLines(lines);
}
}  // namespace

void Register(CallState& call) {
  if (!CallerIsUnvalidated(call)) return;
  if (call.InvalidCodes >= kMaxInvalidCodes) {
    RemoteColour(kRedBlinking);
    RemoteWriteLine("Too many invalid codes. Please try again on your next call.");
    return;
  }
  if (!NameCanHaveCode(call.Drop.WholeName)) {
    RefuseNamelessCaller();
    return;
  }
  RemoteColour(kWhite);
  RemoteWrite("Please enter your validation security code : ");
  RemoteColour(kRed);
  bool entered = false;
  Text255 typed = ReadLine(&entered);
  // A line that Enter never ended (a hang-up, the time, inactivity, a
  // return) was never given: nothing is raised, nothing counted.
  if (!entered) return;
  CodeProof proof = CheckCode(call.Drop, call.Config.CodeShift, typed);
  if (proof.valid) {
    RaiseAccess(call, proof.letter);
    return;
  }
  RemoteWrite("\a");
  RemoteColour(kRedBlinking);
  RemoteWriteLine("Invalid validation security code!");
  WriteStampedLogLine(" Entered invalid code!");
  if (++call.InvalidCodes == kMaxInvalidCodes)
    WriteStampedLogLine(LockedMessage(ShownName(call.Drop), kMaxInvalidCodes));
}

void RaiseAccess(CallState& call, const std::optional<SpentLetter>& letter) {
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
  // The BBS's own program first: the record is raised only once it has
  // raised him, so a failed program leaves him unraised everywhere. One
  // that can only raise him from his next call is told as pending.
  RaiseOutcome outcome =
      command.empty() ? RaiseOutcome::kRaised : RunRaiseCommand(call, command, allowance);
  if (outcome == RaiseOutcome::kFailed) {
    if (record) WriteBackExitInfo(call.ExitInfo, handle);  // as it was read
    CannotRaise();
    return;
  }
  ExitInfoRecord raised = call.ExitInfo;
  if (record) {
    SetSecurityLevel(raised, call.Config.ValidatedLevel);
    if (allowance) SetAllowanceLeft(raised, Wrap16(*allowance - AllowanceUsed(raised)));
    if (call.Config.FlagToReset.str() != "NO") ResetUserFlag(raised, call.Config.FlagToReset, '-');
  }
  // The raise and its log line are done both, or neither: no signal ends
  // the door between them, and the line goes first, so a log that cannot
  // take it leaves the record unraised.
  Sys().HoldSignals(true);
  LogRaise(call, letter, outcome == RaiseOutcome::kPending);
  int written = record ? TryWriteBackExitInfo(raised, handle) : kDosOk;
  Sys().HoldSignals(false);
  if (written != kDosOk) {
    TryWriteStampedLogLine(" EXITINFO.BBS not written back, error " + std::to_string(written) +
                           "!");
    RuntimeError(written);
  }
  call.ExitInfo = raised;
  call.Raised = true;
  if (outcome == RaiseOutcome::kPending) {
    RemoteWriteLine("Thank you.  Your access will be raised from your next call.");
    return;
  }
  RemoteWriteLine("Thank you.  Raising your access now...");
}

}  // namespace qbr
