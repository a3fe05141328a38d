#include "door/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

TEST(ParseCommandLineTest, Forms) {
  const struct {
    std::vector<std::string> args;
    CommandAction action;
    bool named;
    std::string path;
  } kCases[] = {
      // No argument: the current directory.
      {{}, CommandAction::kRun, false, ""},
      // A drop file or a directory, any name; an empty one names nothing.
      {{"/node2/DORINFO2.DEF"}, CommandAction::kRun, true, "/node2/DORINFO2.DEF"},
      {{"dorinfo1.def"}, CommandAction::kRun, true, "dorinfo1.def"},
      {{"/node2/"}, CommandAction::kRun, true, "/node2/"},
      {{"./-odd name"}, CommandAction::kRun, true, "./-odd name"},
      {{""}, CommandAction::kRun, true, ""},
      // The two options.
      {{"--help"}, CommandAction::kHelp, false, ""},
      {{"--version"}, CommandAction::kVersion, false, ""},
      // Anything else beginning with '-', and more than one argument.
      {{"-x"}, CommandAction::kUsageError, false, ""},
      {{"-"}, CommandAction::kUsageError, false, ""},
      {{"--"}, CommandAction::kUsageError, false, ""},
      {{"--HELP"}, CommandAction::kUsageError, false, ""},
      {{"-h"}, CommandAction::kUsageError, false, ""},
      // The sysop's check, of the set-up alone or with the drop file a call gets.
      {{"--check"}, CommandAction::kCheck, false, ""},
      {{"--check", "/node2/door32.sys"}, CommandAction::kCheck, true, "/node2/door32.sys"},
      {{"--check", "-x"}, CommandAction::kCheck, true, "-x"},
      {{"--check", "a", "b"}, CommandAction::kUsageError, false, ""},
      {{"x", "--check"}, CommandAction::kUsageError, false, ""},
      {{"--help", "x"}, CommandAction::kUsageError, false, ""},
      {{"DORINFO1.DEF", "DORINFO2.DEF"}, CommandAction::kUsageError, false, ""},
  };
  for (const auto& c : kCases) {
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.named, c.named) << shown;
    EXPECT_EQ(line.path, c.path) << shown;
    EXPECT_EQ(line.error.empty(), c.action != CommandAction::kUsageError) << shown;
  }
}

TEST(ParseCommandLineTest, SysopCommands) {
  const struct {
    std::vector<std::string> args;
    CommandAction action;
    std::string dir;
    bool keep = false;
    bool csv = false;
    bool pdf = false;
    std::string paper = "";
  } kCases[] = {
      // Each command, on the current directory or a directory named last.
      {{"--letters"}, CommandAction::kLetters, ""},
      {{"--letters", "/bbs/qbr"}, CommandAction::kLetters, "/bbs/qbr"},
      {{"--report", "./-odd"}, CommandAction::kReport, "./-odd"},
      // Their options, in any order before the directory.
      {{"--letters", "--keep", "d"}, CommandAction::kLetters, "d", true},
      {{"--keep", "--letters", "d"}, CommandAction::kLetters, "d", true},
      {{"--letters", "--keep", "--letters"}, CommandAction::kLetters, "", true},
      {{"--report", "--csv"}, CommandAction::kReport, "", false, true},
      {{"--csv", "--report", "/d"}, CommandAction::kReport, "/d", false, true},
      // The letters as a PDF, on the paper named after --paper.
      {{"--letters", "--pdf"}, CommandAction::kLetters, "", false, false, true},
      {{"--pdf", "--paper", "A4", "--letters", "--keep", "d"},
       CommandAction::kLetters,
       "d",
       true,
       false,
       true,
       "A4"},
      {{"--letters", "--paper", "--pdf", "--pdf"},
       CommandAction::kLetters,
       "",
       false,
       false,
       true,
       "--pdf"},
      // An option after the directory, another's option, two commands, an
      // option alone, an unknown one, an empty directory, two directories.
      {{"--letters", "d", "--keep"}, CommandAction::kUsageError, ""},
      {{"--letters", "--csv"}, CommandAction::kUsageError, ""},
      {{"--report", "--keep"}, CommandAction::kUsageError, ""},
      {{"--letters", "--report"}, CommandAction::kUsageError, ""},
      {{"--keep"}, CommandAction::kUsageError, ""},
      {{"--csv", "d"}, CommandAction::kUsageError, ""},
      {{"--letters", "--help"}, CommandAction::kUsageError, ""},
      {{"--report", "-x"}, CommandAction::kUsageError, ""},
      {{"--letters", ""}, CommandAction::kUsageError, ""},
      {{"--report", "a", "b"}, CommandAction::kUsageError, ""},
      // A paper without a PDF, or without its name.
      {{"--letters", "--paper", "a4"}, CommandAction::kUsageError, ""},
      {{"--letters", "--pdf", "--paper"}, CommandAction::kUsageError, ""},
      {{"--letters", "--pdf", "--paper", ""}, CommandAction::kUsageError, ""},
      {{"--report", "--pdf"}, CommandAction::kUsageError, ""},
      // Not first: a drop file path and more, as ever.
      {{"d", "--letters"}, CommandAction::kUsageError, ""},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << shown;
    if (c.action == CommandAction::kUsageError) {
      EXPECT_FALSE(line.error.empty()) << shown;
      continue;
    }
    EXPECT_EQ(line.path, c.dir) << shown;
    EXPECT_EQ(line.keep, c.keep) << shown;
    EXPECT_EQ(line.csv, c.csv) << shown;
    EXPECT_EQ(line.pdf, c.pdf) << shown;
    EXPECT_EQ(line.paper, c.paper) << shown;
    EXPECT_TRUE(line.error.empty()) << shown;
  }
}

