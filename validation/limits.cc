#include "validation/limits.h"

#include <string>

#include "codec/dos_text.h"
#include "platform/platform.h"
#include "platform/text_file.h"

namespace qbr {

int LookUpLevelAllowance(int16_t level, bool* found, int16_t* allowance) {
  *found = false;
  TextFile limits;
  int rc = limits.Open(kLimitsName);
  if (rc != kDosOk) return rc;
  DosTextReader& file = limits.Text();
  // Only the first number of each line is read until one matches; the rest
  // of those lines is never looked at.
  while (!file.AtEof() && !*found) {
    int16_t number = 0;
    rc = file.ReadNumber(&number);
    if (rc != kDosOk) return rc;
    if (number == level) {
      *found = true;
    } else {
      file.SkipLine();
    }
  }
  if (*found) {
    rc = file.ReadNumber(allowance);
    if (rc != kDosOk) return rc;
    file.SkipLine();
  }
  limits.Close();
  return kDosOk;
}

bool FindLevelAllowance(int16_t level, int16_t* allowance) {
  bool found = false;
  CheckIo(LookUpLevelAllowance(level, &found, allowance));
  return found;
}

}  // namespace qbr
