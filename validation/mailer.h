// The letters file QBRLTRS.TXT: one 65-line letter per accepted address,
// which the sysop prints and mails.
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"

namespace qbr {

inline constexpr char kLettersName[] = "QBRLTRS.TXT";
inline constexpr int kLetterLines = 65;

// Every input of a letter keeps at most 80 characters.
using LetterText = ShortString<80>;
// The caller's name keeps what an address line holds inside the envelope's
// window: from column 34 to the page's edge at 80.
inline constexpr size_t kLetterNameWidth = 47;
using LetterName = ShortString<kLetterNameWidth>;

// `count` blanks.
Text255 Spaces(uint8_t count);
// The text with blanks added up to `width`; a longer text stays whole.
Text255 PadRight(const Text255& text, uint8_t width);

// The letter as it goes into the file, every line ended by CR LF.
std::string MailerLetter(const LetterName& full_name, const LetterText& street,
                         const LetterText& city_and_zip, const LetterText& return_line1,
                         const LetterText& return_line3, const LetterText& return_line4,
                         const LetterText& return_line2, const LetterText& code);

// Appends the letter to QBRLTRS.TXT (created when absent, mode 0600) in one
// write, the file first cut at a Ctrl-Z in its last 128 bytes; never through
// a symbolic link. Returns kDosOk, or the error of a failed open or write,
// which leaves no part of the letter in the file (a file refused, with
// `*fault` saying why): the caller logs that no letter was written, then
// ends the door.
[[nodiscard]] int WriteMailer(const LetterName& full_name, const LetterText& street,
                              const LetterText& city_and_zip, const LetterText& return_line1,
                              const LetterText& return_line3, const LetterText& return_line4,
                              const LetterText& return_line2, const LetterText& code,
                              std::string* fault);

}  // namespace qbr
