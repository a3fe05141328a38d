#include "codec/cp437.h"

#include <cstdint>

#include "common/types.h"

namespace qbr {

namespace {
// Unicode code points of code page 437, bytes 128 to 255.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128-135
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136-143
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144-151
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152-159
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160-167
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168-175
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176-183
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184-191
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192-199
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200-207
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208-215
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216-223
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224-231
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232-239
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240-247
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248-255
};

// The Latin letters code page 437 lacks whose plain letter is plain to see,
// each row a plain letter and the letters that fall back to it (in UTF-8).
// Thorn, eng, kra and the ligatures have none.
const struct {
  char plain;
  const char* letters;
} kPlainLetters[] = {
    // Capitals
    {'A', "ÀÁÂÃĀĂĄ"},
    {'C', "ĆĈĊČ"},
    {'D', "ÐĎĐ"},
    {'E', "ÈÊËĒĔĖĘĚ"},
    {'G', "ĜĞĠĢ"},
    {'H', "ĤĦ"},
    {'I', "ÌÍÎÏĨĪĬĮİ"},
    {'J', "Ĵ"},
    {'K', "Ķ"},
    {'L', "ĹĻĽĿŁ"},
    {'N', "ŃŅŇ"},
    {'O', "ÒÓÔÕØŌŎŐ"},
    {'R', "ŔŖŘ"},
    {'S', "ŚŜŞŠȘ"},
    {'T', "ŢŤŦȚ"},
    {'U', "ÙÚÛŨŪŬŮŰŲ"},
    {'W', "Ŵ"},
    {'Y', "ÝŶŸ"},
    {'Z', "ŹŻŽ"},
    // Small letters
    {'a', "ãāăą"},
    {'c', "ćĉċč"},
    {'d', "ðďđ"},
    {'e', "ēĕėęě"},
    {'g', "ĝğġģ"},
    {'h', "ĥħ"},
    {'i', "ĩīĭįı"},
    {'j', "ĵ"},
    {'k', "ķ"},
    {'l', "ĺļľŀł"},
    {'n', "ńņň"},
    {'o', "õøōŏő"},
    {'r', "ŕŗř"},
    {'s', "śŝşšș"},
    {'t', "ţťŧț"},
    {'u', "ũūŭůűų"},
    {'w', "ŵ"},
    {'y', "ýŷ"},
    {'z', "źżž"},
};

// The code page 437 characters from 128 up that a typed line refuses.
const struct {
  uint8_t low;
  uint8_t high;
} kUntypable[] = {
    {176, 223},  // shades, box drawing and blocks
    {254, 255},  // the square and the no-break blank
};

// QBR_CHARSET's names, compared in any letter case.
const struct {
  const char* name;
  CallerCharset charset;
} kCharsetNames[] = {
    {"", CallerCharset::kCp437},
    {"cp437", CallerCharset::kCp437},
    {"utf-8", CallerCharset::kUtf8},
    {"utf8", CallerCharset::kUtf8},
};

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ContinuationByte(uint8_t b) {
  return b >= 0x80 && b <= 0xBF;
}

// The first whole, well-formed sequence at the start of `text`: its length,
// or 0 when the text does not begin with one.
size_t SequenceAt(std::string_view text) {
  size_t length = static_cast<size_t>(Utf8Length(static_cast<uint8_t>(text[0])));
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i)
    if (!Utf8GoesOn(text.substr(0, i), static_cast<uint8_t>(text[i]))) return 0;
  return length;
}

bool ContainsIgnoringCase(const std::string& text, const std::string& lower_word) {
  for (size_t at = 0; at + lower_word.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < lower_word.size()) {
      if (LowerAscii(text[at + i]) != lower_word[i]) break;
      ++i;
    }
    if (i == lower_word.size()) return true;
  }
  return false;
}
}  // namespace

void AppendC1Shown(std::string_view bytes, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const uint8_t code = static_cast<uint8_t>(c);
    if (code < 128 || code >= 160) {
      out->push_back(c);
      continue;
    }
    out->push_back('<');
    out->push_back(kHex[code >> 4]);
    out->push_back(kHex[code & 15]);
    out->push_back('>');
  }
}

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value == nullptr || *value == '\0') continue;
    std::string name(value);
    return ContainsIgnoringCase(name, "utf-8") || ContainsIgnoringCase(name, "utf8");
  }
  return false;
}

void AppendCp437AsUtf8(const std::string& bytes, std::string* out) {
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 128) {
      out->push_back(c);
      continue;
    }
    uint16_t cp = kCp437High[b - 128];
    if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool TypableCp437(uint8_t c) {
  if (c < 32 || c == 127) return false;
  for (const auto& range : kUntypable)
    if (c >= range.low && c <= range.high) return false;
  return true;
}

int Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool Utf8GoesOn(std::string_view begun, uint8_t next) {
  if (begun.empty() || begun.size() >= static_cast<size_t>(Utf8Length(Code(begun[0]))))
    return false;
  if (begun.size() > 1) return ContinuationByte(next);
  switch (Code(begun[0])) {
    case 0xE0:
      return next >= 0xA0 && next <= 0xBF;
    case 0xED:
      return next >= 0x80 && next <= 0x9F;
    case 0xF0:
      return next >= 0x90 && next <= 0xBF;
    case 0xF4:
      return next >= 0x80 && next <= 0x8F;
    default:
      return ContinuationByte(next);
  }
}

uint32_t Utf8CodePoint(std::string_view sequence) {
  static const uint8_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  uint32_t cp = Code(sequence[0]) & kLeadBits[sequence.size()];
  for (size_t i = 1; i < sequence.size(); ++i) cp = cp << 6 | (Code(sequence[i]) & 0x3F);
  return cp;
}

int Cp437Of(uint32_t code_point) {
  if (code_point < 128) return static_cast<int>(code_point);
  for (int b = 128; b < 256; ++b)
    if (kCp437High[b - 128] == code_point) return b;
  for (const auto& row : kPlainLetters) {
    std::string_view letters(row.letters);
    for (size_t at = 0; at < letters.size();) {
      size_t length = SequenceAt(letters.substr(at));
      if (length == 0) break;  // the table holds whole sequences only
      if (Utf8CodePoint(letters.substr(at, length)) == code_point) return Code(row.plain);
      at += length;
    }
  }
  return -1;
}

std::string Utf8AsCp437(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t length = SequenceAt(text.substr(at));
    if (length == 0) {
      out.push_back(text[at++]);
      continue;
    }
    int c = Cp437Of(Utf8CodePoint(text.substr(at, length)));
    out.push_back(c < 0 ? '?' : static_cast<char>(c));
    at += length;
  }
  return out;
}

CallerCharset CallerCharsetNamed(std::string_view name) {
  for (const auto& row : kCharsetNames) {
    std::string_view known(row.name);
    if (known.size() != name.size()) continue;
    size_t i = 0;
    while (i < known.size() && LowerAscii(name[i]) == known[i]) ++i;
    if (i == known.size()) return row.charset;
  }
  return CallerCharset::kUnknown;
}

}  // namespace qbr
