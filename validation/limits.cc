#include "validation/limits.h"

#include <string>

#include "codec/dos_text.h"
#include "platform/platform.h"

namespace qbr {

bool FindLevelAllowance(int16_t level, int16_t* allowance) {
  int handle = -1;
  CheckIo(Sys().Open(kLimitsName, OpenMode::kRead, &handle));
  DosTextReader file = DosTextOfFile(handle);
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
  CheckIo(Sys().Close(handle));
  return found;
}

}  // namespace qbr
