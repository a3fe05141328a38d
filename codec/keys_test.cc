#include "codec/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace qbr {
namespace {

// Decodes all of `bytes` at one moment and returns the keys as a string.
std::string Keys(const std::string& bytes, KeyDecoder* decoder = nullptr, int64_t now_ms = 0) {
  KeyDecoder local;
  KeyDecoder& d = decoder ? *decoder : local;
  std::deque<uint8_t> keys;
  DecodeKeyBytes(d, bytes, now_ms, keys);
  return std::string(keys.begin(), keys.end());
}

std::string Special(uint8_t scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

TEST(KeyDecoderTest, EachSequenceGivesItsScanCode) {
  const struct {
    const char* bytes;
    uint8_t scan;
  } kCases[] = {
      {"\x1b[A", 72},   {"\x1bOA", 72},   {"\x1b[B", 80},   {"\x1bOB", 80},   {"\x1b[D", 75},
      {"\x1bOD", 75},   {"\x1b[C", 77},   {"\x1bOC", 77},   {"\x1b[H", 71},   {"\x1bOH", 71},
      {"\x1b[1~", 71},  {"\x1b[7~", 71},  {"\x1b[F", 79},   {"\x1bOF", 79},   {"\x1b[4~", 79},
      {"\x1b[8~", 79},  {"\x1b[5~", 73},  {"\x1b[6~", 81},  {"\x1b[2~", 82},  {"\x1b[3~", 83},
      {"\x1bOP", 59},   {"\x1bOQ", 60},   {"\x1bOR", 61},   {"\x1bOS", 62},   {"\x1b[11~", 59},
      {"\x1b[12~", 60}, {"\x1b[13~", 61}, {"\x1b[14~", 62}, {"\x1b[[A", 59},  {"\x1b[[E", 63},
      {"\x1b[15~", 63}, {"\x1b[17~", 64}, {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67},
      {"\x1b[21~", 68},
  };
  for (const auto& c : kCases) {
    // Between two plain keys, so that nothing before or after is lost.
    EXPECT_EQ(Keys(std::string("a") + c.bytes + "b"), "a" + Special(c.scan) + "b") << c.bytes + 1;
  }
}

TEST(KeyDecoderTest, AltLettersEitherCase) {
  const std::string kLetters = "QWERTYUIOPASDFGHJKLZXCVBNM";
  const uint8_t kScans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                            33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (size_t i = 0; i < kLetters.size(); ++i) {
    char upper = kLetters[i];
    char lower = static_cast<char>(upper - 'A' + 'a');
    if (upper != 'O') {
      EXPECT_EQ(Keys(std::string("\x1b") + upper), Special(kScans[i])) << upper;
      EXPECT_EQ(Keys(std::string("\x1b") + lower), Special(kScans[i])) << lower;
    }
  }
  // ESC O begins a sequence too: it is Alt-O once nothing follows in time.
  KeyDecoder d;
  EXPECT_EQ(Keys("\x1bO", &d, 1000), "");
  std::deque<uint8_t> keys;
  ExpireKeySequence(d, 1000 + kEscapeWaitMs, keys);
  EXPECT_EQ(std::string(keys.begin(), keys.end()), Special(24));
  EXPECT_EQ(Keys("\x1bo"), Special(24));
}

TEST(KeyDecoderTest, LoneEscapeWaitsItsTime) {
  KeyDecoder d;
  std::deque<uint8_t> keys;
  DecodeKeyBytes(d, "\x1b", 1000, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(KeySequenceWaitMs(d, 1000), kEscapeWaitMs);
  EXPECT_EQ(KeySequenceWaitMs(d, 1030), kEscapeWaitMs - 30);
  ExpireKeySequence(d, 1000 + kEscapeWaitMs - 1, keys);
  EXPECT_TRUE(keys.empty());
  ExpireKeySequence(d, 1000 + kEscapeWaitMs, keys);
  EXPECT_EQ(std::string(keys.begin(), keys.end()), "\x1b");
  EXPECT_EQ(KeySequenceWaitMs(d, 2000), -1);
  // The next byte after the wait is a key of its own.
  EXPECT_EQ(Keys("[", &d, 2000), "[");
}

TEST(KeyDecoderTest, EscapeTwiceIsTheEscKeyThenANewSequence) {
  EXPECT_EQ(Keys("\x1b\x1b[A"), "\x1b" + Special(72));
  KeyDecoder d;
  std::deque<uint8_t> keys;
  DecodeKeyBytes(d, "\x1b\x1b", 0, keys);
  EndKeySequence(d, keys);
  EXPECT_EQ(std::string(keys.begin(), keys.end()), "\x1b\x1b");
}

TEST(KeyDecoderTest, UnknownSequencesAreSwallowedWhole) {
  const char* kUnknown[] = {
      "\x1b[1;5A",   // Ctrl-Up
      "\x1b[24~",    // F12
      "\x1b[?1;2c",  // a terminal's answer to a query
      "\x1bOx",      // application keypad
      "\x1b[Z",      // Shift-Tab
      "\x1b"
      "1",                                     // Alt-1
      "\x1b[[Z",                               // no such console key
      "\x1b[123456789012345678901234567890~",  // longer than any known one
  };
  for (const char* seq : kUnknown) EXPECT_EQ(Keys(std::string("x") + seq + "y"), "xy") << seq + 1;
  // A control character cannot go on with a sequence: the sequence goes, the
  // character stays.
  EXPECT_EQ(Keys("\x1b[1\r"), "\r");
  // Unfinished at the end of the input: swallowed.
  KeyDecoder d;
  std::deque<uint8_t> keys;
  DecodeKeyBytes(d, "\x1b[5", 0, keys);
  EndKeySequence(d, keys);
  EXPECT_TRUE(keys.empty());
}

TEST(KeyDecoderTest, SequenceSplitAcrossReads) {
  KeyDecoder d;
  EXPECT_EQ(Keys("a\x1b", &d, 100), "a");
  EXPECT_EQ(Keys("[", &d, 110), "");
  EXPECT_EQ(Keys("2", &d, 120), "");
  EXPECT_EQ(Keys("1~b", &d, 130), Special(68) + "b");
  // Each byte restarts the wait.
  EXPECT_EQ(Keys("\x1b", &d, 200), "");
  EXPECT_EQ(Keys("O", &d, 240), "");
  EXPECT_EQ(KeySequenceWaitMs(d, 260), kEscapeWaitMs - 20);
  EXPECT_EQ(Keys("B", &d, 280), Special(80));
}

TEST(KeyDecoderTest, PlainBytesPassAndDelIsBackspace) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != 27) all.push_back(static_cast<char>(b));
  std::string expected = all;
  expected[expected.find('\x7f')] = 8;  // DEL
  EXPECT_EQ(Keys(std::string(1, '\0') + all), std::string(1, '\0') + expected);
}

}  // namespace
}  // namespace qbr
