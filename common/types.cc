#include "common/types.h"

namespace qbr {

namespace {
// Code page 437's letters that have both a capital and a small form.
const struct {
  char capital;
  char small;
} kCp437LetterPairs[] = {
    {'\x80', '\x87'},  // Ç ç
    {'\x9a', '\x81'},  // Ü ü
    {'\x90', '\x82'},  // É é
    {'\x8e', '\x84'},  // Ä ä
    {'\x8f', '\x86'},  // Å å
    {'\x92', '\x91'},  // Æ æ
    {'\x99', '\x94'},  // Ö ö
    {'\xa5', '\xa4'},  // Ñ ñ
};

// Its small letters that have no capital there: â à ê ë è ï î ì ô ò û ù ÿ
// á í ó ú ß.
constexpr std::string_view kCp437SmallOnly =
    "\x83\x85\x88\x89\x8a\x8b\x8c\x8d\x93\x95\x96\x97\x98\xa0\xa1\xa2\xa3\xe1";

bool IsSmallLetter(char c) {
  return CapitalLetter(c) != c || kCp437SmallOnly.find(c) != std::string_view::npos;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every letter small, then at each word start the first small letter
// capital, by the door's rule: a word starts at the text's start and after
// a blank (code 32 only); any other character leaves that as it is.
std::string CaseWords(std::string_view text, char (*small)(char), bool (*letter)(char),
                      char (*capital)(char)) {
  std::string out(text.substr(0, 255));
  bool word_start = true;
  for (char& c : out) {
    c = small(c);
    if (letter(c)) {
      if (word_start) {
        c = capital(c);
        word_start = false;
      }
    } else if (c == ' ' && !word_start) {
      word_start = true;
    }
  }
  return out;
}
}  // namespace

char CapitalLetter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  for (const auto& pair : kCp437LetterPairs)
    if (pair.small == c) return pair.capital;
  return c;
}

char SmallLetter(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  for (const auto& pair : kCp437LetterPairs)
    if (pair.capital == c) return pair.small;
  return c;
}

std::string CaretNotation(std::string_view text) {
  std::string out;
  for (char c : text) {
    uint8_t code = Code(c);
    if (code < 32 || code == 127) {
      out.push_back('^');
      // Flipping bit 6 gives the visible partner: 27 becomes 91, "[", and 127 becomes 63, "?".
      out.push_back(static_cast<char>(code ^ 0x40));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ProperCase(std::string_view text) {
  return CaseWords(text, SmallLetter, IsSmallLetter, CapitalLetter);
}

std::string ProperCaseCity(std::string_view text) {
  std::string out = ProperCase(text);
  for (size_t comma = out.find(','); comma != std::string::npos; comma = out.find(',', comma + 1)) {
    size_t word = out.find_first_not_of(' ', comma + 1);
    if (word == std::string::npos || word + 2 > out.size()) break;
    bool two_letters = IsAsciiLetter(out[word]) && IsAsciiLetter(out[word + 1]) &&
                       (word + 2 == out.size() || !IsAsciiLetter(out[word + 2]));
    if (!two_letters) continue;
    for (size_t i = word; i < word + 2; ++i)
      if (text[i] >= 'A' && text[i] <= 'Z') out[i] = text[i];
  }
  return out;
}

std::string AsciiProperCase(std::string_view text) {
  auto small = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  auto capital = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  return CaseWords(text, small, letter, capital);
}

}  // namespace qbr
