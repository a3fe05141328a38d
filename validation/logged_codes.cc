#include "validation/logged_codes.h"

#include "platform/platform.h"

namespace qbr {

namespace {
// No line the door writes is longer; of a longer line only this much is
// kept, and it matches nothing.
constexpr size_t kLongestLine = 512;

// Where a line stands in a block being followed.
enum class BlockStep { kNone, kName, kStreet, kCity, kCode };

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// One pass over the log's lines, one at a time.
struct BlockSearch {
  std::string name_line;
  std::string_view stem;
  BlockStep step = BlockStep::kNone;

  bool Found(std::string_view line, bool too_long) {
    if (too_long) {
      step = BlockStep::kNone;
      return false;
    }
    if (line == kBlockHeader) {
      step = BlockStep::kName;
      return false;
    }
    BlockStep at = step;
    step = BlockStep::kNone;
    switch (at) {
      case BlockStep::kNone:
        return false;
      case BlockStep::kName:
        if (line == name_line) step = BlockStep::kStreet;
        return false;
      case BlockStep::kStreet:
        if (StartsWith(line, kBlockIndent)) step = BlockStep::kCity;
        return false;
      case BlockStep::kCity:
        if (StartsWith(line, kBlockIndent)) step = BlockStep::kCode;
        return false;
      case BlockStep::kCode: {
        if (!StartsWith(line, kCodeLabel)) return false;
        std::string_view code = line.substr(sizeof kCodeLabel - 1);
        return !code.empty() && code.substr(0, code.size() - 1) == stem;
      }
    }
    return false;
  }
};
}  // namespace

std::vector<std::string> AddressBlockLines(std::string_view full_name, std::string_view street,
                                           std::string_view city_and_zip, std::string_view code) {
  const std::string indent = kBlockIndent;
  return {kBlockHeader, indent + std::string(full_name), indent + std::string(street),
          indent + std::string(city_and_zip), kCodeLabel + std::string(code)};
}

bool LogHandedOutCode(std::string_view full_name, const Text255& stem) {
  if (!Sys().FileExists(kLogName)) return false;
  int handle = -1;
  CheckIo(Sys().Open(kLogName, OpenMode::kRead, &handle));
  BlockSearch search{kBlockIndent + CaretNotation(full_name), stem.str()};
  std::string line;
  line.reserve(kLongestLine);
  bool too_long = false;
  bool found = false;
  std::string chunk;
  while (!found) {
    CheckIo(Sys().Read(handle, kReadChunk, &chunk));
    if (chunk.empty()) break;
    for (size_t i = 0; i < chunk.size() && !found; ++i) {
      char c = chunk[i];
      if (c != '\n') {
        if (line.size() < kLongestLine)
          line.push_back(c);
        else
          too_long = true;
        continue;
      }
      // The door ends its lines with CR LF; the CR belongs to the line end.
      if (!line.empty() && line.back() == '\r' && !too_long) line.pop_back();
      found = search.Found(line, too_long);
      line.clear();
      too_long = false;
    }
  }
  // A last line without its line end is a block cut short: it counts not.
  CheckIo(Sys().Close(handle));
  return found;
}

}  // namespace qbr
