#include "sysop/shell.h"

namespace qbr {

// Placeholders until the shell lands.
void ShellToDos() {}
void SetShellPrompt(const std::string&) {}

}  // namespace qbr
