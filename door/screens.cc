#include "door/screens.h"

#include <string>

#include "common/state.h"
#include "common/types.h"
#include "terminal/output.h"

namespace qbr {

namespace {
constexpr size_t kScreenWidth = 80;
constexpr char kHalfBlock = '\xdc';  // code 220, the lower half block

// The name in large slanted letters: QUIB drawn, R E L written beside the
// foot of the B. Each line starts one column left of the one above.
const char* const kBanner[] = {
    "        ____________    __        __    ______    __________                 ",
    "       __        __    __        __      __      __        __                ",
    "      __        __    __        __      __      __        __                 ",
    "     __        __    __        __      __      __________                    ",
    "    __        __    __        __      __      __        __                   ",
    "   __    __  __    __        __      __      __        __                    ",
    "  __      __      __        __      __      __        __                     ",
    " ________  __    ____________    ______    __________     R E L              ",
};

// The door's own version, as --version prints it, the V drawn as \/.
const char kVersion[] = "\\/ersion " QBR_VERSION;
const char* const kCredits[] = {
    "Validate By Mail",
    "No Callback Needed",
};

// "What's QBR?" in large letters, ending in a drawn question mark.
const char* const kHelpHeading[] = {
    "              ___    __     __    __",
    "             /   \\  |__)   |__)  ' _)",
    "W H A T ' S  \\_\\_/  |__)   |  \\    o",
};

// The help text below the heading, plain form.
const char* const kPlainHelp[] = {
    // What QBR is
    " ",
    "  Quibrel (QBR) is another means of self-validation.",
    "Instead of Trismo (TSM) calling you, (since your phone",
    "number is long distance), you can enter your address into QBR.  In",
    "a few days (probably within a week), you will receive via mail a unique",
    "validation code.  When you receive this code, call back and enter QBR",
    "again.  Then, hit <R> to register and when prompted, enter your special",
    "validation code.  Your access will then be raised. ",
    " ",
    // The notes
    "Please note :",
    " 1. Your validation code may be typed in small or capital letters!",
    " 2. When it asks for your street address, enter just that, NOT your City & ",
    "    State!  Example : 123 Anystreet",
    " 3. Please make sure that your address is 100% correct; if it isn't, answer",
    "    \"No\" and re-enter it.  Mailers will not be sent to incomplete addresses",
    "    (City & State written twice or partial zip codes, etc.)",
    " ",
    // Farewell
    "Thank you for using Quibrel!",
    " ",
};

// The same text in colour; its wording differs from the plain form in places.
const char* const kAnsiHelp[] = {
    // What QBR is
    " ",
    "\x1b[36mQuibrel \x1b[34m(\x1b[36mQBR\x1b[34m) is another means of self-validation.",
    "Instead of \x1b[36mTrismo \x1b[34m(\x1b[36mTSM\x1b[34m) calling you, (since your phone",
    "number is long distance), you can enter your address into \x1b[36mQBR\x1b[34m.  In",
    "a few days (probably within a week), you will reveive via mail a unique",
    "\x1b[33mvalidation code\x1b[34m.  When you receive this code, call back and enter "
    "\x1b[36mQBR",
    "\x1b[34magain.  Then, hit \x1b[37mR \x1b[34mto register and when prompted, enter your "
    "special",
    "\x1b[33mvalidation code\x1b[34m.  Your access will then be raised.",
    " ",
    // The notes
    "Please note :",
    " 1. Your \x1b[33mvalidation code\x1b[34m may be typed in \x1b[31;5msmall or capital "
    "letters!\x1b[0;1;34m",
    " 2. When it asks for your street address, enter just that, NOT your City & ",
    "    State!  Example : \x1b[37m123 Anystreet\x1b[34m",
    " 3. Please make sure that your address is 100% correct; if it isn't, answer",
    "    \"No\" and re-enter it.  Mailers will not be sent to incomplete addresses",
    "    (City & State written twice or partial zip codes, etc.)",
    " ",
    // Farewell
    "\x1b[37mThank you for using \x1b[36mQuibrel!",
    " ",
};

// Moves the cursor n columns right; nothing for n = 0, which a terminal
// would take as 1.
std::string CursorForward(size_t n) {
  return n == 0 ? std::string() : "\x1b[" + std::to_string(n) + "C";
}

std::string CursorToRow(int row) {
  return "\x1b[" + std::to_string(row) + "H";
}

// A line with every run of at least min_run blanks sent as a cursor move.
std::string SkipBlankRuns(const std::string& line, size_t min_run) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    size_t run = line.find_first_not_of(' ', i);
    if (run == std::string::npos) run = line.size();
    run -= i;
    if (run >= min_run) {
      out += CursorForward(run);
      i += run;
    } else if (run > 0) {
      out.append(run, ' ');
      i += run;
    } else {
      out += line[i++];
    }
  }
  return out;
}

