#include "validation/limits.h"

#include <string>

#include "codec/dos_text.h"
#include "platform/platform.h"
#include "platform/text_file.h"

namespace qbr {

bool FindLevelAllowance(int16_t level, int16_t* allowance) {
  TextFile limits;
  CheckIo(limits.Open(kLimitsName));
  DosTextReader& file = limits.Text();
  bool found = false;
  // Only the first number of each line is read until one matches; the rest
  // of those lines is never looked at.
  while (!file.AtEof() && !found) {
    int16_t number = 0;
    CheckIo(file.ReadNumber(&number));
    if (number == level) {
      found = true;
    } else {
      file.SkipLine();
    }
  }
  if (found) {
    CheckIo(file.ReadNumber(allowance));
    file.SkipLine();
  }
  limits.Close();
  return found;
}

}  // namespace qbr
