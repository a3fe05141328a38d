// A node for the validation tests: John Smith on COM1 (the fake link), the
// usual configuration set up directly, the log open, the door's key and an
// EXITINFO.BBS at the unvalidated level.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/state.h"
#include "log/log.h"
#include "platform/testing/test_platform.h"
#include "terminal/clock.h"
#include "validation/code_key.h"
#include "validation/exit_info.h"

namespace qbr {

// The door's key in these tests: the bytes 1 to 32, which the fake's
// random bytes give too when a test lets the door make its key.
inline std::string TestKeyBytes() {
  std::string bytes;
  for (size_t i = 0; i < kCodeKeySize; ++i) bytes.push_back(static_cast<char>(i + 1));
  return bytes;
}
// John Smith's code under that key, less its random last character: his
// account's, as a DORINFO file names it.
inline const std::string kJohnSmithLetters = "KLQBPWTPMD";
// His code of the older keyed derivation, from the name alone.
inline const std::string kJohnSmithNameLetters = "XJREHADJGT";

// A 453-byte record whose host bytes are a recognisable pattern, with the
// door's fields set; longer files go on with the pattern, shorter ones are
// the record cut short.
inline std::string ExitInfoBytes(int16_t level = 10, uint8_t flags_a = 0xFF, uint16_t used = 15,
                                 uint16_t left = 7, size_t size = kExitInfoSize) {
  std::string data(std::max(size, kExitInfoSize), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  data[361] = static_cast<char>(flags_a);
  data[362] = static_cast<char>(0x0F);
  data[363] = static_cast<char>(0xF0);
  data[364] = static_cast<char>(0xAA);
  auto word = [&data](size_t at, uint16_t v) {
    data[at] = static_cast<char>(v & 0xFF);
    data[at + 1] = static_cast<char>(v >> 8);
  };
  word(373, static_cast<uint16_t>(level));
  word(387, used);
  word(435, left);
  data.resize(size);
  return data;
}

// The first bytes of a file, word at `at` read little-endian.
inline uint16_t WordAt(const std::string& data, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1])
                                                                    << 8);
}

// The offsets at which two byte strings differ.
inline std::vector<size_t> Differences(const std::string& a, const std::string& b) {
  std::vector<size_t> at;
  for (size_t i = 0; i < a.size() || i < b.size(); ++i)
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) at.push_back(i);
  return at;
}

// Splits a text at its CR LF line ends (the last line end closes the text).
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

struct ValidationNode {
  TestPlatform p;
  explicit ValidationNode(bool ansi = false) {
    Drop.CallerFirstName = "John";
    Drop.CallerLastName = "Smith";
    Drop.FullName = "John Smith";
    Drop.WholeName = "John Smith";
    Drop.Account = {false, "", "", "JOHN SMITH"};
    Drop.CallerCity = "SPRINGFIELD, IL";
    Drop.PortNumber = 1;
    Drop.AnsiEnabled = ansi;
    Drop.MinutesAllowed = 60;
    Config.UnvalidatedLevel = 10;
    Config.ValidatedLevel = 20;
    Config.CodeShift = 3;
    Config.InactivityLimit = 5;
    Config.FlagToReset = "A1";
    Config.ReturnAddress = {"Quibrel Test BBS", "Attn: Sysop", "123 Main Street",
                            "Springfield, IL 62701"};
    StartCallClock();
    OpenLog();
    p.PutFile("EXITINFO.BBS", ExitInfoBytes());
    p.PutFile("LIMITS.CTL", DosLines({"10 30 100", "20 60 200", "30 90 300"}));
    p.PutFile("QBR.KEY", TestKeyBytes());
  }
  // Each line reaches the link 100 ms after the one before, while the door
  // waits for it.
  void Lines(std::initializer_list<std::string> lines) {
    int64_t at = 0;
    for (const std::string& line : lines) p.TypeRemote(line, at += 100);
  }
  std::string Log() { return p.FileData("QBR.LOG"); }
  std::vector<std::string> LogLines() { return CrLfLines(p.FileData("QBR.LOG")); }
};

}  // namespace qbr
