// The title banner and the help screen, plain and in ANSI colour.
#pragma once

#include <string>

#include "common/state.h"

namespace qbr {

// n blanks and the text (cut to 80), n = (80 - length) / 2.
std::string CenterText(const std::string& text);
void ShowTitle(const DropInfo& drop);  // chooses its form by AnsiEnabled
void ShowHelp(const DropInfo& drop);   // chooses its form by AnsiEnabled

}  // namespace qbr
