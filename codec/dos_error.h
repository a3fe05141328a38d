// DOS error numbers: the door reports a failed file operation by these and
// ends with the same number as its exit code. The last two are the old run
// time's numbers for an end the door did not plan.
#pragma once

namespace qbr {

enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosFileExists = 80,  // a file to be made anew is there already
  kDosDiskRead = 100,
  kDosDiskWrite = 101,
  kDosInvalidNumber = 106,
  kRunTimeHeapOverflow = 203,
  kRunTimeUnhandledException = 217,
};

}  // namespace qbr
