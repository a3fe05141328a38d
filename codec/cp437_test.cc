#include "codec/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qbr {
namespace {

std::string Shown(const std::string& bytes) {
  std::string out;
  AppendCp437AsUtf8(bytes, &out);
  return out;
}

TEST(Cp437Test, HighBytesBecomeTheirCharacters) {
  const struct {
    uint8_t byte;
    const char* utf8;
  } kCases[] = {
      {128, "Ç"}, {154, "Ü"}, {158, "₧"}, {159, "ƒ"}, {176, "░"},      {179, "│"}, {201, "╔"},
      {205, "═"}, {219, "█"}, {220, "▄"}, {223, "▀"}, {224, "α"},      {227, "π"}, {236, "∞"},
      {248, "°"}, {250, "·"}, {251, "√"}, {254, "■"}, {255, "\u00a0"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Shown(std::string(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
}

TEST(Cp437Test, LowBytesStayAndEveryHighByteIsDistinct) {
  std::string low;
  for (int b = 0; b < 128; ++b) low.push_back(static_cast<char>(b));
  EXPECT_EQ(Shown(low), low);
  std::set<std::string> seen;
  for (int b = 128; b < 256; ++b) {
    std::string s = Shown(std::string(1, static_cast<char>(b)));
    ASSERT_GE(s.size(), 2u) << b;
    EXPECT_TRUE(seen.insert(s).second) << b;
  }
  EXPECT_EQ(Shown("\x1b[0;1m\xdc\xdc ok\r\n"), "\x1b[0;1m▄▄ ok\r\n");
}

TEST(Cp437Test, C1CodesShownForAnotherEightBitScreen) {
  std::string out;
  AppendC1Shown(std::string("a\x1b[1m\x7f\x80\x81\x9b\x9f\xa0\xdb", 12), &out);
  // C0, DEL and ASCII are the door's own to send; from 160 up no code.
  EXPECT_EQ(out, "a\x1b[1m\x7f<80><81><9B><9F>\xa0\xdb");
}

TEST(Cp437Test, LocaleDecidesByTheFirstSetVariable) {
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } kCases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},  {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "C.UTF-8", true},      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},       {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {"C", nullptr, "en_US.UTF-8", false},      // LC_ALL wins
      {"", "en_US.UTF-8", "C", true},            // an empty one counts as unset
      {nullptr, "POSIX", "en_US.UTF-8", false},  // LC_CTYPE before LANG
  };
  for (const auto& c : kCases)
    EXPECT_EQ(LocaleIsUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
}

// Every character of the code page, from its UTF-8 form, back to its byte.
TEST(Cp437Test, EveryCharacterComesBackFromItsUtf8Form) {
  for (int b = 32; b < 256; ++b) {
    if (b == 127) continue;  // DEL: a control, not the house it is drawn as
    std::string utf8 = Shown(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(Utf8AsCp437(utf8), std::string(1, static_cast<char>(b))) << b;
    if (b >= 128) {
      ASSERT_EQ(static_cast<size_t>(Utf8Length(static_cast<uint8_t>(utf8[0]))), utf8.size()) << b;
      EXPECT_EQ(Cp437Of(Utf8CodePoint(utf8)), b) << b;
    }
  }
}

TEST(Cp437Test, TypableCharacters) {
  std::string typable;
  for (int b = 0; b < 256; ++b)
    if (TypableCp437(static_cast<uint8_t>(b))) typable.push_back(static_cast<char>(b));
  std::string expected;
  for (int b = 32; b <= 126; ++b) expected.push_back(static_cast<char>(b));
  for (int b = 128; b <= 175; ++b) expected.push_back(static_cast<char>(b));
  for (int b = 224; b <= 253; ++b) expected.push_back(static_cast<char>(b));
  EXPECT_EQ(typable, expected);
  // The letters and marks a caller abroad types; not a shade, a box or the square.
  for (const char* c :
       {"ü", "ß", "Ñ", "ñ", "é", "Å", "ª", "º", "¿", "¡", "«", "»", "£", "¥", "¢", "½", "¼", "°"})
    EXPECT_TRUE(TypableCp437(static_cast<uint8_t>(Utf8AsCp437(c)[0]))) << c;
  for (const char* c : {"░", "│", "╔", "█", "■", "\u00a0"})
    EXPECT_FALSE(TypableCp437(static_cast<uint8_t>(Utf8AsCp437(c)[0]))) << c;
}

TEST(Cp437Test, LettersTheCodePageLacksFallBackToTheirPlainLetter) {
  const struct {
    const char* utf8;
    int cp437;
  } kCases[] = {
      {"Ł", 'L'},
      {"ł", 'l'},
      {"ő", 'o'},
      {"Ő", 'O'},
      {"Ø", 'O'},
      {"ø", 'o'},
      {"Š", 'S'},
      {"ș", 's'},
      {"Ț", 'T'},
      {"ğ", 'g'},
      {"İ", 'I'},
      {"ı", 'i'},
      {"Ã", 'A'},
      {"õ", 'o'},
      {"Ý", 'Y'},
      {"Ÿ", 'Y'},
      {"ž", 'z'},
      {"Đ", 'D'},
      // What the code page has is never a fallback.
      {"ü", 0x81},
      {"Ü", 0x9A},
      {"ß", 0xE1},
      {"ÿ", 0x98},
      {"\u00a0", 0xFF},
      // No plain letter: thorn, the ligatures, signs and other scripts.
      {"Þ", -1},
      {"þ", -1},
      {"Œ", -1},
      {"Ĳ", -1},
      {"×", -1},
      {"€", -1},
      {"Ж", -1},
      {"中", -1},
      {"😀", -1},
      {"\u0080", -1},
  };
  for (const auto& c : kCases) {
    std::string s = c.utf8;
    ASSERT_EQ(static_cast<size_t>(Utf8Length(static_cast<uint8_t>(s[0]))), s.size()) << c.utf8;
    EXPECT_EQ(Cp437Of(Utf8CodePoint(s)), c.cp437) << c.utf8;
  }
}

TEST(Cp437Test, Utf8TextAsCp437) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } kCases[] = {
      {"UTF-8 letters", "J\xc3\xb6rg M\xc3\xbcller", "J\x94rg M\x81ller"},
      {"a fallback",
       "\xc5\x81\xc3\xb3"
       "dzka",
       "L\xa2"
       "dzka"},
      {"no character", "Zoe \xe2\x82\xac\xf0\x9f\x98\x80", "Zoe ??"},
      {"code page 437 already", "J\x99RG M\x9aLLER", "J\x99RG M\x9aLLER"},
      {"plain text", "John Smith", "John Smith"},
      // What is no well-formed sequence stays as it is.
      {"a lead byte at the end", "Preu\xe1", "Preu\xe1"},
      {"a lead byte before ASCII",
       "Stra\xe1"
       "e",
       "Stra\xe1"
       "e"},
      {"a cut sequence", "\xe2\x82x", "\xe2\x82x"},
      {"overlong slash", "\xc0\xaf", "\xc0\xaf"},
      {"overlong of three", "\xe0\x80\xaf", "\xe0\x80\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"a continuation byte alone", "\x81x", "\x81x"},
      {"a lead byte then a sequence", "\xc3\xc3\xbc", "\xc3\x81"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Utf8AsCp437(c.in), c.out) << c.what;
}

TEST(Cp437Test, CallerCharsetNames) {
  const struct {
    const char* name;
    CallerCharset charset;
  } kCases[] = {
      {"", CallerCharset::kCp437},         {"cp437", CallerCharset::kCp437},
      {"CP437", CallerCharset::kCp437},    {"utf-8", CallerCharset::kUtf8},
      {"UTF-8", CallerCharset::kUtf8},     {"Utf8", CallerCharset::kUtf8},
      {"latin1", CallerCharset::kUnknown}, {"utf-8 ", CallerCharset::kUnknown},
      {"437", CallerCharset::kUnknown},
  };
  for (const auto& c : kCases) EXPECT_EQ(CallerCharsetNamed(c.name), c.charset) << c.name;
}

}  // namespace
}  // namespace qbr
