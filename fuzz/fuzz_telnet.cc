// The caller's side of a Telnet link: whatever a client sends, cut into the
// pieces the first bytes choose, as reads from a socket cut it. The door must
// take the same characters and give the same answers however the stream is
// cut, answer only with option replies, and agree to nothing but its own
// echo and suppressed go-ahead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/telnet.h"
#include "fuzz/check.h"

namespace {
constexpr uint8_t kIac = 255;
constexpr uint8_t kWill = 251, kDo = 253, kDont = 254;
constexpr uint8_t kEcho = 1, kSga = 3;

struct Heard {
  std::string data;  // the caller's characters
  std::string wire;  // the door's answers
};

Heard Receive(const std::string& stream, const std::vector<size_t>& cuts) {
  Heard heard;
  std::string greeting;
  qbr::TelnetHandle session = qbr::StartTelnet(&greeting);
  FUZZ_CHECK(session);
  size_t at = 0;
  for (size_t cut : cuts) {
    size_t n = std::min(cut, stream.size() - at);
    qbr::TelnetReceive(*session, stream.data() + at, n, &heard.data, &heard.wire);
    at += n;
  }
  qbr::TelnetReceive(*session, stream.data() + at, stream.size() - at, &heard.data, &heard.wire);
  return heard;
}

// The stream as characters when it holds no command: a CR's LF or NUL goes.
std::string PlainCharacters(const std::string& stream) {
  std::string data;
  bool after_cr = false;
  for (char c : stream) {
    if (!(after_cr && (c == '\n' || c == '\0'))) data.push_back(c);
    after_cr = c == '\r';
  }
  return data;
}

void CheckAnswers(const std::string& wire) {
  FUZZ_CHECK(wire.size() % 3 == 0);
  for (size_t i = 0; i < wire.size(); i += 3) {
    uint8_t iac = static_cast<uint8_t>(wire[i]);
    uint8_t verb = static_cast<uint8_t>(wire[i + 1]);
    uint8_t option = static_cast<uint8_t>(wire[i + 2]);
    FUZZ_CHECK(iac == kIac && verb >= kWill && verb <= kDont);
    FUZZ_CHECK(verb != kWill || option == kEcho || option == kSga);
    FUZZ_CHECK(verb != kDo || option == kSga);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how many pieces are cut off the front, the next
  // ones how long each is (a read of nothing included); the rest is sent.
  size_t cut_count = data[0] % 16;
  if (size < 1 + cut_count) return 0;
  std::vector<size_t> cuts(data + 1, data + 1 + cut_count);
  std::string stream(reinterpret_cast<const char*>(data + 1 + cut_count), size - 1 - cut_count);

  Heard whole = Receive(stream, {});
  Heard cut = Receive(stream, cuts);
  FUZZ_CHECK(whole.data == cut.data && whole.wire == cut.wire);
  FUZZ_CHECK(whole.data.size() <= stream.size());
  CheckAnswers(whole.wire);
  if (stream.find(static_cast<char>(kIac)) == std::string::npos) {
    FUZZ_CHECK(whole.data == PlainCharacters(stream) && whole.wire.empty());
  }

  // The door's own bytes go out as they are, a 255 doubled.
  std::string greeting, sent, expected;
  qbr::TelnetHandle session = qbr::StartTelnet(&greeting);
  for (char c : stream) {
    qbr::TelnetSend(*session, static_cast<uint8_t>(c), &sent);
    expected.push_back(c);
    if (static_cast<uint8_t>(c) == kIac) expected.push_back(c);
  }
  FUZZ_CHECK(sent == expected);
  return 0;
}
