// Letters mailed before codes named the account carry codes of an older
// derivation (validation/validation_code.h), from the caller's name alone.
// Such a code proves nothing by itself: it counts only where QBR.LOG holds
// the block that gave that very code to this name, and each block's letter
// raises once.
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

// Searches QBR.LOG, as a stream in bounded memory, for the blocks for
// `name` (as the block shows it, control characters as carets) whose code,
// less its last character, is one of `stems`, and for the spent lines of
// raises that used them. A log that another user owns or may write is not
// searched: anyone who could write it could give himself a block. No log is
// no block.
LetterSearch FindUnspentLetter(std::string_view name, const std::vector<Text255>& stems);

}  // namespace qbr
