#include "door/check.h"

#include <gtest/gtest.h>

#include <string>

#include "door/command_line.h"
#include "door/testing/door_fixture.h"
#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

// A door's directory that passes, with a DOOR32.SYS at `drop` whose caller
// is at `level`, and QBR_RAISE naming a program there.
struct Door32Site {
  TestPlatform p;
  NodeFiles node = NodeFilesFor("/node1/door32.sys");
  explicit Door32Site(const std::string& comm = "0", const std::string& level = "10") {
    p.PutFile("QBR.CFG", ConfigText());
    p.PutFile("LIMITS.CTL", DosLines({"10 30", "20 60"}));
    p.PutFile("/node1/door32.sys", DosLines({comm, "4", "38400", "WWIV", "2", "Jane Q Doe",
                                             "TEST CALLER", level, "540", "1", "1"}));
    p.PutFile("/bbs/raise", "#!/bin/sh\n");
    p.files["/bbs/raise"].mode = 0700;
    p.files["/bbs/raise"].executable = true;
    p.environment = {"PATH=/usr/bin", "QBR_RAISE=/bbs/raise"};
  }
  CheckReport Check() { return CheckDoor(node, true); }
};

// A local call in the current directory: DORINFO1.DEF on COM0 and an
// EXITINFO.BBS at level 10.
void PutLocalDorinfoCall(TestPlatform& p) {
  p.PutFile("QBR.CFG", ConfigText());
  p.PutFile("LIMITS.CTL", DosLines({"20 60"}));
  p.PutFile("DORINFO1.DEF", DropFileText("COM0"));
  p.PutFile("EXITINFO.BBS", std::string(453, '\0'));
  p.files["EXITINFO.BBS"].data[373] = 10;
}

bool Has(const std::vector<std::string>& lines, const std::string& words) {
  for (const std::string& line : lines)
    if (line.find(words) != std::string::npos) return true;
  return false;
}

TEST(CheckDoorTest, AGoodSiteAndWhatTheDoorWouldDo) {
  Door32Site site;
  CheckReport r = site.Check();
  EXPECT_TRUE(r.problems.empty()) << r.problems.at(0);
  // Comm type 0 without QBR_LINK is the caller on standard input and output.
  EXPECT_TRUE(Has(r.facts,
                  "link: the caller on the door's standard input and output (DOOR32.SYS "
                  "comm type 0, no QBR_LINK)"));
  EXPECT_TRUE(Has(r.facts,
                  "caller: Jane Q Doe, level 10 from DOOR32.SYS line 8; alias TEST "
                  "CALLER; user number 2"));
  EXPECT_TRUE(Has(r.facts, "colour: ANSI"));
  EXPECT_TRUE(Has(r.facts, "a correct code runs QBR_RAISE: /bbs/raise with QBR_NEW_LEVEL=20"));
  // The check read the files and wrote none, nor made a key.
  EXPECT_FALSE(site.p.HasFile("QBR.KEY"));
  EXPECT_FALSE(site.p.HasFile("QBR.LOG"));
  EXPECT_TRUE(site.p.opened_ports.empty());
  EXPECT_EQ(site.p.stdio_links, 0);
  EXPECT_EQ(site.p.screen, "");
}

TEST(CheckDoorTest, LimitsCountOnlyWhereARecordTakesTheAllowance) {
  Door32Site site;
  site.p.PutFile("QBR.CFG", DosLines({"10", "60", "3", "5", "A1"}));
  // No EXITINFO.BBS beside the drop file: the allowance only goes to QBR_RAISE.
  EXPECT_FALSE(Has(site.Check().problems, "LIMITS.CTL"));
  site.p.PutFile("/node1/EXITINFO.BBS", std::string(453, '\0'));
  site.p.files["/node1/EXITINFO.BBS"].data[373] = 10;
  EXPECT_TRUE(Has(site.Check().problems, "LIMITS.CTL has no line for level 60"));
  // Without a drop file the check cannot tell: it says, a problem where no
  // raise program shows the BBS raises callers itself.
  EXPECT_TRUE(Has(CheckDoor(NodeFiles(), false).facts,
                  "LIMITS.CTL has no line for level 60: QBR_RAISE gets no QBR_ALLOWANCE"));
  site.p.environment = {"PATH=/usr/bin"};
  EXPECT_TRUE(Has(CheckDoor(NodeFiles(), false).problems, "LIMITS.CTL has no line for level 60"));
}

