// Letters mailed before codes named the account carry codes of an older
// derivation (validation/validation_code.h), from the caller's name alone.
// Such a code proves nothing by itself: it counts only where QBR.LOG holds
// the block that gave that very code to this name, and each block's letter
// raises once: the check that it is unspent, the raise and the line that
// spends it are one node's turn (Platform::TakeTurn) at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "validation/log_records.h"

namespace qbr {

struct LetterSearch {
  enum Outcome {
    kNoBlock,    // no block gave such a code to this name
    kSpent,      // every such block's letter has raised somebody already
    kFound,      // `letter` is the first such block not yet used
    kUntrusted,  // the log is not the door's own to trust: `fault` says why
  };
  Outcome outcome = kNoBlock;
  SpentLetter letter;
  std::string fault;
};

// A code of an older derivation that the caller typed: its letters (less
// the trailing character) and the name its blocks show, as the door then
// wrote it (control characters as carets).
struct OldCode {
  std::string name;
  Text255 stem;
};

// Searches QBR.LOG, as a stream in bounded memory, for the blocks of any of
// `codes` (the name and the code less its last character alike), and for
// the spent lines of raises that used them. A log that another user owns or
// may write is not searched: anyone who could write it could give himself
// a block. No log is no block.
LetterSearch FindUnspentLetter(const std::vector<OldCode>& codes);

}  // namespace qbr
