/*
 * Opens and closes a DOS text file through Sys(), with handle_ at -1 while no handle is owned.
 */
#include "platform/text_file.h"

#include "platform/platform.h"

namespace qbr {

TextFile::~TextFile() {
  if (handle_ >= 0) Sys().Close(handle_);
}

int TextFile::Open(const std::string& name) {
  int handle = -1;
  int rc = Sys().Open(name, OpenMode::kRead, &handle);
  if (rc != kDosOk) return rc;
  handle_ = handle;
  reader_.emplace(DosTextOfFile(handle_, name));
  return kDosOk;
}

void TextFile::Close() {
  int handle = handle_;
  // Given up before CheckIo can end the door, so the destructor does not close it again.
  handle_ = -1;
  reader_.reset();
  CheckIo(Sys().Close(handle));
}

}  // namespace qbr
