// Small helpers shared by the door's unit tests.
#pragma once

#include <string>

#include "platform/testing/test_platform.h"

namespace qbr {

// A drop file for John Smith on the given port line.
inline std::string DropFileText(const std::string& port = "COM0", const std::string& ansi = "0",
                                const std::string& minutes = "60") {
  return DosLines({"QUIBREL TEST BBS", "SYSOP", "OPERATOR", port, "2400 BAUD,N,8,1", " 0", "JOHN",
                   "SMITH", "SPRINGFIELD, IL", ansi, "10", minutes});
}

inline std::string ConfigText() {
  return DosLines({"10", "20", "3", "5", "A1", "Quibrel Test BBS", "Attn: Sysop", "123 Main Street",
                   "Springfield, IL 62701"});
}

}  // namespace qbr
