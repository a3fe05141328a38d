#include "door/command_line.h"

#include <algorithm>
#include <iterator>

#include "platform/platform.h"

namespace qbr {

namespace {
// The sysop's commands and the options that go with them, in any order
// before the directory.
const struct SysopOption {
  const char* name;
  CommandAction command;  // the command the option is, or goes with
  bool CommandLine::*flag;
  std::string CommandLine::*value = nullptr;  // an option with a value after it
} kSysopOptions[] = {
    {"--letters", CommandAction::kLetters, nullptr},
    {"--keep", CommandAction::kLetters, &CommandLine::keep},
    {"--pdf", CommandAction::kLetters, &CommandLine::pdf},
    {"--paper", CommandAction::kLetters, nullptr, &CommandLine::paper},
    {"--report", CommandAction::kReport, nullptr},
    {"--csv", CommandAction::kReport, &CommandLine::csv},
};

const char* SysopCommandName(CommandAction action) {
  return action == CommandAction::kLetters ? "--letters" : "--report";
}

CommandLine UsageError(const std::string& error) {
  CommandLine line;
  line.action = CommandAction::kUsageError;
  line.error = error;
  return line;
}

// qbr --letters [--pdf [--paper NAME]] [--keep] [DIR], qbr --report [--csv]
// [DIR].
CommandLine ParseSysopCommand(const std::vector<std::string>& args) {
  CommandLine line;
  bool have_command = false, have_dir = false;
  std::vector<const SysopOption*> wanted;  // the options that go with a command
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (have_dir) return UsageError("too many arguments");
    const auto* option = std::find_if(std::begin(kSysopOptions), std::end(kSysopOptions),
                                      [&arg](const auto& o) { return arg == o.name; });
    if (option != std::end(kSysopOptions)) {
      if (option->value != nullptr) {
        if (at + 1 == args.size()) return UsageError(arg + " needs a name after it");
        if (args[at + 1].empty()) return UsageError("an empty name after " + arg);
        line.*(option->value) = args[++at];
        wanted.push_back(option);
      } else if (option->flag != nullptr) {
        line.*(option->flag) = true;
        wanted.push_back(option);
      } else if (have_command && line.action != option->command) {
        return UsageError("--letters and --report are two commands");
      } else {
        have_command = true;
        line.action = option->command;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else if (arg.empty()) {
      return UsageError("an empty directory name");
    } else {
      have_dir = true;
      line.path = arg;
    }
  }
  for (const SysopOption* option : wanted) {
    if (!have_command || option->command != line.action)
      return UsageError(std::string(option->name) + " goes with " +
                        SysopCommandName(option->command));
  }
  if (!line.paper.empty() && !line.pdf) return UsageError("--paper goes with --pdf");
  return line;
}

bool IsSysopOption(const std::string& arg) {
  return std::any_of(std::begin(kSysopOptions), std::end(kSysopOptions),
                     [&arg](const auto& o) { return arg == o.name; });
}

// qbr --forget USER [DIR].
CommandLine ParseForget(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError("--forget takes a user number");
  if (args.size() > 3) return UsageError("too many arguments");
  if (args.size() == 3 && args[2].empty()) return UsageError("an empty directory name");
  CommandLine line;
  line.action = CommandAction::kForget;
  line.user = args[1];
  if (args.size() == 3) line.path = args[2];
  return line;
}
}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  if (!args.empty() && IsSysopOption(args[0])) return ParseSysopCommand(args);
  if (!args.empty() && args[0] == "--forget") return ParseForget(args);
  CommandLine line;
  if (!args.empty() && args[0] == "--check" && args.size() <= 2) {
    line.action = CommandAction::kCheck;
    line.named = args.size() == 2;
    if (line.named) line.path = args[1];
  } else if (args.size() > 1) {
    line.action = CommandAction::kUsageError;
    line.error = "too many arguments";
  } else if (args.empty()) {
    line.action = CommandAction::kRun;
  } else if (args[0] == "--help") {
    line.action = CommandAction::kHelp;
  } else if (args[0] == "--version") {
    line.action = CommandAction::kVersion;
  } else if (!args[0].empty() && args[0][0] == '-') {
    // A drop file whose name begins with '-' is reached as ./NAME.
    line.action = CommandAction::kUsageError;
    line.error = "unknown option " + args[0];
  } else {
    line.action = CommandAction::kRun;
    line.named = true;
    line.path = args[0];
  }
  return line;
}

const char* UsageLine() {
  return "usage: qbr [--help | --version | --check [PATH] | PATH]\n"
         "       qbr --letters [--pdf [--paper NAME]] [--keep] [DIR]\n"
         "       qbr --report [--csv] [DIR]\n"
         "       qbr --forget USER [DIR]\n";
}

const char* HelpText() {
  return "usage: qbr [--help | --version | --check [PATH] | PATH]\n"
         "       qbr --letters [--pdf [--paper NAME]] [--keep] [DIR]\n"
         "       qbr --report [--csv] [DIR]\n"
         "       qbr --forget USER [DIR]\n"
         "\n"
         "Quibrel, a BBS door: a caller validates himself by postal mail.\n"
         "\n"
         "  PATH       the drop file: DOOR32.SYS, or a DORINFO file of any name\n"
         "             (DORINFO1.DEF, DORINFO2.DEF...); or the node directory holding\n"
         "             DORINFO1.DEF or, failing that, DOOR32.SYS. EXITINFO.BBS is read\n"
         "             and written beside the drop file. Without PATH both are in the\n"
         "             current directory. QBR.CFG, LIMITS.CTL, QBR.LOG and QBRLTRS.TXT\n"
         "             are always in the current directory, the door's own.\n"
         "  --help     this text\n"
         "  --version  the door's version\n"
         "  --check [PATH]\n"
         "             for the sysop: run in the door's directory with the environment\n"
         "             the BBS gives the door, it reads QBR.CFG, LIMITS.CTL, the key and\n"
         "             log files, QBR_LINK/QBR_COMn, QBR_RAISE and the drop file PATH as a\n"
         "             call would, prints one line per problem with what to do, then\n"
         "             what the door would do for that caller; exit 0 when nothing is\n"
         "             wrong, 1 otherwise. It opens no link and writes no file.\n"
         "\n"
         "The sysop's commands, on the door's directory DIR (the current one\n"
         "without DIR); none reads a drop file or QBR.CFG:\n"
         "  --letters  write every letter in QBRLTRS.TXT to standard output as text\n"
         "             (UTF-8 in a UTF-8 locale) and empty the file once they are all\n"
         "             written; a letter a node adds meanwhile is in the output or\n"
         "             left in the file. Nothing is taken when the output fails\n"
         "             (exit code 1).\n"
         "  --pdf      with --letters: a PDF to print instead, one letter a page on\n"
         "             the system's paper, folded across its middle; nothing written\n"
         "             when there are no letters\n"
         "  --paper NAME\n"
         "             with --pdf: the paper as libpaper names it (a4, letter...)\n"
         "  --keep     with --letters: write them, take nothing\n"
         "  --report   one line per address in QBR.LOG, oldest first: when it was\n"
         "             entered, name, street, city and zip, and validated (when),\n"
         "             locked after invalid codes (when), pending for N days, or\n"
         "             cut short; and whether another name gave the address before\n"
         "  --csv      with --report: the same rows as CSV, with a header row\n"
         "  --forget USER\n"
         "             let the accounts of user number USER validate again: the\n"
         "             door remembers in QBR.LOG whom it raised, and answers them\n"
         "             \"You are already validated!\" until this line is logged\n"
         "\n"
         "The caller's link: QBR_LINK, when set, whatever the drop file's port line\n"
         "says; else for port line COMn the variable QBR_COMn (QBR_COM1=/dev/ttyS0 for\n"
         "a modem). With neither set the port has no link: no device is guessed.\n"
         "Each takes one of:\n"
         "  /dev/ttyUSB0   a serial device (or pseudo-terminal) path\n"
         "  locked:PATH    a device whose speed is never changed\n"
         "  fd:N           descriptor N, inherited from the BBS (a socket or terminal)\n"
         "  telnet:N       as fd:N, speaking Telnet\n"
         "  stdio          the caller on the door's standard input and output\n"
         "\n"
         "Never run a remote caller in local mode (port line COM0 with no QBR_LINK):\n"
         "the person at the local console is the sysop, with the sysop's keys - chat,\n"
         "and a shell running as the door's user. A BBS that gives its callers a\n"
         "pseudo-terminal must set QBR_LINK=stdio. A DOOR32.SYS of comm type 0\n"
         "without QBR_LINK is taken as QBR_LINK=stdio; any other comm type needs\n"
         "QBR_LINK.\n"
         "\n"
         "QBR_RAISE names a program (split at blanks, run without a shell) that\n"
         "raises a caller who typed his code correctly; the caller's facts are in\n"
         "its environment (QBR_NEW_LEVEL, QBR_ALIAS, QBR_USER_NUMBER...).\n"
         "\n"
         "QBR_CHARSET=utf-8 sends the caller UTF-8, for a BBS that passes the door's\n"
         "output unchanged to a UTF-8 terminal; cp437, the default, sends code page\n"
         "437. What he types is read as either.\n"
         "\n"
         "Exit codes: 0 normal end, 1 bad port line, no link or a usage error,\n"
         "2 no QBR.CFG, 3 no drop file, 255 Ctrl-C on the console, any other\n"
         "number a failed file operation (\"Runtime error N\"). The sysop's\n"
         "commands end with 0, or with 1 and a line on standard error saying\n"
         "what failed.\n";
}

namespace {
// Whether the last component of a path is DOOR32.SYS in any letter case.
bool NamesDoor32(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = UpCase(c);
  return name == "DOOR32.SYS";
}
}  // namespace

NodeFiles NodeFilesFor(const std::string& path) {
  NodeFiles files;
  files.Named = true;
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (Sys().IsDirectory(dir)) {
    std::string prefix = dir == "/" ? "" : dir;
    files.DropFileName = prefix + "/DORINFO1.DEF";
    // A node directory with a DOOR32.SYS and no DORINFO1.DEF.
    if (!Sys().FileExists(files.DropFileName) && Sys().FileExists(prefix + "/DOOR32.SYS"))
      files.DropFileName = prefix + "/DOOR32.SYS";
  } else {
    files.DropFileName = path;
  }
  files.Door32 = NamesDoor32(files.DropFileName);
  size_t slash = files.DropFileName.rfind('/');
  files.ExitInfoName = slash == std::string::npos
                           ? "EXITINFO.BBS"
                           : files.DropFileName.substr(0, slash + 1) + "EXITINFO.BBS";
  return files;
}

}  // namespace qbr
