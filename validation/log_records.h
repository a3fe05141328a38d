// The records that validation writes to QBR.LOG and reads back from it: the
// address block of menu E, the lines of a raise, and the reading of the log
// as a stream of lines, in bounded memory, with the blocks among them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbr {

inline constexpr char kLogName[] = "QBR.LOG";

// The block's first line, the indent of its name, street and city lines, and
// the start of its last line, which the code follows.
inline constexpr char kBlockHeader[] = "               Entered Following Address:";
inline constexpr char kBlockIndent[] = "                 ";
inline constexpr char kCodeLabel[] = "               User Given Following Code : ";
// The line that marks a block's letter as used by a raise: the block's date
// and its code follow. Unstamped and indented as the block's own lines are,
// so no text a caller types can make one (his lines are indented further).
inline constexpr char kSpentLabel[] = "               Spent Letter Of ";
inline constexpr char kSpentCodeLabel[] = ", Code : ";

// No line the door writes is longer; of a longer line only this much is
// kept, and it matches nothing.
inline constexpr size_t kLongestLogLine = 512;

// A date and time as a stamped line begins: MM-DD-YY HH:MM.
inline constexpr size_t kStampSize = 14;
// The date of a block before which the log holds no stamped line.
inline constexpr char kNoStamp[] = "00-00-00 00:00";

// The five lines of the block, without their line ends; the name and the
// city line as the sysop is shown them (control characters as carets).
std::vector<std::string> AddressBlockLines(std::string_view name, std::string_view street,
                                           std::string_view city_and_zip, std::string_view code);

// A caller as the log's lines name him: his name and, for a caller with a
// user number, his account after it, "Ann Tester (#4 annie)" ("Ann Tester
// (#4)" without an alias), so that accounts of one name are told apart.
// The address block's name line is his name alone: his postal address.
struct LoggedCaller {
  std::string name;
  std::string number;  // empty: a caller without an account
  std::string alias;
};
std::string CallerText(const LoggedCaller& caller);
// Any line's caller back into its parts: a text that ends in no account is
// a name alone, as every line was written before accounts were logged.
LoggedCaller ParseCaller(std::string_view text);

// The stamped line written with an account's address block, right before
// it and in the same write, naming the account the block is his: " Address
// entered by Ann Tester (#4 annie):". None for a caller without an account.
std::string AddressOwnerMessage(std::string_view caller);
std::optional<std::string> ParseAddressOwnerLine(std::string_view line);

// The sysop's line that lets the accounts of a user number validate again
// after a raise the log holds: " Sysop: user #4 may validate again."
std::string ForgetRaiseMessage(std::string_view number);
struct ForgottenRaise {
  std::string date;
  std::string number;
};
std::optional<ForgottenRaise> ParseForgetLine(std::string_view line);

// A letter a raise used up: the block it was sent for, by the stamp that
// dates the block and the code the block gave, trailing character included.
struct SpentLetter {
  std::string date;
  std::string code;
};

// The message of the stamped raise line ("User's Security Level Raised
// From 10 To 20 for John Smith", with its leading blank; "Raise From 10 To
// 20 Pending for John Smith" for one the BBS makes at his next call), and the
// line that follows it in the same write when the raise used up a block's
// letter. `caller` is as CallerText gives it.
std::string RaisedMessage(int16_t from, int16_t to, std::string_view caller, bool pending = false);
std::string SpentLine(const SpentLetter& letter);
// The stamped line that ends a call's code entry after too many wrong codes.
std::string LockedMessage(std::string_view caller, int tries);

// The stamp a line begins with when it is a stamped line; else nothing.
std::optional<std::string_view> StampOf(std::string_view line);
// A raise line's stamp and the caller it was for, as CallerText wrote him
// (empty for a raise line that names nobody, as older doors wrote them).
struct LoggedRaise {
  std::string date;
  std::string caller;
  bool pending = false;
};
std::optional<LoggedRaise> ParseRaiseLine(std::string_view line);
std::optional<SpentLetter> ParseSpentLine(std::string_view line);
// The lock line's stamp and the caller it was for (empty for a lock line
// that names nobody, as older doors wrote them).
std::optional<LoggedRaise> ParseLockedLine(std::string_view line);

// A block as the log holds it, without the indents; `date` is the stamp of
// the last stamped line before it (kNoStamp when there is none). `caller`
// is whose block it is as the log's other lines name him: the account of
// the owner line written with it, else (older blocks, callers without an
// account) the name the block shows.
struct LoggedBlock {
  std::string date;
  std::string name;
  std::string street;
  std::string city_and_zip;
  std::string code;
  std::string caller;
};

// Follows the log's lines, one at a time, through the blocks among them.
// Only the lines of a whole block count, each where the door writes it: the
// header, three indented lines (name, street, city and zip, whatever they
// say) and the code line. A block that another line breaks into, or that
// the log's end cuts, is cut short.
class BlockFollower {
 public:
  enum Event { kNone, kWholeBlock, kCutShort };
  // The next line; `too_long` when it was longer than kLongestLogLine. A
  // whole block, or a cut-short one, is then in block().
  Event Take(std::string_view line, bool too_long);
  // The log has ended: kCutShort when a block was under way.
  Event End();
  const LoggedBlock& block() const { return block_; }

 private:
  enum Step { kOutside, kName, kStreet, kCity, kCode };
  Step step_ = kOutside;
  std::string date_ = kNoStamp;
  // The owner line just taken, for a block whose header comes next.
  std::optional<std::string> owner_;
  LoggedBlock building_;  // the block under way
  LoggedBlock block_;     // the last one ended, whole or cut short
};

// Opens QBR.LOG for a search whose answer the door acts on: only a log that
// is the door's user's own and that nobody else may write, since whoever
// could write it could give himself any line. kNone when there is no log;
// kUntrusted, with `*fault` saying why, for another; any other failure
// ends the door.
enum class TrustedLog { kNone, kOpen, kUntrusted };
TrustedLog OpenTrustedLog(int* handle, std::string* fault);

// Reads the open log from where it stands to its end, a chunk at a time,
// and hands `take` each line without its line end (CR LF or LF), at most
// kLongestLogLine of it, until `take` returns false. A last line without its
// line end is handed over with `unended` set. Gives kDosOk, or the error of
// a read that failed.
struct LogLine {
  std::string_view text;
  bool too_long = false;
  bool unended = false;
};
[[nodiscard]] int ReadLogLines(int handle, const std::function<bool(const LogLine&)>& take);

}  // namespace qbr
