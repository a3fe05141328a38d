// What the sysop's two commands at the shell (qbr --letters, qbr --report)
// share: the door directory they are given and its files, standard output
// written a buffer at a time, and a failure named as the system words it.
#pragma once

#include <string>
#include <string_view>

namespace qbr {

// The door's file `name` in `dir`; with no dir, in the current directory.
std::string DeskFile(const std::string& dir, std::string_view name);

// Empty when `dir` is empty or names a directory; else what is wrong with
// it, naming it ("/bbs/qbr: No such file or directory").
std::string DirectoryFault(const std::string& dir);

// The complaint about file `file` after the failure `dos_error`:
// "QBR.LOG: Permission denied", or the guard's `why`.
std::string FileComplaint(const std::string& file, int dos_error, const std::string& why = "");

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
