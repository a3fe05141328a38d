#include "validation/exit_info.h"

#include <string>

#include "platform/platform.h"

namespace qbr {

namespace {
int16_t Word(const ExitInfoRecord& record, size_t offset) {
  return static_cast<int16_t>(
      static_cast<uint16_t>(record.bytes[offset] | (record.bytes[offset + 1] << 8)));
}

void SetWord(ExitInfoRecord& record, size_t offset, int16_t value) {
  uint16_t word = static_cast<uint16_t>(value);
  record.bytes[offset] = static_cast<uint8_t>(word & 0xFF);
  record.bytes[offset + 1] = static_cast<uint8_t>(word >> 8);
}

// Opens the file in `mode` and reads record 0 into `record`; the read lands
// only when it is whole. On an error the file is closed again.
int OpenAndReadRecord(const NodeFiles& node, OpenMode mode, ExitInfoRecord& record, int* handle) {
  int rc = Sys().Open(node.ExitInfoName, mode, handle);
  if (rc != kDosOk) return rc;
  std::string bytes;
  rc = Sys().ReadAt(*handle, 0, kExitInfoSize, &bytes);
  if (rc == kDosOk && bytes.size() != kExitInfoSize) rc = kDosDiskRead;
  if (rc != kDosOk) {
    Sys().Close(*handle);
    return rc;
  }
  for (size_t i = 0; i < kExitInfoSize; ++i) record.bytes[i] = Code(bytes[i]);
  return kDosOk;
}

// Opens the file for reading and writing (as the host's record file is) and
// reads record 0; an error ends the door.
int OpenAndRead(const NodeFiles& node, ExitInfoRecord& record) {
  int handle = -1;
  CheckIo(OpenAndReadRecord(node, OpenMode::kReadWrite, record, &handle));
  return handle;
}
}  // namespace

int16_t SecurityLevel(const ExitInfoRecord& record) {
  return Word(record, kSecurityLevelOffset);
}
void SetSecurityLevel(ExitInfoRecord& record, int16_t level) {
  SetWord(record, kSecurityLevelOffset, level);
}
int16_t AllowanceUsed(const ExitInfoRecord& record) {
  return Word(record, kAllowanceUsedOffset);
}
int16_t AllowanceLeft(const ExitInfoRecord& record) {
  return Word(record, kAllowanceLeftOffset);
}
void SetAllowanceLeft(ExitInfoRecord& record, int16_t allowance) {
  SetWord(record, kAllowanceLeftOffset, allowance);
}
uint8_t UserFlags(const ExitInfoRecord& record, int set) {
  return record.bytes[kUserFlagsOffset + static_cast<size_t>(set - 1)];
}
void SetUserFlags(ExitInfoRecord& record, int set, uint8_t flags) {
  record.bytes[kUserFlagsOffset + static_cast<size_t>(set - 1)] = flags;
}

bool ReadExitInfo(const NodeFiles& node, ExitInfoRecord& record) {
  if (!Sys().FileExists(node.ExitInfoName)) return false;
  int handle = OpenAndRead(node, record);
  CheckIo(Sys().Close(handle));
  return true;
}

int PeekExitInfo(const NodeFiles& node, ExitInfoRecord& record) {
  if (!Sys().FileExists(node.ExitInfoName)) return kDosFileNotFound;
  int handle = -1;
  int rc = OpenAndReadRecord(node, OpenMode::kRead, record, &handle);
  if (rc != kDosOk) return rc;
  return Sys().Close(handle);
}

bool ReadExitInfoForUpdate(const NodeFiles& node, ExitInfoRecord& record, int* handle) {
  if (!Sys().FileExists(node.ExitInfoName)) return false;
  *handle = OpenAndRead(node, record);
  return true;
}

void WriteBackExitInfo(const ExitInfoRecord& record, int handle) {
  CheckIo(TryWriteBackExitInfo(record, handle));
}

int TryWriteBackExitInfo(const ExitInfoRecord& record, int handle) {
  std::string bytes(record.bytes.begin(), record.bytes.end());
  int written = Sys().WriteAt(handle, 0, bytes);
  int closed = Sys().Close(handle);
  return written != kDosOk ? written : closed;
}

uint8_t TextToFlags(std::string_view text) {
  uint8_t flags = 0;
  for (size_t k = 0; k < 8 && k < text.size(); ++k)
    if (text[k] == 'X') flags = static_cast<uint8_t>(flags | (1u << k));
  return flags;
}

FlagText FlagsToText(uint8_t flags) {
  std::string text = "--------";
  for (size_t k = 0; k < 8; ++k)
    if (flags & (1u << k)) text[k] = 'X';
  return text;
}

namespace {
// The set (1 to 4) and the flag (1 to 8) that a name gives; out of range for
// a name of fewer than two characters, as bad as "A0".
int FlagSet(std::string_view name) {
  return name.size() >= 2 ? UpCase(name[0]) - 'A' + 1 : 0;
}
int FlagNumber(std::string_view name) {
  return name.size() >= 2 ? name[1] - '0' : 0;
}
}  // namespace

bool IsFlagName(std::string_view name) {
  int set = FlagSet(name), flag = FlagNumber(name);
  return set >= 1 && set <= 4 && flag >= 1 && flag <= 8;
}

void ResetUserFlag(ExitInfoRecord& record, std::string_view name, char mark) {
  if (!IsFlagName(name)) {
    Sys().LocalWrite("\aInvalid flag!\r\n");
    return;
  }
  int set = FlagSet(name), flag = FlagNumber(name);
  FlagText text = FlagsToText(UserFlags(record, set));
  text[static_cast<size_t>(flag - 1)] = mark;
  SetUserFlags(record, set, TextToFlags(text));
}

}  // namespace qbr
