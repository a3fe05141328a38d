// The sysop's shell (Alt-J) with a prompt that reminds him to type EXIT.
#pragma once

#include <string>

namespace qbr {

void ShellToDos();
// Puts PROMPT=prompt_text in front of the program's environment and makes
// the result the program's own.
void SetShellPrompt(const std::string& prompt_text);

}  // namespace qbr
