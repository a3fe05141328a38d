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
#include "validation/mailer.h"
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

// What a typed code proves: the caller's own account's code, or the
// codes of older derivations it gives, which prove something only where a
// block of the log gave them and no raise has spent its letter.
struct CodeProof {
  bool account = false;
  std::vector<OldCode> old;
};

// The keyed code of the caller's account when the door has a key; without
// one no keyed code was ever handed out. Or a code of an older derivation,
// which letters mailed before carry: of a numbered account's name alone
// (before the BBS gave the door his user number), of the name alone with
// the key, or of the name and the code shift.
CodeProof CheckCode(const DropInfo& drop, int16_t code_shift, const Text255& typed) {
  CodeProof proof;
  CodeKey key;
  bool keyed = ReadDoorKey(&key);
  if (keyed && KeyedCodeMatches(AccountCodeLetters(drop.Account, key), typed)) {
    proof.account = true;
    return proof;
  }
  // Each in its letters as the block wrote them, in whichever case he typed.
  if (keyed && drop.Account.Numbered) {
    Text255 letters = NameOnlyCodeLetters(drop.Account, key);
    if (KeyedCodeMatches(letters, typed)) {
      proof.old.push_back({ShownName(drop), letters});
      // Its block shows the name as the door then cased it: A to Z alone.
      std::string then = LetterName(CaretNotation(AsciiProperCase(drop.Account.RealName))).str();
      if (then != ShownName(drop)) proof.old.push_back({then, letters});
    }
  }
  // Blocks of the two oldest show the name as the door then wrote it: cut
  // at 35.
  const std::string cut_name = CaretNotation(drop.FullName);
  if (keyed) {
    Text255 letters = NameCodeLetters(drop.FullName, key);
    if (KeyedCodeMatches(letters, typed)) proof.old.push_back({cut_name, letters});
  }
  Text255 legacy = LegacyCodeStem(drop.FullName, code_shift);
  if (LegacyCodeMatches(legacy, typed)) proof.old.push_back({cut_name, legacy});
  return proof;
}

// An old letter's code: the check that its block is unspent, the raise and
// the line that spends it, in this node's turn, so that of two nodes typing
// it at once one raises and the other finds it spent. False when no unspent
// block gave the code: it is then a wrong one.
bool RaiseByOldLetter(CallState& call, const std::vector<OldCode>& codes) {
  // The turn's own file: a lock on the log itself would, where flock is
  // an fcntl lock (NFS), hold up every other node's log lines meanwhile.
  int turn = -1;
  std::string fault;
  int rc = Sys().OpenOwn(kTurnName, OpenMode::kAppend, FileGuard::kNoLink, &turn, &fault);
  if (rc != kDosOk && !fault.empty()) RuntimeErrorAbout(rc, kTurnName, fault);
  CheckIo(rc);
  rc = Sys().TakeTurn(turn, kOldLetterTurnMs);
  if (rc != kDosOk) {
    Sys().Close(turn);
    if (!LockKeptByAnother(rc)) RuntimeError(rc);
    // A hang-up ended the wait, or another node's raise outlived its limit.
    if (!Sys().HangupSignalled()) {
      ReportLocally(std::string(kTurnName) +
                    " kept by another node's raise: an old letter's code not checked.");
      CannotRaise();
    }
    return true;
  }
  LetterSearch search = FindUnspentLetter(codes);
  if (search.outcome == LetterSearch::kUntrusted)
    ReportLocally("QBR.LOG " + search.fault + ": letters mailed before the key are refused.");
  bool found = search.outcome == LetterSearch::kFound;
  if (found) RaiseAccess(call, search.letter);
  // Closing it ends the turn.
  CheckIo(Sys().Close(turn));
  return found;
}

// The raise's log lines, in one write: the stamped line (done, or pending
// until the caller's next call), and the spent line of the letter it used
// up, if any.
void LogRaise(const CallState& call, const std::optional<SpentLetter>& letter, bool pending) {
  std::vector<std::string> lines = {LogStamp() + RaisedMessage(call.Config.UnvalidatedLevel,
                                                               call.Config.ValidatedLevel,
                                                               LoggedName(call.Drop), pending)};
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
  if (proof.account) {
    RaiseAccess(call, std::nullopt);
    return;
  }
  if (!proof.old.empty() && RaiseByOldLetter(call, proof.old)) return;
  RemoteWrite("\a");
  RemoteColour(kRedBlinking);
  RemoteWriteLine("Invalid validation security code!");
  WriteStampedLogLine(" Entered invalid code!");
  if (++call.InvalidCodes == kMaxInvalidCodes)
    WriteStampedLogLine(LockedMessage(LoggedName(call.Drop), kMaxInvalidCodes));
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
