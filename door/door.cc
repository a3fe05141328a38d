#include "door/door.h"

#include <string>

#include "codec/cp437.h"
#include "common/state.h"
#include "door/config.h"
#include "door/drop_file.h"
#include "door/screens.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/random.h"
#include "sysop/chat.h"
#include "sysop/shell.h"
#include "terminal/clock.h"
#include "terminal/link.h"
#include "terminal/output.h"
#include "validation/address_entry.h"
#include "validation/registration.h"

namespace qbr {

namespace {
bool TimeUsedUp(const CallState& call) {
  return ElapsedMinutes() >= call.Drop.MinutesAllowed;
}

bool CallMustEnd(const CallState& call) {
  return !CarrierPresent(call.Drop.PortNumber) || call.ReturnRequested || TimeUsedUp(call);
}

void ShowMenuPrompt(const CallState& call) {
  if (call.Drop.AnsiEnabled) {
    RemoteWrite(
        "\x1b[0;1mE\x1b[34mnter Your Address, \x1b[37mR\x1b[34megister, \x1b[37mH"
        "\x1b[34melp, Or \x1b[37mQ\x1b[34muit? \x1b[33m");
  } else {
    RemoteWrite("<E>nter Your Address, <R>egister, <H>elp, or <Q>uit?  ");
  }
}

bool IsMenuChoice(char c) {
  return c == 'E' || c == 'R' || c == 'Q' || c == 'H';
}

// What the caller's terminal takes from the door, as QBR_CHARSET says: the
// BBS's run script knows, where nothing between converts the door's code
// page 437; the door never asks the terminal itself.
CallerCharset ChooseCallerCharset(CallState& call, const std::string& name) {
  CallerCharset charset = CallerCharsetNamed(name);
  call.CallerUtf8 = charset == CallerCharset::kUtf8;
  return charset;
}
}  // namespace

void RegisterSysopHotKeys() {
  RegisterSysopServices({SysopChat, ShellToDos});
}

void StartUp(CallState& call) {
  RegisterSysopHotKeys();
  Sys().PrepareConsole();
  call.ReturnRequested = false;
  SeedRandomFromClock(Sys().Now());
  StartCallClock();
  ReadConfig(call.Config);
  OpenLog();
  ReadDropFile(call);
  const std::string charset_name = GetEnv("QBR_CHARSET");
  CallerCharset charset = ChooseCallerCharset(call, charset_name);
  DropInfo& drop = call.Drop;
  drop.WholeName = CallerWholeName(drop);
  drop.CallerFirstName = ProperCase(drop.CallerFirstName);
  drop.CallerLastName = ProperCase(drop.CallerLastName);
  drop.SysopFirstName = ProperCase(drop.SysopFirstName);
  call.AddressEntered = false;
  ShowTitle(drop);
  WriteLogLine(std::string(58, '*'));
  WriteStampedLogLine(" " + LoggedName(drop) + " on.");
  if (charset == CallerCharset::kUnknown)
    WriteStampedLogLine(" QBR_CHARSET=" + CaretNotation(charset_name) +
                        " is neither cp437 nor utf-8: the caller gets code page 437.");
  RemoteWriteLine("");
}

void InstructionsQuestion(CallState& call) {
  RemoteColour(kBlue);
  RemoteWrite("Do you need instructions?  ");
  RemoteColour(kYellow);
  char answer;
  do {
    bool ended = false;
    answer = UpCase(static_cast<char>(WaitKey(&ended)));
    // The call is over (hang-up, time, return): stop asking.
    if (ended) {
      RemoteWriteLine("");
      return;
    }
  } while (answer != 'Y' && answer != 'N');
  RemoteWriteLine(std::string(1, answer));
  if (answer == 'Y') ShowHelp(call.Drop);
}

void MainMenu(CallState& call) {
  for (;;) {
    ShowMenuPrompt(call);
    char answer;
    bool ended = false;
    for (;;) {
      answer = UpCase(static_cast<char>(WaitKey(&ended)));
      if (IsMenuChoice(answer) || CallMustEnd(call)) break;
    }
    // A wait that ended with no key read echoes nothing.
    RemoteWriteLine(ended ? std::string() : std::string(1, answer));
    if (answer == 'E') {
      if (!call.AddressEntered) {
        EnterAddress(call);
      } else if (call.Drop.AnsiEnabled) {
        RemoteWriteLine("\x1b[0;1;31;5mYou already entered your address!\x1b[0m");
      } else {
        RemoteWriteLine("You already entered your address!");
      }
    } else if (answer == 'R') {
      Register(call);
    } else if (answer == 'H') {
      ShowHelp(call.Drop);
    }
    if (answer == 'Q' || CallMustEnd(call)) return;
  }
}

void Shutdown(CallState& call) {
  if (call.ReturnRequested)
    RemoteWriteLine("The SysOp has requested that you return to the BBS now...");
  if (TimeUsedUp(call)) RemoteWriteLine("Time limit exceeded!");
  CloseLog();
  EndProgram(0);
}

void RunDoor(CallState& call) {
  StartUp(call);
  InstructionsQuestion(call);
  MainMenu(call);
  Shutdown(call);
}

}  // namespace qbr
