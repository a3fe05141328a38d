#include "desk/address_report.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desk/desk_output.h"

namespace qbr {

namespace {
// What a column of the terminal report shows.
enum class Field { kEntered, kName, kAccount, kStreet, kCity, kState };

// The terminal report's columns, each cut to its width, one blank between:
// 79 characters at most, so that no terminal of 80 wraps a line.
struct Column {
  Field field;
  const char* heading;
  size_t width;
};
// A log whose callers have no accounts (every older log among them).
const Column kColumns[] = {
    {Field::kEntered, "Entered", 8}, {Field::kName, "Name", 15},
    {Field::kStreet, "Street", 16},  {Field::kCity, "City and zip", 18},
    {Field::kState, "State", 18},
};
// A log with accounts: the account beside the name, the rest narrower.
const Column kAccountColumns[] = {
    {Field::kEntered, "Entered", 8},    {Field::kName, "Name", 12},
    {Field::kAccount, "Account", 9},    {Field::kStreet, "Street", 13},
    {Field::kCity, "City and zip", 14}, {Field::kState, "State", 18},
};
// Where the line under a row, naming the earlier caller, begins and ends.
constexpr size_t kMarkIndent = 9;
constexpr size_t kLineWidth = 79;

// The CSV header: the terminal's columns whole, the account's and the
// state's parts apart.
const char* const kCsvFields[] = {"Entered",
                                  "Name",
                                  "User number",
                                  "Alias",
                                  "Street",
                                  "City and zip",
                                  "State",
                                  "State date",
                                  "Days pending",
                                  "Same address as",
                                  "Same address entered"};

// The state's word, by ReportRow::State.
const char* const kStateWords[] = {"pending", "validated", "locked", "cut short"};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DayNumber(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The date part of a stamp, MM-DD-YY; nothing for a block without one.
std::string DateOf(const std::string& stamp) {
  return stamp == kNoStamp ? "" : stamp.substr(0, 8);
}
std::string WholeStamp(const std::string& stamp) {
  return stamp == kNoStamp ? "" : stamp;
}

using Shown = std::vector<ShownCharacter>;

size_t ColumnsOf(Shown::const_iterator from, Shown::const_iterator to) {
  size_t columns = 0;
  for (auto c = from; c != to; ++c) columns += c->columns;
  return columns;
}

// The characters [from, to) as they fill `width` columns at most, padded
// with blanks to exactly `width`; a character that would reach past it is
// left out, with the rest.
std::string Filled(Shown::const_iterator from, Shown::const_iterator to, size_t width) {
  std::string text;
  size_t columns = 0;
  for (auto c = from; c != to && columns + c->columns <= width; ++c) {
    text += c->text;
    columns += c->columns;
  }
  return text + std::string(width - columns, ' ');
}

// The text in `width` columns, a cut one ending in "~"; columns count
// characters as the terminal shows them, not bytes.
std::string Fit(std::string_view text, size_t width, Charset charset) {
  const Shown shown = ShownCharacters(text, charset);
  if (ColumnsOf(shown.begin(), shown.end()) <= width)
    return Filled(shown.begin(), shown.end(), width);
  return Filled(shown.begin(), shown.end(), width - 1) + "~";
}

// A city-and-zip line cut in its middle, so its zip (the last word) stays.
std::string FitKeepingZip(std::string_view text, size_t width, Charset charset) {
  const Shown shown = ShownCharacters(text, charset);
  auto blank = std::find_if(shown.rbegin(), shown.rend(),
                            [](const ShownCharacter& c) { return c.text == " "; });
  if (ColumnsOf(shown.begin(), shown.end()) <= width || blank == shown.rend())
    return Fit(text, width, charset);
  const auto zip = blank.base();
  const size_t zip_columns = ColumnsOf(zip, shown.end());
  if (zip_columns + 3 > width) return Fit(text, width, charset);
  return Filled(shown.begin(), shown.end(), width - zip_columns - 2) + "~ " +
         Filled(zip, shown.end(), zip_columns);
}

std::string TrimmedLine(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// An account as its column shows it: "#4 annie".
std::string AccountField(const LoggedCaller& account) {
  if (account.number.empty()) return "";
  return "#" + account.number + (account.alias.empty() ? "" : " " + account.alias);
}

std::string StateText(const ReportRow& row) {
  std::string word = kStateWords[row.state];
  switch (row.state) {
    case ReportRow::kValidated:
    case ReportRow::kLocked:
      return word + " " + DateOf(row.state_date);
    case ReportRow::kPending:
      if (!row.days_pending) return word;
      return word + " " + std::to_string(*row.days_pending) +
             (*row.days_pending == 1 ? " day" : " days");
    case ReportRow::kCutShort:
      break;
  }
  return word;
}

// Whether a spreadsheet would take the field for a formula: its first
// character past blanks, tabs and line ends (which a spreadsheet may trim)
// is one, or it begins with a tab or CR.
bool LooksLikeFormula(std::string_view field) {
  if (!field.empty() && (field[0] == '\t' || field[0] == '\r')) return true;
  const size_t first = field.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos &&
         std::string_view("=+-@").find(field[first]) != std::string_view::npos;
}

// One field, its control characters shown as on the terminal: quoted when
// it holds a comma or a quote, its quotes doubled. A field a spreadsheet
// would take for a formula (a caller typed it) begins with an apostrophe,
// so it shows as the text it is.
std::string CsvField(std::string_view raw, Charset charset) {
  std::string field = (LooksLikeFormula(raw) ? "'" : "") + ShownText(raw, charset);
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

template <typename Fields>
std::string CsvLine(const Fields& fields, Charset charset) {
  std::string line;
  bool first = true;
  for (const auto& field : fields) {
    if (!first) line += ',';
    first = false;
    line += CsvField(field, charset);
  }
  return line + "\r\n";
}
}  // namespace

std::optional<int> DaysSince(std::string_view stamp, const ClockReading& today) {
  if (stamp.size() < 8 || stamp[2] != '-' || stamp[5] != '-') return std::nullopt;
  for (size_t i : {0, 1, 3, 4, 6, 7})
    if (!IsDigit(stamp[i])) return std::nullopt;
  auto two = [&stamp](size_t at) { return (stamp[at] - '0') * 10 + (stamp[at + 1] - '0'); };
  const int month = two(0), day = two(3), year = two(6);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const int64_t now = DayNumber(today.year, today.month, today.day);
  // Of the years ending in YY, the one whose date is nearest today.
  const int64_t base = today.year - today.year % 100 + year;
  int64_t best = DayNumber(base, month, day);
  for (int64_t other : {base - 100, base + 100}) {
    int64_t then = DayNumber(other, month, day);
    if (std::llabs(now - then) < std::llabs(now - best)) best = then;
  }
  return static_cast<int>(std::max<int64_t>(0, now - best));
}

int ReadReportRows(int handle, const ClockReading& today,
                   const std::function<bool(const ReportRow&)>& take,
                   const std::function<void(const ReportShape&)>& start) {
  // The first reading: each caller a whole block gave, with the latest raise
  // or lock line for him after his first block and that line's number; and
  // each old letter a raise spent, by the block's date and code.
  struct Latest {
    ReportRow::State state = ReportRow::kPending;
    std::string date;
    uint64_t line = 0;
  };
  std::unordered_map<std::string, Latest> callers;
  std::map<std::pair<std::string, std::string>, Latest> spent;
  std::optional<Latest> raise_before;  // the raise on the line just before
  ReportShape shape;
  uint64_t lines = 0;
  BlockFollower follower;
  int rc = ReadLogLines(handle, [&](const LogLine& line) {
    // A last line without its line end may still be being written.
    if (line.unended) return false;
    ++lines;
    if (follower.Take(line.text, line.too_long) == BlockFollower::kWholeBlock) {
      const LoggedBlock& block = follower.block();
      callers.try_emplace(block.caller);
      if (block.caller != block.name) shape.accounts = true;
    }
    std::optional<Latest> raise = std::move(raise_before);
    raise_before.reset();
    if (line.too_long) return true;
    // A spent line is written with its raise, right after it.
    if (std::optional<SpentLetter> letter = ParseSpentLine(line.text); letter && raise) {
      spent[{letter->date, letter->code}] = *raise;
      return true;
    }
    ReportRow::State state = ReportRow::kValidated;
    std::optional<LoggedRaise> event = ParseRaiseLine(line.text);
    if (event) {
      raise_before = Latest{state, event->date, lines};
    } else {
      state = ReportRow::kLocked;
      event = ParseLockedLine(line.text);
    }
    // A line that names nobody, as older doors wrote them, is nobody's.
    if (!event || event->caller.empty()) return true;
    auto named = callers.find(event->caller);
    if (named != callers.end()) named->second = {state, event->date, lines};
    return true;
  });
  if (rc != kDosOk) return rc;
  rc = Sys().Rewind(handle);
  if (rc != kDosOk) return rc;
  if (start) start(shape);

  // The second: the rows, up to where the first reading ended, and each
  // address with the first caller who gave it and the first other one.
  struct Given {
    EarlierAddress first;
    std::optional<EarlierAddress> other;
  };
  std::unordered_map<std::string, Given> addresses;
  BlockFollower blocks;
  uint64_t at = 0;
  bool more = true;
  auto take_row = [&](BlockFollower::Event event) {
    if (event == BlockFollower::kNone || !more) return;
    ReportRow row;
    row.block = blocks.block();
    if (row.block.caller != row.block.name) row.account = ParseCaller(row.block.caller);
    if (event == BlockFollower::kCutShort) {
      row.state = ReportRow::kCutShort;
      more = take(row);
      return;
    }
    // His own latest line, or the raise that spent this very block's
    // letter, whichever came later.
    const Latest* decided = nullptr;
    auto named = callers.find(row.block.caller);
    if (named != callers.end() && named->second.line > at) decided = &named->second;
    auto used = spent.find({row.block.date, row.block.code});
    if (used != spent.end() && used->second.line > at &&
        (decided == nullptr || used->second.line > decided->line))
      decided = &used->second;
    if (decided != nullptr) {
      row.state = decided->state;
      row.state_date = decided->date;
    } else {
      row.days_pending = DaysSince(row.block.date, today);
    }
    const std::string key = AddressKey(row.block.street, row.block.city_and_zip);
    if (!key.empty()) {
      const EarlierAddress here{row.block.caller, row.block.date};
      auto [given, added] = addresses.try_emplace(key, Given{here, std::nullopt});
      if (!added) {
        Given& seen = given->second;
        if (seen.first.caller != here.caller)
          row.same_as = seen.first;
        else if (seen.other)
          row.same_as = seen.other;
        if (!seen.other && seen.first.caller != here.caller) seen.other = here;
      }
    }
    more = take(row);
  };
  rc = ReadLogLines(handle, [&](const LogLine& line) {
    if (at == lines) return false;
    ++at;
    take_row(blocks.Take(line.text, line.too_long));
    return more;
  });
  if (rc != kDosOk) return rc;
  take_row(blocks.End());
  return kDosOk;
}

namespace {
std::span<const Column> Columns(bool accounts) {
  return accounts ? std::span<const Column>(kAccountColumns) : std::span<const Column>(kColumns);
}
}  // namespace

std::string ReportHeading(bool accounts) {
  std::string line;
  for (const Column& column : Columns(accounts))
    line += Fit(column.heading, column.width, Charset::kBytes) + " ";
  return TrimmedLine(line);
}

std::string ReportLines(const ReportRow& row, bool accounts, Charset charset) {
  std::string line;
  for (const Column& column : Columns(accounts)) {
    switch (column.field) {
      case Field::kEntered:
        line += Fit(DateOf(row.block.date), column.width, charset);
        break;
      case Field::kName:
        line += Fit(row.block.name, column.width, charset);
        break;
      case Field::kAccount:
        line += Fit(AccountField(row.account), column.width, charset);
        break;
      case Field::kStreet:
        line += Fit(row.block.street, column.width, charset);
        break;
      case Field::kCity:
        line += FitKeepingZip(row.block.city_and_zip, column.width, charset);
        break;
      case Field::kState:
        line += Fit(StateText(row), column.width, charset);
        break;
    }
    line += " ";
  }
  std::string text = TrimmedLine(line);
  if (row.same_as) {
    std::string mark =
        "same address as " + row.same_as->caller + ", entered " + DateOf(row.same_as->date);
    text +=
        TrimmedLine(std::string(kMarkIndent, ' ') + Fit(mark, kLineWidth - kMarkIndent, charset));
  }
  return text;
}

std::string CsvHeading() {
  return CsvLine(kCsvFields, Charset::kBytes);
}

std::string CsvRecord(const ReportRow& row, Charset charset) {
  const std::string fields[] = {
      WholeStamp(row.block.date),
      row.block.name,
      row.account.number,
      row.account.alias,
      row.block.street,
      row.block.city_and_zip,
      kStateWords[row.state],
      row.state_date,
      row.days_pending ? std::to_string(*row.days_pending) : "",
      row.same_as ? row.same_as->caller : "",
      row.same_as ? WholeStamp(row.same_as->date) : "",
  };
  return CsvLine(fields, charset);
}

int WriteAddressReport(const std::string& dir, bool csv, std::string* complaint) {
  *complaint = DirectoryFault(dir);
  if (!complaint->empty()) return 1;
  DeskOutput out;
  const Charset charset = OutputCharset();
  // The terminal's heading waits for the log's shape; the CSV's columns
  // are always the same.
  bool accounts = false;
  if (csv) out.Add(CsvHeading());
  const std::string name = DeskFile(dir, kLogName);
  int handle = -1;
  std::string why;
  int rc = Sys().OpenOwn(name, OpenMode::kRead, FileGuard::kNoLink, &handle, &why);
  if (rc != kDosOk && !NoSuchFile(rc)) {
    *complaint = FileComplaint(name, rc, why);
    return 1;
  }
  if (rc == kDosOk) {
    rc = ReadReportRows(
        handle, Sys().Now(),
        [&](const ReportRow& row) {
          return out.Add(csv ? CsvRecord(row, charset) : ReportLines(row, accounts, charset));
        },
        [&](const ReportShape& shape) {
          accounts = shape.accounts;
          if (!csv) out.Add(ReportHeading(accounts));
        });
    if (rc != kDosOk) *complaint = FileComplaint(name, rc);
    // Only read: its close can lose nothing.
    Sys().Close(handle);
    if (rc != kDosOk) return 1;
  } else if (!csv) {
    out.Add(ReportHeading());
  }
  if (!out.Finish()) {
    *complaint = out.failure();
    return 1;
  }
  return 0;
}

}  // namespace qbr