TEST(CheckDoorTest, AKeyThatIsNotPrivateIsNotReadToo) {
  Door32Site site;
  site.p.PutFile("QBR.KEY", "short");
  site.p.files["QBR.KEY"].mode = 0640;
  CheckReport r = site.Check();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0],
            "QBR.KEY is open to group or others (mode 0640): the door refuses it "
            "(error 5); chmod 600 QBR.KEY");
  site.p.files["QBR.KEY"].mode = 0600;
  r = site.Check();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_TRUE(Has(r.problems, "QBR.KEY holds no key the door can use (error 100"));
}

TEST(CheckDoorTest, ALocalCallIsNoProblemButIsSaid) {
  TestPlatform p;
  PutLocalDorinfoCall(p);
  CheckReport r = CheckDoor(NodeFiles(), true);
  EXPECT_TRUE(r.problems.empty()) << r.problems.at(0);
  EXPECT_TRUE(Has(r.facts, "link: none, a local call (port COM0, no QBR_LINK)"));
  EXPECT_TRUE(Has(r.facts, "level 10 from EXITINFO.BBS"));
}

TEST(CheckDoorTest, TheAccountARunScriptGivesADorinfoCaller) {
  const struct {
    std::vector<std::string> env;
    const char* problem;  // nothing: none
    const char* fact;
  } kCases[] = {
      {{"QBR_USER_NUMBER=3", "QBR_ALIAS=JSMITH"}, "", "; alias JSMITH; user number 3"},
      {{}, "", "caller: John Smith, level 10 from EXITINFO.BBS\n"},
      // Synchronet's %1 where the BBS does not put the number in.
      {{"QBR_USER_NUMBER=%1"}, "QBR_USER_NUMBER=%1 is no user number", "; user number %1"},
      {{"QBR_ALIAS=JSMITH"}, "QBR_ALIAS is set without QBR_USER_NUMBER", ""},
      {{"QBR_CHARSET=UTF8"}, "", ""},
      {{"QBR_CHARSET=latin1"}, "QBR_CHARSET=latin1 is neither cp437 nor utf-8", ""},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    PutLocalDorinfoCall(p);
    p.environment = c.env;
    CheckReport r = CheckDoor(NodeFiles(), true);
    EXPECT_EQ(Has(r.problems, c.problem), *c.problem != '\0') << c.problem;
    EXPECT_EQ(r.problems.size(), *c.problem != '\0' ? 1u : 0u) << c.problem;
    EXPECT_TRUE(Has(r.facts, c.fact) || Has({CheckReportText(r)}, c.fact)) << c.fact;
  }
}

TEST(CheckDoorTest, AtARootShellItChecksAsTheDirectorysAccount) {
  Door32Site site;
  site.p.user_id = 0;
  site.p.directory_owner = 65534;
  site.p.user_names[65534] = "nobody";
  CheckReport r = CheckDoor(site.node, true, "qbr --check /node1/door32.sys");
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[1], "  runuser -u nobody -- qbr --check /node1/door32.sys");
  EXPECT_TRUE(site.p.acted_as_user);
  EXPECT_EQ(site.p.user_id, 65534u);
  // An owner with no name: by number.
  Door32Site unnamed;
  unnamed.p.user_id = 0;
  unnamed.p.directory_owner = 4321;
  r = CheckDoor(unnamed.node, true, "qbr --check");
  EXPECT_EQ(r.notes.at(1), "  setpriv --reuid=4321 --regid=4321 --clear-groups -- qbr --check");
  // Root in root's own directory, or another user: as it is.
  Door32Site roots;
  roots.p.user_id = 0;
  roots.p.directory_owner = 0;
  EXPECT_TRUE(CheckDoor(roots.node, true).notes.empty());
  EXPECT_FALSE(roots.p.acted_as_user);
  // One that cannot give root up checks nothing as root.
  Door32Site stuck;
  stuck.p.user_id = 0;
  stuck.p.directory_owner = 65534;
  stuck.p.act_as_user_fails = true;
  r = CheckDoor(stuck.node, true);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0],
            "cannot check as user 65534 (Operation not permitted): run the line above");
  EXPECT_TRUE(r.facts.empty());
}

