// The caller's key decoder fed what a hostile or broken terminal may send,
// with time passing between the bytes and the door looking for overdue
// sequences. The unfinished key stays a short ESC sequence or a UTF-8 lead
// byte with its continuation; without ESC and DEL the keys are the text read
// as UTF-8 where it is well-formed, as a drop file's name is read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/caller_keys.h"
#include "codec/cp437.h"
#include "fuzz/check.h"

namespace {
constexpr uint8_t kEsc = 27;

void CheckState(const qbr::CallerInput& in, int64_t now_ms) {
  const std::string& u = in.Unfinished;
  bool escape = !u.empty() && static_cast<uint8_t>(u[0]) == kEsc;
  int64_t due = qbr::CallerKeyDueMs(in, now_ms);
  FUZZ_CHECK(due >= -1 && due <= qbr::kEscapeWaitMs);
  FUZZ_CHECK((due >= 0) == escape);
  if (escape) {
    FUZZ_CHECK(u.size() < 16);
    for (size_t i = 1; i < u.size(); ++i)
      FUZZ_CHECK(static_cast<uint8_t>(u[i]) >= 0x20 && static_cast<uint8_t>(u[i]) <= 0x7E);
  } else if (!u.empty()) {
    size_t length = static_cast<size_t>(qbr::Utf8Length(static_cast<uint8_t>(u[0])));
    FUZZ_CHECK(length > u.size());
    for (size_t i = 1; i < u.size(); ++i)
      FUZZ_CHECK(qbr::Utf8GoesOn(u.substr(0, i), static_cast<uint8_t>(u[i])));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qbr::CallerInput in;
  std::string all_bytes;
  int64_t now_ms = 1000;
  size_t i = 0;
  while (i < size) {
    uint8_t op = data[i++];
    switch (op % 3) {
      case 0: {  // a read of up to 63 bytes
        size_t n = op / 3 % 64;
        for (; n > 0 && i < size; --n, ++i) {
          all_bytes.push_back(static_cast<char>(data[i]));
          qbr::TakeCallerByte(in, data[i], now_ms);
          CheckState(in, now_ms);
        }
        break;
      }
      case 1:  // time passes, up to 84 ms
        now_ms += op / 3;
        break;
      default:  // the door looks for an overdue sequence
        qbr::EndOverdueCallerKey(in, now_ms);
        break;
    }
    CheckState(in, now_ms);
  }

  // Without ESC and DEL, and without the two characters that stand for a
  // missing one on either side, the keys and a lead byte still waiting are
  // the bytes read as a drop file's name is.
  if (all_bytes.find_first_of(std::string("\x1b\x7f\x07?", 4)) == std::string::npos) {
    std::string keys = in.Keys + in.Unfinished;
    for (char& c : keys)
      if (c == static_cast<char>(qbr::kNoCharacter)) c = '?';
    FUZZ_CHECK(keys == qbr::Utf8AsCp437(all_bytes));
  }
  return 0;
}
