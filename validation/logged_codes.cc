#include "validation/logged_codes.h"

#include <set>
#include <utility>

#include "platform/platform.h"

namespace qbr {

namespace {
// More blocks than one name ever had, and more used letters of its codes
// than it could have; past the second bound nothing is taken as unused.
constexpr size_t kMostBlocks = 256;
constexpr size_t kMostSpent = 4096;

// Whether a logged code, less its last character, is one of `codes`'; of
// one given to `name`, when that is given.
bool HasStem(std::string_view code, const std::vector<OldCode>& codes,
             const std::string* name = nullptr) {
  if (code.empty()) return false;
  std::string_view stem = code.substr(0, code.size() - 1);
  for (const OldCode& c : codes)
    if (stem == c.stem.str() && (name == nullptr || *name == c.name)) return true;
  return false;
}
}  // namespace

LetterSearch FindUnspentLetter(const std::vector<OldCode>& codes) {
  LetterSearch result;
  int handle = -1;
  TrustedLog log = OpenTrustedLog(&handle, &result.fault);
  if (log == TrustedLog::kUntrusted) result.outcome = LetterSearch::kUntrusted;
  if (log != TrustedLog::kOpen) return result;
  std::vector<SpentLetter> blocks;
  std::set<std::pair<std::string, std::string>> spent;
  bool too_many_spent = false;
  BlockFollower follower;
  CheckIo(ReadLogLines(handle, [&](const LogLine& line) {
    // A last line without its line end is a block cut short: it counts not.
    if (line.unended) return false;
    const LoggedBlock& block = follower.block();
    if (follower.Take(line.text, line.too_long) == BlockFollower::kWholeBlock &&
        HasStem(block.code, codes, &block.name) && blocks.size() < kMostBlocks)
      blocks.push_back({block.date, block.code});
    if (std::optional<SpentLetter> used = ParseSpentLine(line.text);
        used && !line.too_long && HasStem(used->code, codes)) {
      if (spent.size() < kMostSpent)
        spent.emplace(used->date, used->code);
      else
        too_many_spent = true;
    }
    return true;
  }));
  CheckIo(Sys().Close(handle));
  if (blocks.empty()) return result;
  result.outcome = LetterSearch::kSpent;
  if (too_many_spent) return result;
  for (const SpentLetter& block : blocks) {
    if (spent.count({block.date, block.code}) == 0) {
      result.outcome = LetterSearch::kFound;
      result.letter = block;
      break;
    }
  }
  return result;
}

}  // namespace qbr
