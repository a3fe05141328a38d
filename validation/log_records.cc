#include "validation/log_records.h"

#include "platform/platform.h"

namespace qbr {

namespace {
constexpr char kRaisedFrom[] = " User's Security Level Raised From ";
constexpr char kPendingFrom[] = " User's Security Level Raise From ";
constexpr char kPending[] = " Pending";
constexpr char kRaisedTo[] = " To ";
constexpr char kRaisedFor[] = " for ";
constexpr char kLockedFor[] = " Code entry locked for ";
constexpr char kLockedAfter[] = " after ";
constexpr char kLockedCodes[] = " invalid codes.";
constexpr char kLockedUnnamed[] = " Code entry locked after ";
constexpr char kAccountOpen[] = " (#";
constexpr char kAccountClose = ')';
constexpr char kOwnerBefore[] = " Address entered by ";
constexpr char kOwnerAfter[] = ":";
constexpr char kForgetBefore[] = " Sysop: user #";
constexpr char kForgetAfter[] = " may validate again.";

// A line shorter than the prefix is simply unequal, since substr stops at the line's end.
bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// MM-DD-YY HH:MM.
bool IsStamp(std::string_view text) {
  // A '0' in the shape stands for any digit and the rest for itself. Only the form is checked, so
  // "99-99-99 99:99" passes, and so does kNoStamp, which lets a spent line for an undated block
  // read back.
  static const char kShape[] = "00-00-00 00:00";
  if (text.size() != kStampSize) return false;
  for (size_t i = 0; i < kStampSize; ++i)
    if (kShape[i] == '0' ? !IsDigit(text[i]) : text[i] != kShape[i]) return false;
  return true;
}

bool EndsWith(std::string_view line, std::string_view suffix) {
  return line.size() >= suffix.size() && line.substr(line.size() - suffix.size()) == suffix;
}

// What a stamped line's message holds between a fixed beginning and end,
// when it has them and something between; the line's stamp in `*stamp`.
std::optional<std::string_view> Between(std::string_view line, std::string_view before,
                                        std::string_view after, std::string_view* stamp = nullptr) {
  std::optional<std::string_view> stamped = StampOf(line);
  if (!stamped) return std::nullopt;
  std::string_view rest = line.substr(kStampSize);
  if (rest.size() <= before.size() + after.size() || !StartsWith(rest, before) ||
      !EndsWith(rest, after))
    return std::nullopt;
  if (stamp != nullptr) *stamp = *stamped;
  return rest.substr(before.size(), rest.size() - before.size() - after.size());
}

// A whole number as log lines write them: an optional minus, then digits.
// Gives what follows it.
std::optional<std::string_view> AfterNumber(std::string_view text) {
  // For "-20 for X" this starts at 1 and leaves " for X"; a lone "-" has no digit and fails. The
  // value is never computed, so a long number cannot overflow.
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t digits = i;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  if (digits == i) return std::nullopt;
  return text.substr(digits);
}
}  // namespace

std::vector<std::string> AddressBlockLines(std::string_view name, std::string_view street,
                                           std::string_view city_and_zip, std::string_view code) {
  // BlockFollower expects the lines in just this order.
  const std::string indent = kBlockIndent;
  return {kBlockHeader, indent + std::string(name), indent + std::string(street),
          indent + std::string(city_and_zip), kCodeLabel + std::string(code)};
}

std::string CallerText(const LoggedCaller& caller) {
  if (caller.number.empty()) return caller.name;
  return caller.name + kAccountOpen + caller.number + (caller.alias.empty() ? "" : " ") +
         caller.alias + kAccountClose;
}

LoggedCaller ParseCaller(std::string_view text) {
  if (text.empty() || text.back() != kAccountClose) return {std::string(text), "", ""};
  // The first " (#" after which a number and the account's end follow: a
  // name the BBS gave rarely holds one, and then it is no account's either.
  const std::string_view open = kAccountOpen;
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    std::string_view inside = text.substr(at + open.size());
    inside.remove_suffix(1);
    size_t blank = inside.find(' ');
    std::string_view number = inside.substr(0, blank);
    if (number.empty()) continue;
    std::string_view alias = blank == std::string_view::npos ? "" : inside.substr(blank + 1);
    return {std::string(text.substr(0, at)), std::string(number), std::string(alias)};
  }
  return {std::string(text), "", ""};
}

std::string AddressOwnerMessage(std::string_view caller) {
  return kOwnerBefore + std::string(caller) + kOwnerAfter;
}

