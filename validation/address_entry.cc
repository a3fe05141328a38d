#include "validation/address_entry.h"

#include <string>
#include <utility>
#include <vector>

#include "codec/cp437.h"
#include "common/state.h"
#include "log/log.h"
#include "platform/platform.h"
#include "terminal/line_input.h"
#include "terminal/link.h"
#include "terminal/output.h"
#include "validation/code_key.h"
#include "validation/exit_info.h"
#include "validation/log_records.h"
#include "validation/mailer.h"
#include "validation/raise_memory.h"
#include "validation/same_address.h"
#include "validation/validation_code.h"

namespace qbr {

namespace {
// The letter could not be written after its address block went to the log:
// the log says so, so the sysop waits for no letter, and the door ends with
// the letter's error. Should the log fail too, the letter's error still wins.
[[noreturn]] void ReportNoLetter(int dos_error, const std::string& fault) {
  TryWriteStampedLogLine(" No letter written to QBRLTRS.TXT, error " + std::to_string(dos_error) +
                         "!");
  if (!fault.empty()) RuntimeErrorAbout(dos_error, kLettersName, fault);
  RuntimeError(dos_error);
}
}  // namespace

void RefuseNamelessCaller() {
  WriteStampedLogLine(" No caller name in the drop file!");
  RemoteWriteLine("Sorry, unable to use this option right now.");
  RemoteWriteLine("Please notify your SysOp...");
}

std::string ShownName(const DropInfo& drop) {
  return LetterName(CaretNotation(drop.WholeName)).str();
}

std::string LoggedName(const DropInfo& drop) {
  // The alias as the BBS wrote it, for the raise program; in the log, as
  // its letters, as the name is.
  return CallerText({ShownName(drop), CaretNotation(drop.UserNumber.str()),
                     CaretNotation(Utf8AsCp437(drop.Alias.str()))});
}

namespace {
// A raise of his account on an earlier call, as the log holds it: read at
// the call's first E or R, and only for a caller the log can tell apart
// from others of his name.
bool RaisedOnEarlierCall(CallState& call) {
  using Earlier = CallState::EarlierRaise;
  if (call.Drop.UserNumber.empty()) return false;
  if (call.RaisedBefore == Earlier::kUnread)
    call.RaisedBefore = LogHoldsRaise(LoggedName(call.Drop), CaretNotation(call.Drop.UserNumber))
                            ? Earlier::kLogged
                            : Earlier::kNone;
  return call.RaisedBefore == Earlier::kLogged;
}
}  // namespace

bool CallerIsUnvalidated(CallState& call) {
  SetSecurityLevel(call.ExitInfo, 0);
  // Without the BBS's record, the caller is at the level his drop file gives.
  if (!ReadExitInfo(call.Node, call.ExitInfo))
    SetSecurityLevel(call.ExitInfo, call.Drop.SecurityLevel);
  // A raise program's raise shows in no record the door reads, and some
  // BBSes apply it only at a later call: the call, and the log, remember it.
  if (!call.Raised && !RaisedOnEarlierCall(call) &&
      SecurityLevel(call.ExitInfo) == call.Config.UnvalidatedLevel)
    return true;
  RemoteColour(kRedBlinking);
  RemoteWriteLine("\aYou are already validated!");
  return false;
}

void EnterAddress(CallState& call) {
  if (!CallerIsUnvalidated(call)) return;
  // No code can be made for a blank name, so no address is taken for one.
  if (!NameCanHaveCode(call.Drop.WholeName)) {
    RefuseNamelessCaller();
    return;
  }

  RemoteWriteLine(" ");
  RemoteColour(kYellow);
  RemoteWrite("This will determine your full postal address so that you may be");
  RemoteWriteLine(" validated.");
  RemoteWriteLine("On the next line, please enter your STREET address : ");
  RemoteColour(kWhite);
  // A line that Enter never ended (a hang-up, the time, inactivity, a
  // return) gives no address: the menu is back, and nothing of it is kept.
  bool entered = false;
  ShortString<40> street = ReadLine(&entered);
  if (!entered) return;
  // A drop file without the caller's city (DOOR32.SYS): he gives it here.
  if (call.Drop.AskCity) {
    RemoteColour(kYellow);
    RemoteWrite("What is your city and state?  ");
    RemoteColour(kWhite);
    ShortString<40> city = ReadLine(&entered);
    if (!entered) return;
    call.Drop.CallerCity = city;
  }
  RemoteColour(kYellow);
  RemoteWrite("What is your zipcode?  ");
  RemoteColour(kWhite);
  ShortString<12> zip = ReadLine(&entered);
  if (!entered) return;

  // The address as the letter will carry it, for the caller to confirm.
  Text255 city_and_zip = ProperCaseCity(call.Drop.CallerCity) + " " + zip.str();
  RemoteWriteLine(" ");
  RemoteWriteField(LetterName(call.Drop.WholeName));
  RemoteWriteLine("");
  street = ProperCase(street);
  RemoteWriteLine(street);
  RemoteWriteField(ProperCaseCity(call.Drop.CallerCity));
  RemoteWrite(" ");
  RemoteWriteLine(zip);
  RemoteColour(kYellow);
  RemoteWrite("Is the above address correct?  ");
  RemoteColour(kWhite);
  ShortString<1> answer = ReadAnswer();
  // A caller who hung up confirms nothing, whatever he typed before.
  if (!CarrierPresent(call.Drop.PortNumber)) return;
  if (answer.empty() || UpCase(answer[0]) != 'Y') return;

  Text255 code;
  {
    CodeKey key;
    LoadOrCreateCodeKey(&key);
    code = MakeValidationCode(call.Drop.Account, key);
  }
  // The log and the letter are the sysop's: the drop file's control
  // characters go into them as carets. The code is made from the bytes.
  const std::string name = ShownName(call.Drop);
  const std::string caller = LoggedName(call.Drop);
  const std::string shown_city_and_zip = CaretNotation(city_and_zip);
  // The block shows his postal name; the line before it, in the same
  // write, whose account it is.
  std::vector<std::string> lines;
  if (!call.Drop.UserNumber.empty()) lines.push_back(LogStamp() + AddressOwnerMessage(caller));
  for (std::string& line : AddressBlockLines(name, street, shown_city_and_zip, code))
    lines.push_back(std::move(line));
  NoteAddressGivenBefore(caller, street, shown_city_and_zip, &lines);
  WriteLogLines(lines);
  const auto& from = call.Config.ReturnAddress;
  std::string fault;
  int rc = WriteMailer(name, street, shown_city_and_zip, from[0], from[2], from[3], from[1], code,
                       &fault);
  if (rc != kDosOk) ReportNoLetter(rc, fault);
  call.AddressEntered = true;
}

}  // namespace qbr
