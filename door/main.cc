// qbr: a BBS door for validating callers by postal mail.
#include <cstdio>
#include <string>
#include <vector>

#include "common/state.h"
#include "desk/address_report.h"
#include "desk/forget.h"
#include "desk/letter_taking.h"
#include "door/check.h"
#include "door/command_line.h"
#include "door/door.h"
#include "platform/linux_platform.h"

int main(int argc, char** argv) {
  qbr::FillClosedStandardDescriptors();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  qbr::CommandLine line = qbr::ParseCommandLine(args);
  switch (line.action) {
    case qbr::CommandAction::kHelp:
      std::fputs(qbr::HelpText(), stdout);
      return 0;
    case qbr::CommandAction::kVersion:
      std::puts("qbr " QBR_VERSION);
      return 0;
    case qbr::CommandAction::kCheck: {
      qbr::SetPlatform(&qbr::LinuxPlatform());
      qbr::NodeFiles node = line.named ? qbr::NodeFilesFor(line.path) : qbr::NodeFiles();
      std::vector<std::string> typed(argv, argv + argc);
      qbr::CheckReport report = qbr::CheckDoor(node, line.named, qbr::ShellLine(typed));
      std::fputs(qbr::CheckReportText(report).c_str(), stdout);
      return report.problems.empty() ? 0 : 1;
    }
    case qbr::CommandAction::kUsageError:
      std::fprintf(stderr, "qbr: %s\n%s", line.error.c_str(), qbr::UsageLine());
      return 1;
    case qbr::CommandAction::kLetters:
    case qbr::CommandAction::kReport:
    case qbr::CommandAction::kForget: {
      // The sysop's commands: no console, no call; only the files named.
      qbr::SetPlatform(&qbr::LinuxPlatform());
      std::string complaint;
      int code = line.action == qbr::CommandAction::kLetters
                     ? qbr::TakeLetters(line.path, {line.keep, line.pdf, line.paper}, &complaint)
                 : line.action == qbr::CommandAction::kReport
                     ? qbr::WriteAddressReport(line.path, line.csv, &complaint)
                     : qbr::ForgetRaise(line.path, line.user, &complaint);
      if (!complaint.empty()) std::fprintf(stderr, "qbr: %s\n", complaint.c_str());
      return code;
    }
    case qbr::CommandAction::kRun:
      break;
  }
  qbr::SetPlatform(&qbr::LinuxPlatform());
  // The one call of this run, in the records the whole door shares.
  if (line.named) qbr::ThisCall.Node = qbr::NodeFilesFor(line.path);
  qbr::RunDoor(qbr::ThisCall);
}
