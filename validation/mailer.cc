#include "validation/mailer.h"

#include <string>

#include "platform/platform.h"

namespace qbr {

namespace {
// The heading YOUR VALIDATION CODE IS: in large letters, lines 42 to 44.
const char kHeadingTop[] = "__          ___";
const char kHeadingMiddle[] = "\\_/       \\  /                    /             |     o";
const char kHeadingBottom[] = "| O U R   \\/ A L I D A T I O N   \\__ O D E    _|_ S  o";
}  // namespace

Text255 Spaces(uint8_t count) {
  Text255 text;
  for (uint8_t i = 0; i < count; ++i) text.Append(' ');
  return text;
}

Text255 PadRight(const Text255& text, uint8_t width) {
  if (width <= text.size()) return text;
  return text.str() + Spaces(static_cast<uint8_t>(width - text.size())).str();
}

std::string MailerLetter(const LetterName& full_name, const LetterText& street,
                         const LetterText& city_and_zip, const LetterText& return_line1,
                         const LetterText& return_line3, const LetterText& return_line4,
                         const LetterText& return_line2, const LetterText& code) {
  std::string letter;
  auto line = [&letter](const std::string& text) { letter += text + "\r\n"; };
  auto empty = [&line](int count) {
    for (int i = 0; i < count; ++i) line("");
  };
  auto blanks = [](uint8_t count) { return Spaces(count).str(); };

  // The return address at the left, the stamp box at the right.
  empty(4);
  line(blanks(73) + "______");
  line(blanks(72) + "|      |");
  line(PadRight(return_line1, 30).str() + blanks(42) + "| Put  |");
  line(PadRight(return_line2, 20).str() + blanks(52) + "|Stamp |");
  line(PadRight(return_line3, 30).str() + blanks(42) + "| Here |");
  line(PadRight(return_line4, 30).str() + blanks(42) + "|______|");
  // The caller's address.
  empty(6);
  line(blanks(33) + full_name.str());
  line(blanks(33) + street.str());
  line(blanks(33) + city_and_zip.str());
  empty(13);
  line("---" + blanks(31) + "- Fold Here -" + blanks(30) + "---");
  // The code and what to do with it.
  empty(8);
  line(blanks(47) + kHeadingTop);
  line(blanks(12) + kHeadingMiddle);
  line(blanks(13) + kHeadingBottom);
  empty(1);
  line(blanks(34) + code.str());
  empty(2);
  line(blanks(16) + "Please go back to the Quibrel and");
  line(blanks(16) + "enter this code with the <R>egister command.  Your");
  line(blanks(16) + "access will then be upgraded.");
  empty(1);
  line(blanks(16) + "Please note, your code may be typed in small or");
  line(blanks(16) + "capital letters (\"abcd\" is the same as \"ABCD\")");
  empty(1);
  line(blanks(28) + "Thank you for using QBR!");
  empty(9);
  return letter;
}

int WriteMailer(const LetterName& full_name, const LetterText& street,
                const LetterText& city_and_zip, const LetterText& return_line1,
                const LetterText& return_line3, const LetterText& return_line4,
                const LetterText& return_line2, const LetterText& code, std::string* fault) {
  std::string letter = MailerLetter(full_name, street, city_and_zip, return_line1, return_line3,
                                    return_line4, return_line2, code);
  int handle = -1;
  int rc = Sys().OpenOwn(kLettersName, OpenMode::kAppend, FileGuard::kNoLink, &handle, fault);
  if (rc != kDosOk) return rc;
  // One write under the file's lock, the Ctrl-Z trim included: letters of
  // nodes writing at once never interleave, and a failed write is undone.
  rc = Sys().Append(handle, letter, /*trim_eof_mark=*/true);
  if (rc != kDosOk) {
    Sys().Close(handle);
    return rc;
  }
  // The letter is in the file: a failed close ends the door at once.
  CheckIo(Sys().Close(handle));
  return kDosOk;
}

}  // namespace qbr
