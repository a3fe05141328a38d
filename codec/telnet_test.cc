/*
 * Drives the Telnet codec with hand-made byte strings and checks its two outputs: the characters
 * meant for the door and the bytes meant for the wire. A fresh Session starts with the opening
 * offers already on its wire, so a case that looks at answers alone clears that buffer first.
 * Receive appends to both buffers, which lets a stream cut into several reads be compared with the
 * same stream taken whole. Floods are held to size bounds, and the random bytes have merely to be
 * got through.
 */
#include "codec/telnet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qbr {
namespace {

// One-byte strings rather than chars, so that + joins them into a sequence instead of adding
// numbers.
const std::string kIac = "\xff";
const std::string kWill = "\xfb", kWont = "\xfc", kDo = "\xfd", kDont = "\xfe";
const std::string kSb = "\xfa", kSe = "\xf0";
const std::string kEcho = "\x01", kSga = "\x03", kTtype = "\x18", kNaws = "\x1f";
const std::string kNewEnviron = "\x27", kCompress2 = "\x56", kNop = "\xf1";

// The buffers stand before the handle because members are initialised in the order they are
// declared: StartTelnet writes the opening offers into wire, which must exist by then.
struct Session {
  std::string data;
  std::string wire;
  TelnetHandle telnet = StartTelnet(&wire);

