#include "terminal/link.h"

#include <gtest/gtest.h>

#include "common/state.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

TEST(LinkTest, LineSettingsByte) {
  static const struct {
    uint16_t speed;
    uint8_t data_bits;
    char parity;
    uint8_t stop_bits;
    uint8_t byte;
  } kCases[] = {
      // The door's own 8N1 at each speed; speeds outside the table use code 000.
      {300, 8, 'N', 1, 0x43},
      {1200, 8, 'N', 1, 0x83},
      {2400, 8, 'N', 1, 0xA3},
      {4800, 8, 'N', 1, 0xC3},
      {9600, 8, 'N', 1, 0xE3},
      {19200, 8, 'N', 1, 0x03},
      {110, 8, 'N', 1, 0x03},
      {19, 8, 'N', 1, 0x03},
      {100, 8, 'N', 1, 0x03},
      {150, 8, 'N', 1, 0x23},
      {600, 8, 'N', 1, 0x63},
      {65535, 8, 'N', 1, 0x03},
      // Data bits: 5 to 8 give 0 to 3, any other count 0.
      {2400, 5, 'N', 1, 0xA0},
      {2400, 6, 'N', 1, 0xA1},
      {2400, 7, 'N', 1, 0xA2},
      {2400, 4, 'N', 1, 0xA0},
      {2400, 9, 'N', 1, 0xA0},
      // Parity in either case; other letters act like N.
      {2400, 8, 'O', 1, 0xAB},
      {2400, 8, 'o', 1, 0xAB},
      {2400, 8, 'E', 1, 0xBB},
      {2400, 8, 'e', 1, 0xBB},
      {2400, 8, 'n', 1, 0xA3},
      {2400, 8, 'M', 1, 0xA3},
      {2400, 8, 'S', 1, 0xA3},
      // Stop bits: 2 adds 0x04, any other count nothing.
      {2400, 8, 'N', 2, 0xA7},
      {2400, 8, 'N', 0, 0xA3},
      {2400, 8, 'N', 3, 0xA3},
      {9600, 7, 'E', 2, 0xFE},
      {300, 5, 'o', 2, 0x4C},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    FossilSetLine(2, c.speed, c.data_bits, c.parity, c.stop_bits);
    ASSERT_EQ(p.line_settings.size(), 1u) << c.speed;
    EXPECT_EQ(p.line_settings[0], c.byte)
        << c.speed << " " << int{c.data_bits} << c.parity << int{c.stop_bits};
  }
}

TEST(LinkTest, SpeedZeroMakesNoCall) {
  TestPlatform p;
  FossilSetLine(1, 0, 8, 'N', 1);
  EXPECT_TRUE(p.line_settings.empty());
}

TEST(LinkTest, InitOpensThePortQuietly) {
  TestPlatform p;
  EXPECT_EQ(ExitCodeOf([] { FossilInit(3); }), -1);
  EXPECT_EQ(p.opened_ports, std::vector<int>{3});
  EXPECT_EQ(p.screen, "");
}

TEST(LinkTest, InitWithNothingAnsweringEndsWithOne) {
  TestPlatform p;
  Drop.PortNumber = 1;
  p.link_answers = false;
  EXPECT_EQ(ExitCodeOf([] { FossilInit(1); }), 1);
  // Local screen only; the message begins with Ctrl-D, not a blank.
  EXPECT_EQ(p.screen, "\r\n\x04 Fossil driver is not loaded.\r\n");
  EXPECT_EQ(p.sent, "");
}

TEST(LinkTest, DtrIsRaisedOnlyByOne) {
  static const struct {
    uint8_t raise;
    int raised;
    int lowered;
  } kCases[] = {{1, 1, 0}, {0, 0, 1}, {2, 0, 1}, {255, 0, 1}};
  for (const auto& c : kCases) {
    TestPlatform p;
    FossilSetDtr(1, c.raise);
    EXPECT_EQ(p.dtr_raised, c.raised) << int{c.raise};
    EXPECT_EQ(p.dtr_lowered, c.lowered) << int{c.raise};
  }
}

TEST(LinkTest, CarrierPresent) {
  TestPlatform p;
  p.carrier = false;
  // Local use has no modem: always present, without asking the link.
  EXPECT_TRUE(CarrierPresent(0));
  EXPECT_FALSE(CarrierPresent(1));
  p.carrier = true;
  EXPECT_TRUE(CarrierPresent(1));
  // A hang-up signal to the door is a lost carrier, in local use too.
  p.hangup_signalled = true;
  EXPECT_FALSE(CarrierPresent(1));
  EXPECT_FALSE(CarrierPresent(0));
}

TEST(LinkTest, SendAndReceivePassBytesUnchanged) {
  TestPlatform p;
  p.TypeRemote(std::string("\0\xff\r", 3));
  std::string got;
  while (FossilCharReady(1)) got.push_back(static_cast<char>(FossilReceive(1)));
  EXPECT_EQ(got, std::string("\0\xff\r", 3));
  for (char c : got) FossilSend(1, Code(c));
  EXPECT_EQ(p.sent, got);
}

TEST(LinkTest, ANulOrLfAfterTheCallersCrIsPartOfTheLineEnd) {
  using namespace std::string_literals;
  static const struct {
    const char* name;
    std::vector<std::string> reads;  // what arrives in each read, in order
    std::string taken;
  } kCases[] = {
      // A Telnet client's Enter (CR NUL) and a terminal's (CR LF), whole or
      // split, and twice in a row.
      {"CR NUL together", {"a\r\0b"s}, "a\rb"},
      {"CR NUL split", {"a\r"s, "\0"s, "b"s}, "a\rb"},
      {"CR NUL twice", {"\r\0\r"s, "\0"s}, "\r\r"},
      {"CR LF together", {"a\r\nb"s}, "a\rb"},
      {"CR LF split", {"a\r"s, "\n"s, "b"s}, "a\rb"},
      {"CR LF twice", {"\r\n\r"s, "\n"s}, "\r\r"},
      {"CR alone", {"a\r"s, "b\r"s}, "a\rb\r"},
      // Only the one byte right after a CR goes; every other NUL or LF is a key.
      {"a lone NUL", {"a\0"s}, "a\0"s},
      {"a lone LF", {"a\n"s}, "a\n"},
      {"a second NUL", {"\r\0\0"s}, "\r\0"s},
      {"a second LF", {"\r\n\n"s}, "\r\n"},
      {"a NUL after CR LF", {"\r\n\0"s}, "\r\0"s},
      {"an LF after CR NUL", {"\r\0\n"s}, "\r\n"},
      {"a NUL first", {"\0\r"s}, "\0\r"s},
      {"LF CR", {"\n\r"s}, "\n\r"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    std::string taken;
    int64_t at = 0;
    for (const std::string& read : c.reads) {
      p.TypeRemote(read, at);
      p.Advance(at == 0 ? 0 : 300);
      at = 300;
      while (FossilCharReady(1)) taken.push_back(static_cast<char>(FossilReceive(1)));
    }
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_FALSE(FossilCharReady(1)) << c.name;
  }
}

}  // namespace
}  // namespace qbr
