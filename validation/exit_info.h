// The host's exit-information record EXITINFO.BBS: the fields the door uses,
// its read and write-back, and the user flags.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/state.h"
#include "common/types.h"

namespace qbr {

// Byte offsets of the fields within the record; everything else is the host's
// and passes through untouched.
inline constexpr size_t kUserFlagsOffset = 361;  // sets A to D, one byte each
inline constexpr size_t kSecurityLevelOffset = 373;
inline constexpr size_t kAllowanceUsedOffset = 387;
inline constexpr size_t kAllowanceLeftOffset = 435;

// 16-bit little-endian fields.
int16_t SecurityLevel(const ExitInfoRecord& record);
void SetSecurityLevel(ExitInfoRecord& record, int16_t level);
int16_t AllowanceUsed(const ExitInfoRecord& record);
int16_t AllowanceLeft(const ExitInfoRecord& record);
void SetAllowanceLeft(ExitInfoRecord& record, int16_t allowance);
// set 1 to 4 for A to D.
uint8_t UserFlags(const ExitInfoRecord& record, int set);
void SetUserFlags(ExitInfoRecord& record, int set, uint8_t flags);

// The host's file is node.ExitInfoName; only its first record is ever read
// or written.
// Reads the first record of the node's EXITINFO.BBS into `record`. False,
// with `record` untouched, when the file is absent; a failed open or read
// ends the door.
bool ReadExitInfo(const NodeFiles& node, ExitInfoRecord& record);
// As ReadExitInfo, opened for reading only, and with the error given back:
// kDosOk, kDosFileNotFound when the file is absent, or the error of the
// open or the read (kDosDiskRead for a short record).
int PeekExitInfo(const NodeFiles& node, ExitInfoRecord& record);
// As ReadExitInfo, but the file stays open for WriteBackExitInfo.
bool ReadExitInfoForUpdate(const NodeFiles& node, ExitInfoRecord& record, int* handle);
// Writes `record` over the first 453 bytes of the file in one write and
// closes it; the file keeps its length.
void WriteBackExitInfo(const ExitInfoRecord& record, int handle);
// The same, but a failed write or close is returned (the file is closed
// either way) rather than ending the door.
[[nodiscard]] int TryWriteBackExitInfo(const ExitInfoRecord& record, int handle);

// One flag set as text: character k is "X" when bit k - 1 is set, else "-".
using FlagText = ShortString<8>;
uint8_t TextToFlags(std::string_view text);
FlagText FlagsToText(uint8_t flags);

// Whether `name` names a flag: set A to D (either case), flag 1 to 8.
bool IsFlagName(std::string_view name);

// Puts `mark` at the flag named e.g. "A1" (set A to D, either case, flag 1
// to 8) in `record`: "X" sets it, any other mark clears it. A bad name gives
// a bell and "Invalid flag!" on the local screen and changes nothing.
void ResetUserFlag(ExitInfoRecord& record, std::string_view name, char mark);

}  // namespace qbr