  void Receive(const std::string& bytes) {
    TelnetReceive(*telnet, bytes.data(), bytes.size(), &data, &wire);
  }
};

TEST(Telnet, OpensByOfferingEchoAndSuppressGoAhead) {
  Session s;
  // Six bytes, FF FB 01 FF FB 03, in the order in which StartTelnet negotiates the two options.
  EXPECT_EQ(s.wire, kIac + kWill + kEcho + kIac + kWill + kSga);
}

TEST(Telnet, WhatTheCallerSendsAndWhatTheDoorAnswers) {
  static const struct {
    const char* name;
    std::string in;
    std::string data;
    // Empty where the protocol calls for no reply. A DO for an option that the door has offered
    // merely confirms the offer, while a WILL for a terminal type is a new request and gets a
    // DONT.
    std::string answer;
  } kCases[] = {
      // Characters
      {"plain text", "abc", "abc", ""},
      {"a doubled IAC is the byte 255", "a" + kIac + kIac + "b",
       "a\xff"
       "b",
       ""},
      {"CR LF is one CR", "a\r\nb", "a\rb", ""},
      {"CR NUL is one CR", std::string("a\r\0b", 4), "a\rb", ""},
      {"two Enters", "\r\n\r\n", "\r\r", ""},
      {"a bare LF stays a character", "\n", "\n", ""},
      {"a NUL not after CR stays a character", std::string("\0", 1), std::string("\0", 1), ""},
      // Commands never reach the door
      {"no-operation and are-you-there", "a" + kIac + "\xf1" + kIac + "\xf6" + "b", "ab", ""},
      {"a subnegotiation", "a" + kIac + kSb + kTtype + "\x00xterm" + kIac + kSe + "b", "ab", ""},
      {"an IAC doubled inside a subnegotiation",
       kIac + kSb + kNaws + kIac + kIac + "\x00" + kIac + kSe + "z", "z", ""},
      {"a subnegotiation for option 255", kIac + kSb + kIac + "a" + kIac + kSe + "b", "b", ""},
      {"a subnegotiation cut short by a command",
       kIac + kSb + kNewEnviron + std::string(1, '\0') + kIac + kNop + "xy", "xy", ""},
      {"a subnegotiation cut short by another",
       kIac + kSb + kNewEnviron + std::string(1, '\0') + kIac + kSb + kCompress2 + kIac + kNop +
           "hello",
       "hello", ""},
      {"a subnegotiation ends a CR's line end", "\r" + kIac + kSb + kTtype + kIac + kSe + "\n",
       "\r\n", ""},
      // Options: the door's two are taken, every other refused once
      {"the client agrees to the door's echo", kIac + kDo + kEcho, "", ""},
      {"the client agrees to suppress go-ahead", kIac + kDo + kSga, "", ""},
      {"the client offers to suppress go-ahead", kIac + kWill + kSga, "", kIac + kDo + kSga},
      {"the client offers to echo", kIac + kWill + kEcho, "", kIac + kDont + kEcho},
      {"the client offers its terminal type", kIac + kWill + kTtype, "", kIac + kDont + kTtype},
      {"the client asks for window sizes", kIac + kDo + kNaws, "", kIac + kWont + kNaws},
      {"refusals of unknown options need no answer", kIac + kWont + kTtype + kIac + kDont + kNaws,
       "", ""},
  };
  for (const auto& c : kCases) {
    Session s;
    // Takes away the opening offers, so that wire holds the answer to this input and nothing else.
    s.wire.clear();
    s.Receive(c.in);
    EXPECT_EQ(s.data, c.data) << c.name;
    EXPECT_EQ(s.wire, c.answer) << c.name;
  }
}

TEST(Telnet, SequencesSplitAcrossReadsAreJoined) {
  Session s;
  // Each byte in a read of its own.
  std::string in = "a\r\n" + kIac + kIac + kIac + kSb + kTtype + "xy" + kIac + kSe + "b\r" +
                   std::string(1, '\0') + "c";
  // A sequence can finish only if the framing state and the pending CR are kept in the session
  // between calls. The LF and the NUL that follow a CR are dropped although they come in a later
  // read, and the doubled IAC still gives one 255. Building the string from a count and a char
  // keeps a NUL as a real byte.
  for (char c : in) s.Receive(std::string(1, c));
  EXPECT_EQ(s.data,
            "a\r\xff"
            "b\rc");
}

TEST(Telnet, EveryCutOfAStreamGivesTheSameCharactersAndAnswers) {
  static const struct {
    const char* name;
    std::string in;
    std::string data;
  } kCases[] = {
      // Found by fuzz_telnet: a NEW-ENVIRON subnegotiation cut short by
      // another, which is cut short by a command in turn.
      {"nested and cut-short subnegotiations",
       kIac + kSb + kNewEnviron + std::string(1, '\0') + kIac + kSb + "\xfa" + kCompress2 +
           "\x0c\x0c" + kIac + "\x0c\x0c\x0c" + kIac,
       "\x0c\x0c"},
      {"commands, options and line ends",
       "a\r" + kIac + kSb + kNewEnviron + "\x01" + kIac + kWill + kTtype + "\n" + kIac + kIac +
           "\r" + std::string(1, '\0') + kIac + kDo + kSga + "b",
       "a\r\n\xff\rb"},
  };
  for (const auto& c : kCases) {
    Session whole;
    whole.Receive(c.in);
    // Checked against fixed text first, since two runs could agree and both be wrong. In the first
    // case the 0x0c right after an IAC is that command's byte, so two of the three are characters;
    // the last IAC stays held, waiting for its second byte.
    EXPECT_EQ(whole.data, c.data) << c.name;
    // Cuts run from 0 to the full length, so the first or the second read can be empty, and an
    // empty read must change nothing.
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      Session two;
      two.Receive(c.in.substr(0, cut));
      two.Receive(c.in.substr(cut));
      EXPECT_EQ(two.data, whole.data) << c.name << ", cut at " << cut;
      // Neither wire was cleared, but both begin with the same opening offers, so any difference
      // lies in the answers.
      EXPECT_EQ(two.wire, whole.wire) << c.name << ", cut at " << cut;
    }
    Session bytes;
    for (char b : c.in) bytes.Receive(std::string(1, b));
    EXPECT_EQ(bytes.data, whole.data) << c.name << ", a byte at a time";
    EXPECT_EQ(bytes.wire, whole.wire) << c.name << ", a byte at a time";
  }
}

