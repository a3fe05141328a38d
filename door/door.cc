#include "door/door.h"

#include <string>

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
bool Ansi() {
  return Drop.AnsiEnabled;
}

bool TimeUsedUp() {
  return ElapsedMinutes() >= Drop.MinutesAllowed;
}

bool CallMustEnd() {
  return !CarrierPresent(Drop.PortNumber) || ReturnRequested || TimeUsedUp();
}

void ShowMenuPrompt() {
  if (Ansi()) {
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
}  // namespace

void RegisterSysopHotKeys() {
  RegisterSysopServices({SysopChat, ShellToDos});
}

void StartUp() {
  RegisterSysopHotKeys();
  Sys().PrepareConsole();
  ReturnRequested = false;
  SeedRandomFromClock(Sys().Now());
  StartCallClock();
  ReadConfig();
  OpenLog();
  ReadDropFile();
  Drop.FullName = CallerFullName(Drop);
  Drop.WholeName = CallerWholeName(Drop);
  Drop.CallerFirstName = ProperCase(Drop.CallerFirstName);
  Drop.CallerLastName = ProperCase(Drop.CallerLastName);
  Drop.SysopFirstName = ProperCase(Drop.SysopFirstName);
  AddressEntered = false;
  ShowTitle();
  WriteLogLine(std::string(58, '*'));
  WriteStampedLogLine(" " + ShownName(Drop) + " on.");
  RemoteWriteLine("");
}

void InstructionsQuestion() {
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
  if (answer == 'Y') ShowHelp();
}

void MainMenu() {
  for (;;) {
    ShowMenuPrompt();
    char answer;
    bool ended = false;
    for (;;) {
      answer = UpCase(static_cast<char>(WaitKey(&ended)));
      if (IsMenuChoice(answer) || CallMustEnd()) break;
    }
    // A wait that ended with no key read echoes nothing.
    RemoteWriteLine(ended ? std::string() : std::string(1, answer));
    if (answer == 'E') {
      if (!AddressEntered) {
        EnterAddress(ThisCall);
      } else if (Ansi()) {
        RemoteWriteLine("\x1b[0;1;31;5mYou already entered your address!\x1b[0m");
      } else {
        RemoteWriteLine("You already entered your address!");
      }
    } else if (answer == 'R') {
      Register(ThisCall);
    } else if (answer == 'H') {
      ShowHelp();
    }
    if (answer == 'Q' || CallMustEnd()) return;
  }
}

void Shutdown() {
  if (ReturnRequested) RemoteWriteLine("The SysOp has requested that you return to the BBS now...");
  if (TimeUsedUp()) RemoteWriteLine("Time limit exceeded!");
  CloseLog();
  EndProgram(0);
}

void RunDoor() {
  StartUp();
  InstructionsQuestion();
  MainMenu();
  Shutdown();
}

}  // namespace qbr