std::optional<std::string> ParseAddressOwnerLine(std::string_view line) {
  std::optional<std::string_view> caller = Between(line, kOwnerBefore, kOwnerAfter);
  if (!caller) return std::nullopt;
  return std::string(*caller);
}

std::string ForgetRaiseMessage(std::string_view number) {
  return kForgetBefore + std::string(number) + kForgetAfter;
}

std::optional<ForgottenRaise> ParseForgetLine(std::string_view line) {
  std::string_view stamp;
  std::optional<std::string_view> number = Between(line, kForgetBefore, kForgetAfter, &stamp);
  if (!number) return std::nullopt;
  return ForgottenRaise{std::string(stamp), std::string(*number)};
}

std::string RaisedMessage(int16_t from, int16_t to, std::string_view caller, bool pending) {
  return (pending ? kPendingFrom : kRaisedFrom) + std::to_string(from) + kRaisedTo +
         std::to_string(to) + (pending ? kPending : "") + kRaisedFor + std::string(caller);
}

std::string SpentLine(const SpentLetter& letter) {
  return kSpentLabel + letter.date + kSpentCodeLabel + letter.code;
}

std::string LockedMessage(std::string_view caller, int tries) {
  return kLockedFor + std::string(caller) + kLockedAfter + std::to_string(tries) + kLockedCodes;
}

std::optional<std::string_view> StampOf(std::string_view line) {
  // The stamp, then the blank that begins every stamped message.
  if (line.size() <= kStampSize || !IsStamp(line.substr(0, kStampSize)) || line[kStampSize] != ' ')
    return std::nullopt;
  // The result points into `line` and is good only as long as that text is.
  return line.substr(0, kStampSize);
}

std::optional<LoggedRaise> ParseRaiseLine(std::string_view line) {
  std::optional<std::string_view> stamp = StampOf(line);
  if (!stamp) return std::nullopt;
  std::string_view rest = line.substr(kStampSize);
  bool pending = StartsWith(rest, kPendingFrom);
  if (!pending && !StartsWith(rest, kRaisedFrom)) return std::nullopt;
  std::string_view from = pending ? kPendingFrom : kRaisedFrom;
  std::optional<std::string_view> after = AfterNumber(rest.substr(from.size()));
  if (!after || !StartsWith(*after, kRaisedTo)) return std::nullopt;
  after = AfterNumber(after->substr(sizeof kRaisedTo - 1));
  if (!after) return std::nullopt;
  if (pending) {
    if (!StartsWith(*after, kPending)) return std::nullopt;
    after = after->substr(sizeof kPending - 1);
  }
  LoggedRaise raise{std::string(*stamp), "", pending};
  if (after->empty()) return raise;
  if (!StartsWith(*after, kRaisedFor)) return std::nullopt;
  raise.caller = after->substr(sizeof kRaisedFor - 1);
  return raise;
}

std::optional<LoggedRaise> ParseLockedLine(std::string_view line) {
  std::optional<std::string_view> stamp = StampOf(line);
  if (!stamp) return std::nullopt;
  std::string_view rest = line.substr(kStampSize);
  // " after N invalid codes." ends it; the name, whatever it holds, is what
  // stands between the words before and that.
  const std::string_view codes = kLockedCodes;
  if (rest.size() < codes.size() || rest.substr(rest.size() - codes.size()) != codes)
    return std::nullopt;
  rest.remove_suffix(codes.size());
  // Steps back over the count: "... after 3" becomes "... after ", which must then match up to its
  // last blank.
  size_t digits = rest.size();
  while (digits > 0 && IsDigit(rest[digits - 1])) --digits;
  if (digits == rest.size()) return std::nullopt;
  rest = rest.substr(0, digits);
  if (rest == kLockedUnnamed) return LoggedRaise{std::string(*stamp), ""};
  const std::string_view before = kLockedFor, after = kLockedAfter;
  // The size test keeps the two phrases from sharing characters and the subtraction below from
  // wrapping. An empty name just fits, with the two phrases end to end.
  if (rest.size() < before.size() + after.size() || !StartsWith(rest, before) ||
      rest.substr(rest.size() - after.size()) != after)
    return std::nullopt;
  rest = rest.substr(before.size(), rest.size() - before.size() - after.size());
  return LoggedRaise{std::string(*stamp), std::string(rest)};
}

