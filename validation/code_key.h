// The door's secret key, QBR.KEY in the door's directory: 32 random bytes
// from which every caller's validation code is made. It is the one secret of
// the door; it is never logged, shown or written anywhere but its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qbr {

inline constexpr char kKeyName[] = "QBR.KEY";
inline constexpr size_t kCodeKeySize = 32;

// A key in memory, wiped when it goes. Not copyable, so no stray copy lives
// on after the code it was needed for.
struct CodeKey {
  uint8_t bytes[kCodeKeySize] = {};

  CodeKey() = default;
  CodeKey(const CodeKey&) = delete;
  CodeKey& operator=(const CodeKey&) = delete;
  ~CodeKey();
};

// Reads QBR.KEY: kDosOk with the key, kDosFileNotFound when there is no such
// entry. A key file that is no regular file or cannot be read is its open's
// error; one reached through a symbolic link, another user's, or open to
// group or others is kDosAccessDenied with `*fault` saying which (no key
// another account could have written or read is ever used); one that is
// not exactly 32 bytes, or all zero bytes (a file a crash emptied), holds no
// key: kDosDiskRead.
int ReadCodeKey(CodeKey* key, std::string* fault);
// ReadCodeKey that ends the door on any error but a missing key, naming
// the file and what is wrong with it: true with the key, false without one.
bool ReadDoorKey(CodeKey* key);

// The key, made when QBR.KEY is missing: 32 random bytes, created at once
// and whole. When another node makes it at the same moment, its key is read
// and used. Any other failure ends the door with the error: a damaged key is
// never replaced by a new one, which would void every letter in the mail.
void LoadOrCreateCodeKey(CodeKey* key);

}  // namespace qbr
