/*
 * Makes two kinds of display text, caret notation and proper case, a byte at a time without regard
 * to locale.
 */
#include "common/types.h"

namespace qbr {

std::string CaretNotation(std::string_view text) {
  std::string out;
  for (char c : text) {
    uint8_t code = Code(c);
    if (code < 32 || code == 127) {
      out.push_back('^');
      // Flipping bit 6 gives the visible partner: 27 becomes 91, "[", and 127 becomes 63, "?".
      out.push_back(static_cast<char>(code ^ 0x40));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ProperCase(std::string_view text) {
  std::string out(text.substr(0, 255));
  bool word_start = true;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c >= 'a' && c <= 'z') {
      if (word_start) {
        c = static_cast<char>(c - 32);
        // Only a letter uses up the word start, so "1st" becomes "1St".
        word_start = false;
      }
    } else if (c == ' ' && !word_start) {
      word_start = true;
    }
  }
  return out;
}

}  // namespace qbr
