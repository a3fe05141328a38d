// The main program: start-up, the instructions question, the main menu and
// the shutdown.
#pragma once

#include "common/state.h"

namespace qbr {

// Runs one call from start to exit; never returns (the platform's Exit ends
// the process, or unwinds to a test).
[[noreturn]] void RunDoor(CallState& call);

// Hands the sysop's chat and shell to the terminal's hot keys (Alt-C, Alt-J);
// StartUp does this first.
void RegisterSysopHotKeys();

// The pieces of RunDoor, in their order.
void StartUp(CallState& call);
void InstructionsQuestion(CallState& call);
void MainMenu(CallState& call);
[[noreturn]] void Shutdown(CallState& call);

}  // namespace qbr
