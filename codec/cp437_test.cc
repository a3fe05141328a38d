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

}  // namespace
}  // namespace qbr
