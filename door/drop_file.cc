#include "door/drop_file.h"

#include "codec/cp437.h"
#include "codec/dos_text.h"
#include "common/state.h"
#include "platform/link_choice.h"
#include "platform/platform.h"
#include "platform/text_file.h"
#include "terminal/link.h"

namespace qbr {

namespace {
// The two-digit speed abbreviations a drop file gives.
const struct {
  int16_t abbreviation;
  int16_t speed;
} kSpeeds[] = {{30, 300}, {12, 1200}, {24, 2400}, {48, 4800}, {96, 9600}};

const char* const kPortNames[] = {"COM0", "COM1", "COM2", "COM3", "COM4"};

[[noreturn]] void MissingDropFile(const NodeFiles& node) {
  Sys().LocalWrite(std::string("\x07") + (node.Door32 ? "DOOR32.SYS" : "DORINFO1.DEF") +
                   " not found!\r\n");
  Sys().SleepMs(2000);
  EndProgram(3);
}

// DOOR32.SYS comm types (line 1).
constexpr int16_t kCommLocal = 0;
constexpr int16_t kCommTelnet = 2;

// Emulations (line 10) that mean ANSI or better: Avatar, RIP and Max
// Graphics all fall back to ANSI.
constexpr int16_t kEmulationAnsi = 1;
constexpr int16_t kEmulationMaxGraphics = 4;

// What the door shows where DOOR32.SYS carries no sysop's name.
const char kNoSysopName[] = "Sysop";

// A name: the text up to its first blank, and what follows it, each without
// the blanks around it.
void SplitName(std::string name, std::string* first, std::string* last) {
  auto trim = [](std::string& t) {
    size_t a = t.find_first_not_of(' ');
    size_t b = t.find_last_not_of(' ');
    t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
  };
  trim(name);
  size_t blank = name.find(' ');
  *first = name.substr(0, blank);
  *last = blank == std::string::npos ? std::string() : name.substr(blank + 1);
  trim(*last);
}

// The caller's names. FullName, which the older codes are made from, is of
// the drop file's bytes; what the door shows, logs and mails reads a name
// holding UTF-8 (Envy writes what the caller typed) as its characters.
void SetCallerNames(DropInfo* drop, const std::string& first, const std::string& last) {
  drop->FullName = CallerFullName(ShortString<20>(first), ShortString<20>(last));
  drop->CallerFirstName = Utf8AsCp437(first);
  drop->CallerLastName = Utf8AsCp437(last);
  drop->WholeName = Utf8AsCp437(first) + " " + Utf8AsCp437(last);
}

// The text of a number line as the drop file has it: leading and trailing
// blanks dropped, cut to the field.
template <size_t N>
ShortString<N> Field(const std::string& text) {
  size_t a = text.find_first_not_of(' ');
  size_t b = text.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

// The speeds a line is taken at exactly; any other (19200 and up, or none)
// leaves the port's speed alone.
int16_t Door32Speed(const std::string& line) {
  int16_t value = NumberTextValue(line);
  for (const auto& row : kSpeeds)
    if (row.speed == value) return value;
  return 0;
}

[[noreturn]] void NoLinkForCommType(int16_t comm_type) {
  Sys().LocalWrite("\r\n\x04 Fossil driver is not loaded.\r\n");
  Sys().LocalWrite("DOOR32.SYS comm type " + std::to_string(comm_type) +
                   ": set QBR_LINK to the caller's link (QBR_LINK=stdio for a BBS that gives"
                   " its caller a pseudo-terminal).\r\n");
  EndProgram(1);
}

// DOOR32.SYS, its 11 lines as the format defines them: comm type, handle,
// speed, BBS name, user number, real name, alias, level, minutes left,
// emulation, node. The handle is never used: the link is QBR_LINK's.
void ReadDoor32(DosTextReader& file, DropInfo* drop, DropFileLink* link) {
  std::string comm_line = file.ReadText(255);   // 1
  file.ReadText(255);                           // 2: the handle
  std::string speed_line = file.ReadText(255);  // 3
  file.ReadText(255);                           // 4: the BBS's name
  std::string number = file.ReadText(255);      // 5
  drop->UserNumber = Field<10>(number);
  std::string real_name = file.ReadText(255);                  // 6
  std::string alias = file.ReadText(255);                      // 7
  drop->SecurityLevel = NumberTextValue(file.ReadText(255));   // 8
  drop->MinutesAllowed = NumberTextValue(file.ReadText(255));  // 9
  int16_t emulation = NumberTextValue(file.ReadText(255));     // 10
  drop->NodeNumber = Field<10>(file.ReadText(255));            // 11

  drop->Alias = Field<40>(alias);
  drop->Account = {/*Numbered=*/true, Field<255>(number), alias, real_name};
  std::string first, last;
  SplitName(real_name, &first, &last);
  if (first.empty() && last.empty()) SplitName(alias, &first, &last);
  SetCallerNames(drop, first, last);
  drop->SysopFirstName = kNoSysopName;
  drop->AskCity = true;
  drop->AnsiEnabled = emulation >= kEmulationAnsi && emulation <= kEmulationMaxGraphics;

  std::string comm_text = Field<255>(comm_line);
  int16_t comm_type = NumberTextValue(comm_text);
  link->line = comm_line;
  link->known = !comm_text.empty() && comm_type >= kCommLocal && comm_type <= kCommTelnet &&
                comm_text.find_first_not_of("0123456789") == std::string::npos;
  link->said = Door32CommType(comm_type);
  link->speed = static_cast<uint16_t>(Door32Speed(speed_line));
}

void ReadDorinfo(DosTextReader& file, DropInfo* drop, DropFileLink* link) {
  file.ReadText(255);                                        // 1: the BBS's name
  drop->SysopFirstName = Utf8AsCp437(file.ReadText(255));    // 2
  file.ReadText(20);                                         // 3: the sysop's last name
  std::string port_line = file.ReadText(255);                // 4
  std::string speed_line = file.ReadText(255);               // 5
  file.ReadText(255);                                        // 6
  std::string first = file.ReadText(255);                    // 7
  std::string last = file.ReadText(255);                     // 8
  drop->CallerCity = Utf8AsCp437(file.ReadText(255));        // 9
  drop->AnsiEnabled = file.ReadText(255) == "1";             // 10
  drop->SecurityLevel = NumberTextValue(file.ReadText(20));  // 11
  drop->MinutesAllowed = NumberTextValue(file.ReadText(5));  // 12
  // The fields keep what their capacities hold; the code and the letter
  // take the names whole.
  SetCallerNames(drop, first, last);
  drop->Account = {/*Numbered=*/false, "", "", first + " " + last};

  link->line = port_line;
  for (int n = 0; n <= 4; ++n) {
    if (port_line == kPortNames[n]) {
      link->known = true;
      link->said = DorinfoPort(n);
    }
  }
  link->speed = static_cast<uint16_t>(DropFileSpeed(speed_line));
}

// A DORINFO file names no account; the run script may, from what the BBS
// puts on the door's command line (Synchronet's %1). A user number makes
// the caller an account, as in DOOR32.SYS; an alias alone does not.
void TakeAccountFromEnvironment(DropInfo* drop) {
  std::string number = Field<255>(WholeEnvValue("QBR_USER_NUMBER"));
  if (number.empty()) return;
  std::string alias = WholeEnvValue("QBR_ALIAS");
  drop->UserNumber = Field<10>(number);
  drop->Alias = Field<40>(alias);
  drop->Account.Numbered = true;
  drop->Account.UserNumber = number;
  drop->Account.Alias = alias;
}

// Opens the port the call is on, when it is one.
void OpenCallersPort(const DropInfo& drop, uint16_t speed) {
  if (drop.PortNumber <= 0) return;
  uint8_t port = static_cast<uint8_t>(drop.PortNumber);
  FossilInit(port);
  FossilSetLine(port, speed, 8, 'N', 1);
}

// The link a DOOR32.SYS call is on.
void SetUpDoor32Link(const DropFileLink& said, DropInfo& drop) {
  if (!said.known) {
    Sys().LocalWrite("FATAL ERROR!  Invalid comm type in DOOR32.SYS! Must be 0 - 2!\r\n");
    EndProgram(1);
  }
  LinkChoice link = ChooseLink(Sys().Environment(), said.said);
  drop.PortNumber = static_cast<int16_t>(link.port);
  if (link.way == LinkWay::kNamed) {
    OpenCallersPort(drop, said.speed);
  } else if (link.way == LinkWay::kStdio) {
    FossilInitStdio(static_cast<uint8_t>(drop.PortNumber));
  } else {
    NoLinkForCommType(static_cast<int16_t>(said.said.number));
  }
}
}  // namespace

int16_t DropFileSpeed(const std::string& line5) {
  int16_t value = NumberTextValue(line5.substr(0, 2));
  for (const auto& row : kSpeeds)
    if (row.abbreviation == value) return row.speed;
  return value;
}

int LoadDropFile(const NodeFiles& node, DropInfo* drop, DropFileLink* link) {
  if (!Sys().FileExists(node.DropFileName)) return kDosFileNotFound;
  TextFile file;
  int opened = file.Open(node.DropFileName);
  // A drop file named on the command line that cannot be read there is as
  // good as none.
  if (opened != kDosOk && node.Named) return kDosFileNotFound;
  if (opened != kDosOk) return opened;
  if (node.Door32) {
    ReadDoor32(file.Text(), drop, link);
  } else {
    ReadDorinfo(file.Text(), drop, link);
    TakeAccountFromEnvironment(drop);
  }
  file.Close();
  return kDosOk;
}

ShortString<35> CallerFullName(std::string_view first, std::string_view last) {
  return AsciiProperCase(std::string(first) + " " + std::string(last));
}

std::string CallerWholeName(const DropInfo& drop) {
  return ProperCase(drop.WholeName);
}

void ReadDropFile(CallState& call) {
  DropFileLink said;
  int rc = LoadDropFile(call.Node, &call.Drop, &said);
  if (rc == kDosFileNotFound) MissingDropFile(call.Node);
  CheckIo(rc);
  // What the raise program is told: the file as it is spelt on disk.
  call.Node.DropFileOpened = Sys().EntryName(call.Node.DropFileName);
  if (call.Node.Door32) {
    SetUpDoor32Link(said, call.Drop);
    return;
  }
  if (!said.known) {
    Sys().LocalWrite("FATAL ERROR!  Invalid Comport! Must be 0 - 4!\r\n");
    EndProgram(1);
  }
  call.Drop.PortNumber = static_cast<int16_t>(ChooseLink(Sys().Environment(), said.said).port);
  OpenCallersPort(call.Drop, said.speed);
}

}  // namespace qbr
