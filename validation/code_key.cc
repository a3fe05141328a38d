#include "validation/code_key.h"

#include <sodium.h>

#include <string>

#include "platform/platform.h"

namespace qbr {

namespace {
// Wipes a buffer that held key bytes, whatever its size now.
void Wipe(std::string& bytes) {
  bytes.resize(bytes.capacity());
  sodium_memzero(bytes.data(), bytes.size());
  bytes.clear();
}

bool AllZero(const std::string& bytes) {
  for (char c : bytes)
    if (c != '\0') return false;
  return true;
}

// The whole file, but never more than one byte beyond a key: enough to tell
// a longer file from a key.
int ReadKeyBytes(int handle, std::string* bytes) {
  std::string chunk;
  chunk.reserve(kCodeKeySize + 1);
  bytes->reserve(kCodeKeySize + 1);
  int rc = kDosOk;
  while (bytes->size() <= kCodeKeySize) {
    rc = Sys().Read(handle, kCodeKeySize + 1 - bytes->size(), &chunk);
    if (rc != kDosOk || chunk.empty()) break;
    bytes->append(chunk);
  }
  Wipe(chunk);
  return rc;
}
}  // namespace

CodeKey::~CodeKey() {
  sodium_memzero(bytes, sizeof bytes);
}

int ReadCodeKey(CodeKey* key, std::string* fault) {
  if (!Sys().FileExists(kKeyName)) return kDosFileNotFound;
  int handle = -1;
  int rc = Sys().OpenOwn(kKeyName, OpenMode::kRead, FileGuard::kSecret, &handle, fault);
  // A name that is there but opens as missing (an entry gone in between, a
  // link to nothing) is no key either, and must not be made anew.
  if (rc == kDosFileNotFound) return kDosAccessDenied;
  if (rc != kDosOk) return rc;
  std::string bytes;
  rc = ReadKeyBytes(handle, &bytes);
  int closed = Sys().Close(handle);
  if (rc == kDosOk) rc = closed;
  if (rc == kDosOk && (bytes.size() != kCodeKeySize || AllZero(bytes))) rc = kDosDiskRead;
  if (rc == kDosOk) bytes.copy(reinterpret_cast<char*>(key->bytes), kCodeKeySize);
  Wipe(bytes);
  return rc;
}

namespace {
void CheckKeyIo(int rc, const std::string& fault) {
  if (rc != kDosOk && !fault.empty()) RuntimeErrorAbout(rc, kKeyName, fault);
  CheckIo(rc);
}
}  // namespace

bool ReadDoorKey(CodeKey* key) {
  std::string fault;
  int rc = ReadCodeKey(key, &fault);
  if (rc == kDosFileNotFound) return false;
  CheckKeyIo(rc, fault);
  return true;
}

void LoadOrCreateCodeKey(CodeKey* key) {
  std::string fault;
  int rc = ReadCodeKey(key, &fault);
  if (rc == kDosFileNotFound) {
    CheckIo(Sys().RandomBytes(key->bytes, kCodeKeySize));
    std::string bytes(reinterpret_cast<const char*>(key->bytes), kCodeKeySize);
    rc = Sys().CreateFileOnce(kKeyName, bytes);
    Wipe(bytes);
    // Another node's key, made a moment before: the one both must use.
    if (rc == kDosFileExists) rc = ReadCodeKey(key, &fault);
  }
  CheckKeyIo(rc, fault);
}

}  // namespace qbr
