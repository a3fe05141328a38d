// The key decoder fed what a caller's terminal may send, in the bursts and
// at the times the input chooses. However the bytes are cut into reads, the
// keys must come out the same; a pending sequence is always an ESC and
// never outgrows its bound; bytes without ESC are keys as they are.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "codec/keys.h"
#include "fuzz/check.h"

namespace {
constexpr uint8_t kEsc = 27;

void CheckDecoder(const qbr::KeyDecoder& d, int64_t now_ms) {
  FUZZ_CHECK(d.pending.empty() || static_cast<uint8_t>(d.pending[0]) == kEsc);
  FUZZ_CHECK(d.pending.size() <= 16);
  int64_t wait = qbr::KeySequenceWaitMs(d, now_ms);
  FUZZ_CHECK(wait >= -1 && wait <= qbr::kEscapeWaitMs);
  FUZZ_CHECK((wait == -1) == d.pending.empty());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two decoders: one takes each burst in one read, the other byte by byte.
  qbr::KeyDecoder whole, bytewise;
  std::deque<uint8_t> whole_keys, bytewise_keys;
  std::string all_bytes;
  int64_t now_ms = 1000;
  size_t i = 0;
  while (i < size) {
    uint8_t op = data[i++];
    switch (op % 4) {
      case 0: {  // a burst of up to 15 bytes
        size_t n = std::min<size_t>(op / 4 % 16, size - i);
        std::string burst(reinterpret_cast<const char*>(data + i), n);
        i += n;
        all_bytes += burst;
        qbr::DecodeKeyBytes(whole, burst, now_ms, whole_keys);
        for (char c : burst)
          qbr::DecodeKeyBytes(bytewise, std::string(1, c), now_ms, bytewise_keys);
        break;
      }
      case 1:  // time passes, up to 63 ms
        now_ms += op / 4;
        break;
      case 2:  // the wait for the next byte ends
        qbr::ExpireKeySequence(whole, now_ms, whole_keys);
        qbr::ExpireKeySequence(bytewise, now_ms, bytewise_keys);
        break;
      default: {  // the door takes a special key
        uint8_t a = 0, b = 0;
        bool took_a = qbr::TakeSpecialKey(whole_keys, &a);
        bool took_b = qbr::TakeSpecialKey(bytewise_keys, &b);
        FUZZ_CHECK(took_a == took_b && a == b);
        break;
      }
    }
    CheckDecoder(whole, now_ms);
    CheckDecoder(bytewise, now_ms);
    FUZZ_CHECK(whole_keys == bytewise_keys);
  }
  qbr::EndKeySequence(whole, whole_keys);
  qbr::EndKeySequence(bytewise, bytewise_keys);
  FUZZ_CHECK(whole.pending.empty() && whole_keys == bytewise_keys);

  // Without an ESC every byte is its own key, DEL being Backspace.
  if (all_bytes.find(static_cast<char>(kEsc)) == std::string::npos) {
    qbr::KeyDecoder plain;
    std::deque<uint8_t> keys, expected;
    qbr::DecodeKeyBytes(plain, all_bytes, now_ms, keys);
    for (char c : all_bytes) expected.push_back(c == 127 ? 8 : static_cast<uint8_t>(c));
    FUZZ_CHECK(keys == expected);
  }
  return 0;
}
