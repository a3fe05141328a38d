// The PC's character set, code page 437, beside Unicode: the door's files,
// drop files and callers' terminals speak it; a Linux screen, and a caller on
// a UTF-8 terminal, speak UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qbr {

// Whether the locale's character set is UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set (not empty) decides. Null means unset.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

// Appends `bytes` to `out`, with every byte from 128 up as the UTF-8 form of
// its code page 437 character; bytes below 128 are copied as they are.
void AppendCp437AsUtf8(const std::string& bytes, std::string* out);

// Appends `bytes` to `out` for a screen of 8-bit bytes that is not code
// page 437: the C1 codes (128 to 159, code page 437 letters such as ü and
// é), which such a terminal may obey, as "<9B>"; every other byte as it is.
void AppendC1Shown(std::string_view bytes, std::string* out);

// Whether a caller may type the code page 437 character `c` into a line: the
// printable ASCII characters and, from 128 up, the letters, digits and marks;
// not the block, shade and box-drawing characters (176 to 223), nor 254 and
// 255.
bool TypableCp437(uint8_t c);

// --- UTF-8 -----------------------------------------------------------------
// The length of the sequence that `lead` begins, 2 to 4; 0 when it begins
// none (ASCII, a continuation byte, C0, C1, F5 to FF).
int Utf8Length(uint8_t lead);
// Whether `next` can go on with `begun`, a sequence's lead byte and the
// bytes that followed it so far: a continuation byte, and after E0, ED, F0
// and F4 one of the narrower range that keeps out overlong forms, UTF-16
// surrogates and code points past U+10FFFF.
bool Utf8GoesOn(std::string_view begun, uint8_t next);
// The code point of a whole, well-formed sequence.
uint32_t Utf8CodePoint(std::string_view sequence);

// A character in code page 437: its own byte where the code page has it
// (the ASCII ones included), else the plain letter of a Latin letter it
// lacks where one is plain to see (Ł is L, ő is o); -1 when it has neither.
int Cp437Of(uint32_t code_point);

// A text from outside (a drop file's name) as code page 437: each
// well-formed UTF-8 sequence in it becomes its character as Cp437Of gives
// it, or '?' when there is none; every other byte is code page 437 already
// and stays as it is.
std::string Utf8AsCp437(std::string_view text);

// What QBR_CHARSET names: the character set a caller's terminal takes from
// the door. Any letter case; empty is the default, code page 437.
enum class CallerCharset { kCp437, kUtf8, kUnknown };
CallerCharset CallerCharsetNamed(std::string_view name);

}  // namespace qbr
