#include "validation/validation_code.h"

#include <string>

#include "common/state.h"
#include "platform/random.h"

namespace qbr {

namespace {
Text255 WithoutLast(Text255 text) {
  text.DropLast();
  return text;
}
}  // namespace

Text255 StripSpaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

void SubstituteLetters(Text255& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = kCodeAlphabet[text[i] - 'A'];
}

void ShiftByPosition(Text255& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    int32_t position = static_cast<int32_t>(i) + 1;
    text[i] = Byte(Wrap8(Code(text[i]) + position - Config.CodeShift));
  }
}

Text255 MakeValidationCode(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpCase(c);
  Text255 code = StripSpaces(upper);
  SubstituteLetters(code);
  ShiftByPosition(code);
  code.Append(static_cast<char>(kTrailingFirst + RandomBelow(kTrailingLast - kTrailingFirst + 1)));
  return code;
}

bool CodeMatches(const Text255& code, const Text255& typed) {
  return WithoutLast(code).str() == WithoutLast(typed).str();
}

}  // namespace qbr
