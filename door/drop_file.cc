#include "door/drop_file.h"

#include "common/state.h"
#include "platform/dos_text.h"
#include "platform/platform.h"
#include "terminal/link.h"

namespace qbr {

namespace {
// The two-digit speed abbreviations a drop file gives.
const struct {
  int16_t abbreviation;
  int16_t speed;
} kSpeeds[] = {{30, 300}, {12, 1200}, {24, 2400}, {48, 4800}, {96, 9600}};

const char* const kPortNames[] = {"COM0", "COM1", "COM2", "COM3", "COM4"};

[[noreturn]] void MissingDropFile() {
  Sys().LocalWrite(
      "\x07"
      "DORINFO1.DEF not found!\r\n");
  Sys().SleepMs(2000);
  EndProgram(3);
}
}  // namespace

int16_t DropFileSpeed(const std::string& line5) {
  int16_t value = NumberTextValue(line5.substr(0, 2));
  for (const auto& row : kSpeeds)
    if (row.abbreviation == value) return row.speed;
  return value;
}

void ReadDropFile() {
  if (!Sys().FileExists(Node.DropFileName)) MissingDropFile();
  int handle = -1;
  int opened = Sys().Open(Node.DropFileName, OpenMode::kRead, &handle);
  // A drop file named on the command line that cannot be read there is as
  // good as none.
  if (opened != kDosOk && Node.Named) MissingDropFile();
  CheckIo(opened);
  DosTextReader file = DosTextReader::OfFile(handle);
  file.ReadText(255);                                       // 1: the BBS's name
  Drop.SysopFirstName = file.ReadText(20);                  // 2
  file.ReadText(20);                                        // 3: the sysop's last name
  std::string port_line = file.ReadText(255);               // 4
  std::string speed_line = file.ReadText(255);              // 5
  file.ReadText(255);                                       // 6
  Drop.CallerFirstName = file.ReadText(20);                 // 7
  Drop.CallerLastName = file.ReadText(20);                  // 8
  Drop.CallerCity = file.ReadText(40);                      // 9
  Drop.AnsiEnabled = file.ReadText(255) == "1";             // 10
  file.ReadText(20);                                        // 11
  Drop.MinutesAllowed = NumberTextValue(file.ReadText(5));  // 12
  CheckIo(Sys().Close(handle));

  bool known_port = false;
  for (int16_t n = 0; n <= 4; ++n) {
    if (port_line == kPortNames[n]) {
      Drop.PortNumber = n;
      known_port = true;
    }
  }
  if (!known_port) {
    Sys().LocalWrite("FATAL ERROR!  Invalid Comport! Must be 0 - 4!\r\n");
    EndProgram(1);
  }
  // QBR_LINK names the caller's link whatever the port line says: even on
  // COM0 the call is then a remote one.
  if (Drop.PortNumber == 0 && EnvIsSet("QBR_LINK")) Drop.PortNumber = 1;
  uint16_t speed = static_cast<uint16_t>(DropFileSpeed(speed_line));
  if (PortInUse()) {
    FossilInit(CallerPort());
    FossilSetLine(CallerPort(), speed, 8, 'N', 1);
  }
}

}  // namespace qbr