TEST(ParseCommandLineTest, ForgetTakesAUserNumberAndADirectory) {
  const struct {
    std::vector<std::string> args;
    CommandAction action;
    std::string user = "";
    std::string dir = "";
  } kCases[] = {
      {{"--forget", "4"}, CommandAction::kForget, "4", ""},
      {{"--forget", "4", "/bbs/qbr"}, CommandAction::kForget, "4", "/bbs/qbr"},
      // The number as given; the command itself says what it cannot use.
      {{"--forget", "-4"}, CommandAction::kForget, "-4", ""},
      {{"--forget"}, CommandAction::kUsageError},
      {{"--forget", "4", ""}, CommandAction::kUsageError},
      {{"--forget", "4", "d", "e"}, CommandAction::kUsageError},
      {{"d", "--forget", "4"}, CommandAction::kUsageError},
  };
  for (const auto& c : kCases) {
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << c.args.size();
    EXPECT_EQ(line.user, c.user);
    EXPECT_EQ(line.path, c.dir);
    EXPECT_EQ(line.error.empty(), c.action != CommandAction::kUsageError);
  }
}

TEST(HelpTextTest, WarnsAgainstLocalModeForRemoteCallers) {
  std::string help = HelpText();
  EXPECT_EQ(help.rfind(UsageLine(), 0), 0u);
  for (const char* words :
       {"Never run a remote caller in local mode", "QBR_LINK=stdio", "QBR_COMn", "locked:PATH",
        "fd:N", "telnet:N", "shell", "--check [PATH]", "--letters", "--keep", "--pdf",
        "--paper NAME", "--report", "--csv", "--forget USER"})
    EXPECT_NE(help.find(words), std::string::npos) << words;
  // Text letters drift down the sheets: the PDF is what goes to lp.
  EXPECT_EQ(help.find("ready for lp"), std::string::npos);
}

TEST(NodeFilesForTest, DropFileAndItsExitInfo) {
  const struct {
    std::string path;
    std::string drop_file;
    std::string exit_info;
    bool door32 = false;
  } kCases[] = {
      // A file: itself, EXITINFO.BBS beside it.
      {"/node2/DORINFO2.DEF", "/node2/DORINFO2.DEF", "/node2/EXITINFO.BBS"},
      {"DORINFO2.DEF", "DORINFO2.DEF", "EXITINFO.BBS"},
      {"../n/x", "../n/x", "../n/EXITINFO.BBS"},
      {"/DORINFO1.DEF", "/DORINFO1.DEF", "/EXITINFO.BBS"},
      // A directory: DORINFO1.DEF in it.
      {"/node3", "/node3/DORINFO1.DEF", "/node3/EXITINFO.BBS"},
      {"/node3//", "/node3/DORINFO1.DEF", "/node3/EXITINFO.BBS"},
      {"/", "/DORINFO1.DEF", "/EXITINFO.BBS"},
      // DOOR32.SYS in any case, or in a directory without DORINFO1.DEF.
      {"/node4/door32.sys", "/node4/door32.sys", "/node4/EXITINFO.BBS", true},
      {"Door32.Sys", "Door32.Sys", "EXITINFO.BBS", true},
      {"/node4", "/node4/DOOR32.SYS", "/node4/EXITINFO.BBS", true},
      {"/node5", "/node5/DORINFO1.DEF", "/node5/EXITINFO.BBS"},
      {"/node4/door32.sys.old", "/node4/door32.sys.old", "/node4/EXITINFO.BBS"},
      // Nothing there: taken as the drop file's name, which is then missing.
      {"/gone/", "/gone/", "/gone/EXITINFO.BBS"},
      {"", "", "EXITINFO.BBS"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.files["/node3"].directory = true;
    p.files["/"].directory = true;
    p.PutFile("/node2/DORINFO2.DEF", "");
    p.files["/node4"].directory = true;
    p.PutFile("/node4/door32.sys", "");
    p.files["/node5"].directory = true;
    p.PutFile("/node5/dorinfo1.def", "");
    p.PutFile("/node5/DOOR32.SYS", "");
    NodeFiles files = NodeFilesFor(c.path);
    EXPECT_EQ(files.Door32, c.door32) << c.path;
    EXPECT_TRUE(files.Named) << c.path;
    EXPECT_EQ(files.DropFileName, c.drop_file) << c.path;
    EXPECT_EQ(files.ExitInfoName, c.exit_info) << c.path;
  }
}

}  // namespace
}  // namespace qbr