// One banner line in colour: half blocks for underscores and cursor moves
// for blanks. The capitals are placed from the saved start of their row.
std::string AnsiBannerLine(int row, const std::string& line) {
  std::string drawn = line.substr(0, line.find_last_not_of(' ') + 1);
  for (char& c : drawn)
    if (c == '_') c = kHalfBlock;
  std::string out = CursorToRow(row);
  size_t capitals = drawn.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  if (capitals == std::string::npos) return out + SkipBlankRuns(drawn, 1);
  // npos + 1 is 0: nothing but blanks before the capitals.
  size_t letters_end = capitals == 0 ? 0 : drawn.find_last_not_of(' ', capitals - 1) + 1;
  out += "\x1b[s";
  out += SkipBlankRuns(drawn.substr(0, letters_end), 1);
  out += "\x1b[u";
  out += CursorForward(capitals);
  out += SkipBlankRuns(drawn.substr(capitals), 1);
  return out;
}

// The cursor to the column where CenterText would start the text.
std::string CursorToCentred(int row, const std::string& text) {
  std::string centred = CenterText(text);
  return CursorToRow(row) + CursorForward(centred.size() - ShortString<80>(text).size());
}

void ShowPlainTitle() {
  for (const char* line : kBanner) RemoteWriteLine(line);
  RemoteWriteLine(" ");
  RemoteWriteLine(CenterText(kVersion));
  RemoteWriteLine(" ");
  for (const char* credit : kCredits) RemoteWriteLine(CenterText(credit));
  RemoteWriteLine(" ");
}

void ShowAnsiTitle() {
  RemoteWrite("\x1b[40m\x1b[2J");
  RemoteWrite("\x1b[0;1;34m");
  int row = 1;
  for (const char* line : kBanner) RemoteWrite(AnsiBannerLine(row++, line));
  RemoteWrite(CursorToCentred(10, kVersion) + "\x1b[37m" + kVersion);
  RemoteWrite(CursorToCentred(12, kCredits[0]) + "\x1b[33m" + kCredits[0]);
  RemoteWriteLine(CursorToCentred(13, kCredits[1]) + kCredits[1]);
  RemoteWriteLine("\x1b[0m");
}

void ShowAnsiHeading() {
  // The first line's indent comes before the colour.
  std::string first = kHelpHeading[0];
  size_t indent = first.find_first_not_of(' ');
  RemoteWriteLine(CursorForward(indent) + "\x1b[0;1;33m" + SkipBlankRuns(first.substr(indent), 5));
  RemoteWriteLine(SkipBlankRuns(kHelpHeading[1], 5));
  RemoteWriteLine(kHelpHeading[2]);
}
}  // namespace

std::string CenterText(const std::string& text) {
  ShortString<80> cut(text);
  return ShortString<80>(std::string((kScreenWidth - cut.size()) / 2, ' ') + cut.str());
}

void ShowTitle(const DropInfo& drop) {
  if (drop.AnsiEnabled) {
    ShowAnsiTitle();
  } else {
    ShowPlainTitle();
  }
}

void ShowHelp(const DropInfo& drop) {
  if (drop.AnsiEnabled) {
    ShowAnsiHeading();
    for (const char* line : kAnsiHelp) RemoteWriteLine(line);
  } else {
    for (const char* line : kHelpHeading) RemoteWriteLine(line);
    for (const char* line : kPlainHelp) RemoteWriteLine(line);
  }
}

}  // namespace qbr