std::optional<SpentLetter> ParseSpentLine(std::string_view line) {
  if (!StartsWith(line, kSpentLabel)) return std::nullopt;
  std::string_view rest = line.substr(sizeof kSpentLabel - 1);
  // The date is cut off by its fixed width, not by a search for the label, so a code that itself
  // holds ", Code : " comes back whole.
  if (rest.size() < kStampSize || !IsStamp(rest.substr(0, kStampSize)) ||
      !StartsWith(rest.substr(kStampSize), kSpentCodeLabel))
    return std::nullopt;
  return SpentLetter{std::string(rest.substr(0, kStampSize)),
                     std::string(rest.substr(kStampSize + sizeof kSpentCodeLabel - 1))};
}

BlockFollower::Event BlockFollower::Take(std::string_view line, bool too_long) {
  Step at = step_;
  step_ = kOutside;
  // An owner line counts only for a header right after it: the two were
  // written together, and any line between belongs to another call.
  std::optional<std::string> owner = std::move(owner_);
  owner_.reset();
  if (!too_long && at != kOutside) {
    if (at == kCode) {
      if (StartsWith(line, kCodeLabel)) {
        building_.code = line.substr(sizeof kCodeLabel - 1);
        block_ = building_;
        return kWholeBlock;
      }
    } else if (StartsWith(line, kBlockIndent)) {
      std::string_view text = line.substr(sizeof kBlockIndent - 1);
      (at == kName     ? building_.name
       : at == kStreet ? building_.street
                       : building_.city_and_zip) = text;
      if (at == kName && building_.caller.empty()) building_.caller = building_.name;
      step_ = static_cast<Step>(at + 1);
      return kNone;
    }
  }
  // Whatever breaks into a block cuts it short, and is then a line of its
  // own: a new block's header, or a stamp that dates what follows.
  Event event = kNone;
  if (at != kOutside) {
    block_ = building_;
    event = kCutShort;
  }
  if (too_long) return event;
  if (line == kBlockHeader) {
    building_ = LoggedBlock();
    building_.date = date_;
    if (owner) building_.caller = *owner;
    step_ = kName;
  } else if (std::optional<std::string_view> stamp = StampOf(line)) {
    date_ = *stamp;
    owner_ = ParseAddressOwnerLine(line);
  }
  return event;
}

BlockFollower::Event BlockFollower::End() {
  if (step_ == kOutside) return kNone;
  // A second call then gives kNone instead of the same block again.
  step_ = kOutside;
  block_ = building_;
  return kCutShort;
}

TrustedLog OpenTrustedLog(int* handle, std::string* fault) {
  if (!Sys().FileExists(kLogName)) return TrustedLog::kNone;
  int rc = Sys().OpenOwn(kLogName, OpenMode::kRead, FileGuard::kOwnWrite, handle, fault);
  // A filled `*fault` marks a log that was refused; an error without one goes to CheckIo.
  if (rc != kDosOk && !fault->empty()) return TrustedLog::kUntrusted;
  CheckIo(rc);
  return TrustedLog::kOpen;
}

int ReadLogLines(int handle, const std::function<bool(const LogLine&)>& take) {
  std::string line;  // a line that runs on from one chunk into the next
  line.reserve(kLongestLogLine);
  bool too_long = false;
  std::string chunk;
  for (;;) {
    // Lines handed over before a failed read stay handed over; a part line held in `line` is
    // dropped.
    if (int rc = Sys().Read(handle, kReadChunk, &chunk); rc != kDosOk) return rc;
    if (chunk.empty()) break;
    std::string_view rest = chunk;
    for (;;) {
      size_t end = rest.find('\n');
      std::string_view part = rest.substr(0, end);
      // `line` never grows past the limit, so this cannot wrap. With 500 characters held and 30
      // more to come, 12 are kept and the line is marked too long.
      const size_t room = kLongestLogLine - line.size();
      if (part.size() > room) too_long = true;
      if (end == std::string_view::npos) {
        // The next read overwrites `chunk`, so the unfinished part must be copied.
        line.append(part.substr(0, room));
        break;
      }
      rest.remove_prefix(end + 1);
      // A line whole in this chunk is handed over where it stands.
      std::string_view text = part.substr(0, room);
      // `text` may now point into `line`, which is why `line` is cleared only after `take`
      // returns; a `take` that keeps the text must copy it.
      if (!line.empty()) text = line.append(text);
      // The door ends its lines with CR LF; the CR belongs to the line end.
      if (!text.empty() && text.back() == '\r' && !too_long) text.remove_suffix(1);
      // The handle then stands after the last chunk read, not after this line.
      if (!take(LogLine{text, too_long, false})) return kDosOk;
      line.clear();
      too_long = false;
    }
  }
  if (!line.empty() || too_long) take(LogLine{line, too_long, true});
  return kDosOk;
}

}  // namespace qbr
