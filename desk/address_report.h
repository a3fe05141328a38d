// qbr --report: one row per address block in QBR.LOG, oldest first, each
// with what the log's later lines for its caller made of it: for an
// account, that account's own lines, never another's of the same name.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desk/desk_output.h"
#include "platform/platform.h"
#include "validation/log_records.h"
#include "validation/same_address.h"

namespace qbr {

struct ReportRow {
  enum State { kPending, kValidated, kLocked, kCutShort };
  LoggedBlock block;
  // The account the block is his, as its owner line names it (empty parts
  // for a caller without one, and for every block older doors wrote).
  LoggedCaller account;
  // The latest raise or lock line for the block's caller after it decides,
  // or the raise whose spent line names the block; a block cut short is
  // only that.
  State state = kPending;
  std::string state_date;  // the stamp of that raise or lock line
  // Calendar days from the block's date to today, while pending; none when
  // the block has no date.
  std::optional<int> days_pending;
  // The first earlier whole block of another caller with the same address.
  std::optional<EarlierAddress> same_as;
};

// What the whole log holds, known once its first reading is done.
struct ReportShape {
  // Some block is an account's: the terminal report gives accounts a
  // column (a log of callers without one reads as it always did).
  bool accounts = false;
};

// Calendar days from the date of a stamp (MM-DD-YY, the century the one
// that puts it nearest today) to today; none for a stamp that is no date.
// Never below 0.
std::optional<int> DaysSince(std::string_view stamp, const ClockReading& today);

// Reads the open log twice, from its start, in memory that grows with the
// callers and addresses it holds, not with its length: first for the
// latest raise or lock line of each caller, then for the rows, which go to
// `take` in the log's order until it returns false; `start` (when given)
// is told the log's shape between the two. Lines added after the first
// reading began are not read. kDosOk, or the error of a read that failed.
[[nodiscard]] int ReadReportRows(int handle, const ClockReading& today,
                                 const std::function<bool(const ReportRow&)>& take,
                                 const std::function<void(const ReportShape&)>& start = nullptr);

// The report for a terminal, in columns that fit 80 characters: its
// heading, and each row as a line (a line more under a row with the same
// address as another caller's). With `accounts`, a column for the account.
// The log's text goes out in `charset`, its control characters shown,
// never sent.
std::string ReportHeading(bool accounts = false);
std::string ReportLines(const ReportRow& row, bool accounts = false,
                        Charset charset = Charset::kBytes);
// The same rows as CSV (RFC 4180, CR LF): the header and a record a row.
std::string CsvHeading();
std::string CsvRecord(const ReportRow& row, Charset charset = Charset::kBytes);

// The command: the report of `dir`'s QBR.LOG (no dir: the current
// directory's) on standard output. A log that is not there has no rows. The
// exit code: 0, or 1 with `*complaint` saying what failed.
int WriteAddressReport(const std::string& dir, bool csv, std::string* complaint);

}  // namespace qbr