TEST(CheckDoorTest, FilesOfAnotherAmongTheDoorsAreNamed) {
  // Copied in at a root shell: root's, in a directory the BBS's account owns.
  Door32Site site;
  for (const char* name : {"QBR.CFG", "LIMITS.CTL"}) {
    site.p.files[name].ours = false;
    site.p.files[name].owner = 0;
  }
  CheckReport r = site.Check();
  EXPECT_EQ(r.problems,
            (std::vector<std::string>{
                "QBR.CFG is root's, not the door's user's (bbs): chown bbs QBR.CFG",
                "LIMITS.CTL is root's, not the door's user's (bbs): chown bbs LIMITS.CTL"}));
  // And a directory not the door's user's.
  Door32Site other;
  other.p.directory_owner = 65534;
  EXPECT_TRUE(Has(other.Check().problems,
                  "the door's directory (here) is user 65534's, not the door's user's (bbs)"));
}

TEST(CheckDoorTest, AFileACallCouldNotReadIsAProblemAndTheCheckGoesOn) {
  const std::string long_line(2 << 20, 'x');
  const struct {
    const char* what;
    const char* file;
    std::string text;
    bool read_fails;
  } kCases[] = {
      {"a line of 2 MiB", "QBR.CFG", DosLines({"10", long_line}), false},
      {"a read that fails", "QBR.CFG", ConfigText(), true},
      {"the drop file's", "/node1/door32.sys", DosLines({"0", "4", long_line}), false},
  };
  for (const auto& c : kCases) {
    Door32Site site;
    // No LIMITS.CTL, and no raise program: a record's raise would want it.
    site.p.files.erase("LIMITS.CTL");
    site.p.environment = {"PATH=/usr/bin"};
    site.p.PutFile(c.file, c.text);
    site.p.files[c.file].read_fails = c.read_fails;
    const bool config = std::string(c.file) == "QBR.CFG";
    CheckReport r;
    ASSERT_EQ(ExitCodeOf([&] { r = config ? CheckDoor(NodeFiles(), false) : site.Check(); }), -1)
        << c.what;
    ASSERT_FALSE(r.problems.empty()) << c.what;
    EXPECT_TRUE(r.problems[0].starts_with(std::string(c.file) +
                                          (c.read_fails ? " cannot be read (" : " has a line of")))
        << r.problems[0];
    EXPECT_TRUE(r.problems[0].ends_with(": the door stops there with error 100")) << r.problems[0];
    // What comes after it is still checked.
    if (config) {
      EXPECT_TRUE(Has(r.problems, "no LIMITS.CTL here")) << c.what;
    }
  }
}

TEST(CheckDoorTest, LettersLeftOutsideTheFileAreNamed) {
  Door32Site site;
  EXPECT_FALSE(Has(site.Check().problems, "QBRLTRS.NEW"));
  site.p.PutFile("QBRLTRS.NEW", "a letter");
  EXPECT_TRUE(Has(site.Check().problems, "QBRLTRS.NEW holds letters"));
}

TEST(ShellLineTest, WordsAsAShellTakesThemBack) {
  EXPECT_EQ(ShellLine({"/usr/bin/qbr", "--check", "/sbbs/node1/DORINFO1.DEF"}),
            "/usr/bin/qbr --check /sbbs/node1/DORINFO1.DEF");
  EXPECT_EQ(ShellLine({"qbr", "--check", "my node/d o", "it's", ""}),
            "qbr --check 'my node/d o' 'it'\\''s' ''");
}

TEST(CheckReportTextTest, NotesProblemsThenFactsThenTheCount) {
  EXPECT_EQ(CheckReportText({{}, {"a", "b"}, {"caller: x"}}),
            "problem: a\nproblem: b\ncaller: x\nqbr --check: 2 problems\n");
  EXPECT_EQ(CheckReportText({{}, {"a"}, {}}), "problem: a\nqbr --check: 1 problem\n");
  EXPECT_EQ(CheckReportText({{"run as root", "  runuser"}, {}, {"link: stdio"}}),
            "run as root\n  runuser\nlink: stdio\nqbr --check: no problems\n");
}

}  // namespace
}  // namespace qbr
