#include "door/screens.h"

namespace qbr {

// Placeholders until the screens land.
std::string CenterText(const std::string& text) {
  return text;
}
void ShowTitle() {}
void ShowHelp() {}

}  // namespace qbr
