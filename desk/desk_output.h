// What the sysop's two commands at the shell (qbr --letters, qbr --report)
// share: the door directory they are given and its files, standard output
// written a buffer at a time, and a failure named as the system words it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qbr {

// The door's file `name` in `dir`; with no dir, in the current directory.
std::string DeskFile(const std::string& dir, std::string_view name);

// Empty when `dir` is empty or names a directory; else what is wrong with
// it, naming it ("/bbs/qbr: No such file or directory").
std::string DirectoryFault(const std::string& dir);

// The complaint about file `file` after the failure `dos_error`:
// "QBR.LOG: Permission denied", or the guard's `why`.
std::string FileComplaint(const std::string& file, int dos_error, const std::string& why = "");

// What the sysop's terminal takes: the CP437 of the door's files as UTF-8
// where the locale's character set is UTF-8, else the files' own bytes.
enum class Charset { kBytes, kUtf8 };
// The locale's, as the environment names it (LC_ALL, LC_CTYPE, LANG).
Charset OutputCharset();

// One character of a file's text as it goes to a terminal, and the columns
// it takes there. Control characters never go as they are, so nothing a
// caller typed or a log was made to hold can drive the sysop's terminal:
// C0 and DEL in caret form ("^["), and where the output is bytes, C1 (128
// to 159, which such a terminal may obey) as "<9B>"; in UTF-8 every byte
// from 128 up is its CP437 character, none of them a control.
struct ShownCharacter {
  std::string text;
  size_t columns;
};
std::vector<ShownCharacter> ShownCharacters(std::string_view text, Charset charset);
// The same, joined.
std::string ShownText(std::string_view text, Charset charset);
// The bytes of a file as `charset` wants them, with nothing shown other
// than it is: for the letters, which go out as they stand.
void AppendInCharset(std::string_view bytes, Charset charset, std::string* out);

// Standard output, written in chunks: after its first failure it takes
// nothing more, and `failure()` says what it was.
class DeskOutput {
 public:
  // False once the output has failed.
  bool Add(std::string_view bytes);
  // Writes what is held, and makes sure of what was written.
  bool Finish();
  int rc() const { return rc_; }
  // "standard output: No space left on device"; empty while all is well.
  const std::string& failure() const { return failure_; }

 private:
  bool Write();
  std::string held_;
  int rc_ = 0;
  std::string failure_;
};

}  // namespace qbr
