// The title banner and the help screen, plain and in ANSI colour.
#pragma once

#include <string>

namespace qbr {

// n blanks and the text (cut to 80), n = (80 - length) / 2.
std::string CenterText(const std::string& text);
void ShowTitle();  // chooses its form by AnsiEnabled
void ShowHelp();   // chooses its form by AnsiEnabled

}  // namespace qbr
