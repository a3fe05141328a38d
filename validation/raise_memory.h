// Whom the door raised on earlier calls, as QBR.LOG remembers it. Some
// BBSes apply a raise only from the caller's next call (ENiGMA½ reads his
// groups at log-in, MagickaBBS writes his record back when he logs off),
// or never show it in what they give the door: so the door asks its own
// log, by account, rather than the drop file's level alone.
#pragma once

#include <string_view>

namespace qbr {

// Whether QBR.LOG holds a raise, done or pending, for `caller` (as the log
// names him, account and all) that no sysop's line for his user number
// `number` has forgotten since. A log that another user owns or may write
// is not searched: whoever could write it could shut any account out.
bool LogHoldsRaise(std::string_view caller, std::string_view number);

}  // namespace qbr
