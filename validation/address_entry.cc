#include "validation/address_entry.h"

#include <string>

#include "common/state.h"
#include "door/log.h"
#include "platform/platform.h"
#include "terminal/line_input.h"
#include "terminal/link.h"
#include "terminal/output.h"
#include "validation/exit_info.h"
#include "validation/mailer.h"
#include "validation/validation_code.h"

namespace qbr {

namespace {
const char kYellow[] = "\x1b[0;1;33m";
const char kWhite[] = "\x1b[0;1;37m";
const char kRedBlinking[] = "\x1b[0;1;31;5m";

}  // namespace

void EnterAddress() {
  SetSecurityLevel(ExitInfo, 0);
  // Without the BBS's record, the caller is at the level his drop file gives.
  if (!ReadExitInfo()) SetSecurityLevel(ExitInfo, Drop.SecurityLevel);
  if (SecurityLevel(ExitInfo) != Config.UnvalidatedLevel) {
    RemoteColour(kRedBlinking);
    RemoteWriteLine("\aYou are already validated!");
    return;
  }

  RemoteWriteLine(" ");
  RemoteColour(kYellow);
  RemoteWrite("This will determine your full postal address so that you may be");
  RemoteWriteLine(" validated.");
  RemoteWriteLine("On the next line, please enter your STREET address : ");
  RemoteColour(kWhite);
  ShortString<40> street = ReadLine();
  // A drop file without the caller's city (DOOR32.SYS): he gives it here.
  if (Drop.AskCity) {
    RemoteColour(kYellow);
    RemoteWrite("What is your city and state?  ");
    RemoteColour(kWhite);
    Drop.CallerCity = ReadLine();
  }
  RemoteColour(kYellow);
  RemoteWrite("What is your zipcode?  ");
  RemoteColour(kWhite);
  ShortString<12> zip = ReadLine();

  // The address as the letter will carry it, for the caller to confirm.
  Text255 city_and_zip = ProperCase(Drop.CallerCity) + " " + zip.str();
  RemoteWriteLine(" ");
  RemoteWriteField(Drop.FullName);
  RemoteWriteLine("");
  street = ProperCase(street);
  RemoteWriteLine(street);
  RemoteWriteField(ProperCase(Drop.CallerCity));
  RemoteWrite(" ");
  RemoteWriteLine(zip);
  RemoteColour(kYellow);
  RemoteWrite("Is the above address correct?  ");
  RemoteColour(kWhite);
  ShortString<1> answer = ReadAnswer();
  // A caller who hung up confirms nothing, whatever he typed before.
  if (!CarrierPresent(Drop.PortNumber)) return;
  if (answer.empty() || UpCase(answer[0]) != 'Y') return;

  Text255 code = MakeValidationCode(Drop.FullName);
  // The log and the letter are the sysop's: the drop file's control
  // characters go into them as carets. The code is made from the bytes.
  const std::string name = CaretNotation(Drop.FullName);
  const std::string shown_city_and_zip = CaretNotation(city_and_zip);
  const std::string indent(17, ' ');
  WriteLogLines({
      "               Entered Following Address:",
      indent + name,
      indent + street.str(),
      indent + shown_city_and_zip,
      "               User Given Following Code : " + code.str(),
  });
  const auto& from = Config.ReturnAddress;
  WriteMailer(name, street, shown_city_and_zip, from[0], from[2], from[3], from[1], code);
  AddressEntered = true;
}

}  // namespace qbr