TEST(Telnet, AnEndlessSubnegotiationNeverBecomesCharacters) {
  Session s;
  s.Receive(kIac + kSb + kTtype);
  // 100 reads of 4096 bytes make 409,600 bytes of content with no end in sight, far beyond what a
  // parser would be likely to buffer.
  for (int i = 0; i < 100; ++i) s.Receive(std::string(4096, 'x'));
  EXPECT_EQ(s.data, "");
  // The end must still be recognised after all that, and the text behind it taken as characters.
  s.Receive(kIac + kSe + "ok");
  EXPECT_EQ(s.data, "ok");
}

TEST(Telnet, ACallerCannotTurnOnCompressedInput) {
  // libtelnet takes IAC SB COMPRESS2 IAC SE as the start of a zlib stream.
  for (bool one_read : {true, false}) {
    Session s;
    if (one_read) {
      s.Receive(kIac + kSb + kCompress2 + kIac + kSe + "hello");
    } else {
      s.Receive(kIac + kSb + kCompress2 + kIac + kSe);
      // Here the text comes in a read of its own, so a decompressor left switched on by the read
      // before would show as well.
      s.Receive("hello");
    }
    EXPECT_EQ(s.data, "hello") << one_read;
  }
}

TEST(Telnet, AnOptionStormGetsAtMostOneAnswerPerRequest) {
  Session s;
  s.wire.clear();
  std::string storm;
  // One turn adds two requests of three bytes, 6000 bytes in all. A refusal is three bytes too, so
  // one answer per request can at most equal the input.
  for (int i = 0; i < 1000; ++i) storm += kIac + kWill + kTtype + kIac + kDo + kNaws;
  s.Receive(storm);
  EXPECT_EQ(s.data, "");
  EXPECT_LE(s.wire.size(), storm.size());
  EXPECT_EQ(s.wire.substr(0, 6), kIac + kDont + kTtype + kIac + kWont + kNaws);
}

TEST(Telnet, AnswersToAClientThatNeverReadsStopGrowing) {
  Session s;
  std::string storm;
  for (int i = 0; i < 100000; ++i) storm += kIac + kWill + kTtype;
  s.Receive(storm);
  // Answering all 100,000 requests would take 300,000 bytes. The limit is tested before an answer
  // is appended, so the buffer may end a little above 65536: from the 6 opening bytes, answers of
  // three bytes reach 65535, then 65538, and stop.
  EXPECT_LT(s.wire.size(), size_t{70000});
  // The door's own output is never dropped.
  TelnetSend(*s.telnet, 'x', &s.wire);
  // TelnetSend leaves answering unset, so the limit does not hold this byte back although the
  // buffer already stands above it.
  EXPECT_EQ(s.wire.back(), 'x');
}

TEST(Telnet, TheDoorsByte255IsDoubled) {
  Session s;
  s.wire.clear();
  for (uint8_t c : {uint8_t{'a'}, uint8_t{255}, uint8_t{'\r'}, uint8_t{'\n'}})
    TelnetSend(*s.telnet, c, &s.wire);
  // CR and LF pass as they are: no NUL or LF is added to either, and the 255 alone takes a second
  // byte.
  EXPECT_EQ(s.wire, "a" + kIac + kIac + "\r\n");
}

TEST(Telnet, RandomBytesNeitherCrashNorHang) {
  // A fixed seed makes a failing run repeat with the same bytes.
  std::mt19937 random(1991);
  for (int run = 0; run < 200; ++run) {
    Session s;
    for (int chunk = 0; chunk < 20; ++chunk) {
      // Lengths run from 0 to 511, so empty reads occur too.
      std::string bytes(random() % 512, '\0');
      for (char& c : bytes) {
        // Mostly protocol bytes, so every state is reached.
        uint32_t r = random();
        // About a third are drawn from 0xf0 to 0xff, the range that holds SE, SB, the four option
        // commands and IAC; the others may be any byte.
        c = static_cast<char>(r % 3 == 0 ? 0xf0 + (r >> 8) % 16 : (r >> 8) % 256);
      }
      s.Receive(bytes);
      // Emptied after each read, so the answers do not pile up to the limit and go on being
      // written.
      s.wire.clear();
    }
  }
}

}  // namespace
}  // namespace qbr
