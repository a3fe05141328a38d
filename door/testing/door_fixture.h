// Small helpers shared by the door's unit tests.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "platform/fake_platform.h"

namespace qbr {

// DOS text: every line ended by CR LF.
inline std::string DosLines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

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

// Runs `body` and returns the exit code it ended with, or -1 when it returned.
inline int ExitCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const FakeExit& e) {
    return e.code;
  }
  return -1;
}

}  // namespace qbr
