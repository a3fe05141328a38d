#include "codec/caller_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace qbr {
namespace {

// The keys `bytes` give, taken at one moment.
std::string Keys(const std::string& bytes, CallerInput* state = nullptr) {
  CallerInput local;
  CallerInput& in = state ? *state : local;
  for (char c : bytes) TakeCallerByte(in, static_cast<uint8_t>(c), 0);
  return in.Keys;
}

TEST(CallerKeysTest, WhatEachRunOfBytesTypes) {
  const struct {
    const char* what;
    std::string bytes;
    std::string keys;
  } kCases[] = {
      {"plain text", "12 Main St\r", "12 Main St\r"},
      {"controls as they are", std::string("\t\n\0\x18\x08", 5), std::string("\t\n\0\x18\x08", 5)},
      // A terminal's Backspace key.
      {"DEL", "12 Max\x7fin St", "12 Max\bin St"},
      // UTF-8: one character each, as code page 437.
      {"u umlaut", "M\xc3\xbchlenweg 5", "M\x81hlenweg 5"},
      {"sharp s",
       "Stra\xc3\x9f"
       "e 7",
       "Stra\xe1"
       "e 7"},
      {"n tilde",
       "Pe\xc3\xb1"
       "a",
       "Pe\xa4"
       "a"},
      {"c cedilla", "Fran\xc3\xa7ois", "Fran\x87ois"},
      {"a ring", "\xc3\x85sgatan", "\x8fsgatan"},
      {"the plain letter",
       "\xc5\x81\xc3\xb3"
       "dzka",
       "L\xa2"
       "dzka"},
      {"no such character",
       "\xe2\x82\xac"
       "5",
       "\x07"
       "5"},
      {"a box drawn in UTF-8", "\xe2\x95\x94", "\xc9"},
      {"four bytes", "\xf0\x9f\x98\x80!", "\x07!"},
      // The same typed in code page 437.
      {"code page 437",
       "M\x81hlenweg, Stra\xe1"
       "e, Pe\xa4"
       "a",
       "M\x81hlenweg, Stra\xe1"
       "e, Pe\xa4"
       "a"},
      // Bytes that are no well-formed sequence stay code page 437.
      {"overlong", "\xc0\xaf", "\xc0\xaf"},
      {"overlong of three", "\xe0\x80\xaf", "\xe0\x80\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"cut short by ASCII", "\xe2\x82x", "\xe2\x82x"},
      {"a lead byte, then a character", "\xc3\xc3\xbc", "\xc3\x81"},
      {"a lead byte, then Enter", "Preu\xe1\r", "Preu\xe1\r"},
      // Escape sequences are one key each and type nothing.
      {"cursor and function keys", "12 Ma\x1b[A\x1b[2;5~\x1bOP\x1b[Din St", "12 Main St"},
      {"the Linux console's F1", "a\x1b[[Ab", "ab"},
      {"a lone ESC before a letter", "\x1bj1", "\x1bj1"},
      {"two ESCs", "\x1b\x1b[A", "\x1b"},
      {"a sequence cut by Enter", "\x1b[2\r", "\r"},
      {"SS3 cut by Enter", "\x1bO\r", "\r"},
      {"a sequence cut by UTF-8", "\x1b[\xc3\xbc", "\x81"},
      {"a lead byte before a sequence", "\xc3\x1b[A", "\xc3"},
      {"a sequence past any key's", "\x1b[" + std::string(30, '1') + "A",
       std::string(16, '1') + "A"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Keys(c.bytes), c.keys) << c.what;
    // Cut between two reads anywhere, moments apart: the same keys.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      CallerInput in;
      for (char b : c.bytes.substr(0, cut)) TakeCallerByte(in, static_cast<uint8_t>(b), 0);
      EndOverdueCallerKey(in, 10);
      for (char b : c.bytes.substr(cut)) TakeCallerByte(in, static_cast<uint8_t>(b), 20);
      EXPECT_EQ(in.Keys, c.keys) << c.what << ", cut at " << cut;
    }
  }
}

TEST(CallerKeysTest, AnUnfinishedKeyWaitsForItsNextByte) {
  // A lead byte waits however long: its next byte decides.
  CallerInput in;
  EXPECT_EQ(Keys("Stra\xc3", &in), "Stra");
  EXPECT_EQ(CallerKeyDueMs(in, 0), -1);
  EndOverdueCallerKey(in, 3600000);
  EXPECT_EQ(in.Keys, "Stra");
  EXPECT_EQ(Keys("\x9f", &in), "Stra\xe1");
  EXPECT_EQ(in.Unfinished, "");
  // Nothing unfinished, nothing due.
  EXPECT_EQ(CallerKeyDueMs(CallerInput(), 0), -1);
}

TEST(CallerKeysTest, AnEscapeSequenceEndsForWantOfItsNextByte) {
  const struct {
    const char* what;
    const char* bytes;
    const char* keys;
  } kCases[] = {
      {"a lone ESC is the Esc key", "\x1b", "\x1b"},
      {"ESC [ types nothing", "\x1b[", ""},
      {"ESC O types nothing", "\x1bO", ""},
      {"nor a sequence with parameters", "\x1b[2;5", ""},
  };
  for (const auto& c : kCases) {
    CallerInput in;
    for (const char* b = c.bytes; *b; ++b) TakeCallerByte(in, static_cast<uint8_t>(*b), 1000);
    // Due 50 ms after its last byte.
    EXPECT_EQ(CallerKeyDueMs(in, 1000), kEscapeWaitMs) << c.what;
    EXPECT_EQ(CallerKeyDueMs(in, 1049), 1) << c.what;
    EndOverdueCallerKey(in, 1049);
    EXPECT_EQ(in.Keys, "") << c.what;
    EXPECT_EQ(CallerKeyDueMs(in, 2000), 0) << c.what;
    EndOverdueCallerKey(in, 1050);
    EXPECT_EQ(in.Keys, c.keys) << c.what;
    EXPECT_EQ(in.Unfinished, "") << c.what;
    EXPECT_EQ(CallerKeyDueMs(in, 1050), -1) << c.what;
  }
  // Each byte of a sequence gives it another 50 ms.
  CallerInput in;
  TakeCallerByte(in, 27, 0);
  TakeCallerByte(in, '[', 40);
  EXPECT_EQ(CallerKeyDueMs(in, 60), 30);
  TakeCallerByte(in, 'A', 80);
  EXPECT_EQ(in.Keys, "");
  EXPECT_EQ(CallerKeyDueMs(in, 80), -1);
}

}  // namespace
}  // namespace qbr
