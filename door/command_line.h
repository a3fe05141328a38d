// The door's command line: qbr [--help | --version | --check [PATH] | PATH],
// and the sysop's commands qbr --letters [--pdf [--paper NAME]] [--keep]
// [DIR], qbr --report [--csv] [DIR] and qbr --forget USER [DIR].
#pragma once

#include <string>
#include <vector>

#include "common/state.h"

namespace qbr {

enum class CommandAction {
  kRun,         // a call; when `named`, `path` is the drop file or its directory
  kHelp,        // print HelpText, exit 0
  kVersion,     // print the version, exit 0
  kCheck,       // the sysop's check of the door's set-up; `named`, `path` as for kRun
  kLetters,     // the letters of `path` (a door directory; empty: the current one)
  kReport,      // the address report of `path`'s QBR.LOG
  kForget,      // lets `user`'s accounts validate again, in `path`'s QBR.LOG
  kUsageError,  // print `error` and UsageLine to standard error, exit 1
};

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  bool named = false;  // a PATH was given, an empty one included
  std::string path;
  bool keep = false;  // --letters --keep: printed, not taken
  bool pdf = false;   // --letters --pdf: as a PDF
  std::string paper;  // --letters --pdf --paper NAME
  bool csv = false;   // --report --csv
  std::string user;   // --forget: the user number
  std::string error;
};

// The arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

const char* UsageLine();
const char* HelpText();

// Where the node's files are for PATH: the drop file is PATH itself, or
// DORINFO1.DEF in it when PATH is a directory; EXITINFO.BBS is beside the
// drop file. The path is only ever used to open those two files.
NodeFiles NodeFilesFor(const std::string& path);

}  // namespace qbr
