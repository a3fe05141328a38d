// A DOS text file open for reading that owns its handle: the one way the
// door's readers (QBR.CFG, the drop file, LIMITS.CTL) open, read and close.
#pragma once

#include <optional>
#include <string>

#include "codec/dos_text.h"

namespace qbr {

class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // A file still open is closed, its result unchecked: the door is ending
  // inside a reader.
  ~TextFile();

  // Opens `name` for reading; the DOS error, kDosOk when it is open.
  [[nodiscard]] int Open(const std::string& name);
  // The text of the open file.
  DosTextReader& Text() { return *reader_; }
  // Closes the file; a failed close ends the door with its error.
  void Close();

 private:
  int handle_ = -1;
  std::optional<DosTextReader> reader_;
};

}  // namespace qbr
