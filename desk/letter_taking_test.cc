#include "desk/letter_taking.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/testing/test_platform.h"
#include "validation/mailer.h"

namespace qbr {
namespace {

std::string Letter(const std::string& name) {
  return MailerLetter(name, "1 Elm", "Town 1", "BBS", "3", "4", "2", "CODE1");
}

// A node appending a letter as the doors do: over an end-of-file mark in
// the file's last 128 bytes, else at the end.
void AppendLetter(TestPlatform& p, const std::string& letter) {
  std::string& data = p.files[kLettersName].data;
  size_t from = data.size() > 128 ? data.size() - 128 : 0;
  size_t mark = data.find('\x1a', from);
  if (mark != std::string::npos) data.resize(mark);
  data += letter;
}

struct Taken {
  int code;
  std::string complaint;
};

Taken Take(bool keep = false, const std::string& dir = "") {
  Taken taken;
  taken.code = TakeLetters(dir, {keep, false, ""}, &taken.complaint);
  return taken;
}

Taken TakeAsPdf(bool keep = false, const std::string& paper = "") {
  Taken taken;
  taken.code = TakeLetters("", {keep, true, paper}, &taken.complaint);
  return taken;
}

// The program that draws the PDF, installed where qbr finds it, drawing
// "PDF of" and the letters it was fed; of none, nothing.
constexpr char kDrawing[] = "/usr/bin/../libexec/qbr/qbr-letters-pdf";
void InstallDrawing(TestPlatform& p) {
  p.files[kDrawing].executable = true;
  p.filter = [](const std::string& input, std::string* out) {
    *out = input.empty() ? "" : "PDF of " + input;
    return ProgramOutcome();
  };
}

TEST(TakeLettersTest, TheLettersGoOutAndTheFileIsEmptied) {
  const std::string letters = Letter("John Smith") + Letter("Mary Jones");
  const struct {
    const char* what;
    std::string file;
    bool keep;
    std::string left;
  } kCases[] = {
      {"taken", letters, false, ""},
      {"printed only", letters, true, letters},
      // An end-of-file mark is no letter: the next append writes over it.
      {"an old door's end-of-file mark", letters + "\x1a", false, ""},
      {"kept with its mark", letters + "\x1a junk", true, letters + "\x1a junk"},
      {"no letters", "", false, ""},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile(kLettersName, c.file);
    Taken taken = Take(c.keep);
    EXPECT_EQ(taken.code, 0) << c.what;
    EXPECT_EQ(taken.complaint, "") << c.what;
    EXPECT_EQ(p.output, letters.substr(0, c.file.empty() ? 0 : letters.size())) << c.what;
    EXPECT_EQ(p.FileData(kLettersName), c.left) << c.what;
    // No node ever waited on the output: it was written with no lock held.
    EXPECT_FALSE(p.output_while_locked) << c.what;
    EXPECT_TRUE(p.locks.empty()) << c.what;
  }
}

TEST(TakeLettersTest, NoFileIsNoLetters) {
  TestPlatform p;
  p.files["/bbs"].directory = true;
  Taken taken = Take(false, "/bbs");
  EXPECT_EQ(taken.code, 0);
  EXPECT_EQ(p.output, "");
  EXPECT_FALSE(p.HasFile("/bbs/QBRLTRS.TXT"));
  // In the directory named.
  p.PutFile("/bbs/QBRLTRS.TXT", Letter("Ann Lee"));
  EXPECT_EQ(Take(false, "/bbs/").code, 0);
  EXPECT_EQ(p.output, Letter("Ann Lee"));
  EXPECT_EQ(p.FileData("/bbs/QBRLTRS.TXT"), "");
}

// A letter a node appends while the output is written goes out too, in a
// round of its own; the file is emptied only when nothing new has come.
TEST(TakeLettersTest, ALetterAppendedMeanwhileGoesOutToo) {
  for (const std::string& before : {Letter("John Smith"), Letter("John Smith") + "\x1a"}) {
    TestPlatform p;
    p.PutFile(kLettersName, before);
    int outputs = 0;
    p.on_output = [&] {
      if (++outputs == 1) AppendLetter(p, Letter("Mary Jones"));
    };
    EXPECT_EQ(Take().code, 0);
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(p.output, Letter("John Smith") + Letter("Mary Jones"));
    EXPECT_EQ(p.FileData(kLettersName), "");
    EXPECT_FALSE(p.output_while_locked);
  }
}

// Where the locale's character set is UTF-8 the letters go out in it, the
// file's CP437 turned into it; elsewhere as the file's bytes. Either way
// the file is taken by its own bytes, a letter added meanwhile with them.
TEST(TakeLettersTest, InTheLocalesCharacterSet) {
  const std::string cp437 = MailerLetter("J\x94rg M\x81ller", "M\x81hlenweg 5", "M\x81nchen 80331",
                                         "BBS", "3", "4", "2", "CODE1");
  std::string utf8 = cp437;
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"\x94", "\u00f6"}, {"\x81", "\u00fc"}})
    for (size_t at; (at = utf8.find(from)) != std::string::npos;) utf8.replace(at, 1, to);
  const struct {
    std::vector<std::string> environment;
    std::string out;
  } kCases[] = {
      {{"LANG=C.UTF-8"}, utf8 + Letter("Mary Jones")},
      {{"LANG=de_DE.utf8", "LC_CTYPE=en_US.UTF-8"}, utf8 + Letter("Mary Jones")},
      {{"LANG=C"}, cp437 + Letter("Mary Jones")},
      {{"LC_ALL=C", "LANG=C.UTF-8"}, cp437 + Letter("Mary Jones")},
      {{}, cp437 + Letter("Mary Jones")},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.environment = c.environment;
    p.PutFile(kLettersName, cp437);
    int outputs = 0;
    p.on_output = [&] {
      if (++outputs == 1) AppendLetter(p, Letter("Mary Jones"));
    };
    EXPECT_EQ(Take().code, 0) << c.out;
    EXPECT_EQ(p.output, c.out);
    EXPECT_EQ(p.FileData(kLettersName), "");
  }
}

// Whatever keeps the letters from the output, or the output from the disk,
// takes nothing: every letter stays in the file.
TEST(TakeLettersTest, NothingIsTakenWhenTheOutputFails) {
  const std::string letters = Letter("John Smith") + Letter("Mary Jones");
  const struct {
    const char* what;
    void (*spoil)(TestPlatform&);
    std::string complaint;
  } kCases[] = {
      {"a closed pipe", [](TestPlatform& p) { p.output_room = 100; },
       "standard output: Broken pipe; the letters stay in QBRLTRS.TXT"},
      {"a full disk",
       [](TestPlatform& p) {
         p.output_room = 0;
         p.output_errno = 28;
       },
       "standard output: No space left on device; the letters stay in QBRLTRS.TXT"},
      {"a sync that fails", [](TestPlatform& p) { p.finish_errno = 5; },
       "standard output: Input/output error; the letters stay in QBRLTRS.TXT"},
      {"a read that fails", [](TestPlatform& p) { p.files[kLettersName].read_fails = true; },
       "QBRLTRS.TXT: Input/output error"},
      {"a lock another keeps", [](TestPlatform& p) { p.lock_refused = true; },
       "QBRLTRS.TXT: locked by another program for longer than the doors wait"},
      {"letters that keep coming",
       [](TestPlatform& p) { p.on_output = [&p] { AppendLetter(p, Letter("Ann Lee")); }; },
       "QBRLTRS.TXT: letters kept coming while they were written out; the letters stay in "
       "QBRLTRS.TXT"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile(kLettersName, letters);
    // Standard output a file that last week's letters are in (>>).
    p.output_is_file = true;
    p.output = "last week's letters\r\n";
    c.spoil(p);
    Taken taken = Take();
    EXPECT_EQ(taken.code, 1) << c.what;
    EXPECT_EQ(taken.complaint, c.complaint) << c.what;
    // Not one letter less: those that came meanwhile are there too.
    const std::string& left = p.FileData(kLettersName);
    EXPECT_EQ(left.substr(0, letters.size()), letters) << c.what;
    EXPECT_EQ((left.size() - letters.size()) % Letter("Ann Lee").size(), 0u) << c.what;
    // And none of them in the output, which is as it was.
    EXPECT_EQ(p.output, "last week's letters\r\n") << c.what;
  }
}

// Standard output closed when qbr started (the system's /dev/null in its
// place), or open only for reading: nothing is written and nothing taken.
TEST(TakeLettersTest, AnOutputThatCannotTakeThemTakesNone) {
  for (bool keep : {false, true}) {
    TestPlatform p;
    p.PutFile(kLettersName, Letter("John Smith"));
    p.output_unusable = "standard output is closed";
    Taken taken = Take(keep);
    EXPECT_EQ(taken.code, 1);
    EXPECT_EQ(taken.complaint, "standard output is closed");
    EXPECT_EQ(p.output, "");
    EXPECT_EQ(p.output_marks, 0);
    EXPECT_EQ(p.FileData(kLettersName), Letter("John Smith"));
  }
}

// One taker at a time, under a lock of its own that no door waits on: a
// second waits for the first, and one that waited too long writes nothing.
TEST(TakeLettersTest, OneTakerAtATime) {
  TestPlatform p;
  p.PutFile(kLettersName, Letter("John Smith"));
  bool held_while_written = false;
  p.on_output = [&p, &held_while_written] { held_while_written = p.turns.size() == 1; };
  EXPECT_EQ(Take().code, 0);
  EXPECT_TRUE(held_while_written);
  EXPECT_TRUE(p.turns.empty());
  EXPECT_TRUE(p.HasFile("QBRLTRS.LCK"));
  EXPECT_EQ(p.FileData("QBRLTRS.LCK"), "");

  p.PutFile(kLettersName, Letter("Mary Jones"));
  p.output.clear();
  p.turn_refused = true;
  Taken taken = Take();
  EXPECT_EQ(taken.code, 1);
  EXPECT_EQ(taken.complaint,
            "another qbr --letters is taking the letters; nothing was written, and they stay "
            "in QBRLTRS.TXT");
  EXPECT_EQ(p.output, "");
  EXPECT_EQ(p.FileData(kLettersName), Letter("Mary Jones"));
  // Printing only takes nothing, and needs no turn.
  EXPECT_EQ(Take(true).code, 0);
  EXPECT_EQ(p.output, Letter("Mary Jones"));
  // A lock file that is a link is never opened.
  p.turn_refused = false;
  p.files["QBRLTRS.LCK"].link = true;
  EXPECT_EQ(Take().complaint, "QBRLTRS.LCK: is a symbolic link");
  EXPECT_EQ(p.FileData(kLettersName), Letter("Mary Jones"));
}

// The file moved aside by hand while its letters went out (mv QBRLTRS.TXT
// saved.txt), or replaced by a new one: neither is emptied, and the output
// gives back what it took.
TEST(TakeLettersTest, AFileMovedOrReplacedMeanwhileIsNotEmptied) {
  for (bool replaced : {false, true}) {
    TestPlatform p;
    p.PutFile(kLettersName, Letter("John Smith"));
    p.output_is_file = true;
    p.on_output = [&p, replaced] {
      p.MoveFile(kLettersName, "saved.txt");
      if (replaced) p.PutFile(kLettersName, Letter("Mary Jones"));
      p.on_output = nullptr;
    };
    Taken taken = Take();
    EXPECT_EQ(taken.code, 1) << replaced;
    EXPECT_EQ(taken.complaint,
              "QBRLTRS.TXT: moved or replaced while its letters were written out; nothing was "
              "taken from it")
        << replaced;
    EXPECT_EQ(p.FileData("saved.txt"), Letter("John Smith")) << replaced;
    EXPECT_EQ(p.HasFile(kLettersName), replaced);
    if (replaced) {
      EXPECT_EQ(p.FileData(kLettersName), Letter("Mary Jones"));
    }
    EXPECT_EQ(p.output, "") << replaced;
  }
}

// Another taker (or an editor) changed the file while the output was
// written: it is left as that one left it.
TEST(TakeLettersTest, AFileChangedUnderTheOutputIsLeft) {
  const struct {
    const char* what;
    void (*change)(TestPlatform&);
    std::string left;
  } kCases[] = {
      {"emptied", [](TestPlatform& p) { p.files[kLettersName].data.clear(); }, ""},
      {"emptied, then a letter",
       [](TestPlatform& p) { p.files[kLettersName].data = Letter("Ann Lee") + Letter("Bob Old"); },
       Letter("Ann Lee") + Letter("Bob Old")},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile(kLettersName, Letter("John Smith"));
    auto change = c.change;
    p.on_output = [&p, change] {
      change(p);
      p.on_output = nullptr;
    };
    Taken taken = Take();
    EXPECT_EQ(taken.code, 1) << c.what;
    EXPECT_EQ(taken.complaint,
              "QBRLTRS.TXT: changed while its letters were written out (another qbr "
              "--letters?); the letters stay in QBRLTRS.TXT")
        << c.what;
    EXPECT_EQ(p.FileData(kLettersName), c.left) << c.what;
    // Nothing of what that one left went out.
    EXPECT_EQ(p.output, Letter("John Smith")) << c.what;
  }
}

TEST(TakeLettersTest, AFileThatCannotBeOpened) {
  const struct {
    void (*spoil)(TestPlatform&);
    std::string complaint;
  } kCases[] = {
      {[](TestPlatform& p) { p.files[kLettersName].link = true; },
       "QBRLTRS.TXT: is a symbolic link"},
      {[](TestPlatform& p) { p.files[kLettersName].unreadable = true; },
       "QBRLTRS.TXT: Permission denied"},
      {[](TestPlatform& p) { p.files[kLettersName].directory = true; },
       "QBRLTRS.TXT: is not a regular file"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile(kLettersName, Letter("John Smith"));
    c.spoil(p);
    Taken taken = Take();
    EXPECT_EQ(taken.code, 1);
    EXPECT_EQ(taken.complaint, c.complaint);
    EXPECT_EQ(p.output, "");
  }
  // Standard output sent into the file itself.
  for (bool keep : {false, true}) {
    TestPlatform p;
    p.PutFile(kLettersName, Letter("John Smith"));
    p.output_file = kLettersName;
    Taken taken = Take(keep);
    EXPECT_EQ(taken.code, 1);
    EXPECT_EQ(taken.complaint, "standard output is QBRLTRS.TXT itself");
    EXPECT_EQ(p.output, "");
    EXPECT_EQ(p.FileData(kLettersName), Letter("John Smith"));
  }
  TestPlatform p;
  p.PutFile("plain", "");
  EXPECT_EQ(Take(false, "plain").complaint, "plain: Not a directory");
  // A directory the sysop may not search is no directory without letters.
  p.files["/bbs"].directory = true;
  p.files["/bbs"].unreadable = true;
  EXPECT_EQ(Take(false, "/bbs").complaint, "/bbs/QBRLTRS.TXT: Permission denied");
  EXPECT_EQ(Take(false, "/bbs").code, 1);
}

}  // namespace
}  // namespace qbr

namespace qbr {
namespace {

// As a PDF: the file's bytes go to the program that draws it, what it
// draws to standard output, and the file is emptied once all of it is
// there, as with the text.
TEST(TakeLettersAsPdfTest, DrawnThenTaken) {
  const std::string letters = Letter("John Smith") + Letter("Mary Jones");
  for (bool keep : {false, true}) {
    TestPlatform p;
    InstallDrawing(p);
    p.environment = {"PAPERSIZE=letter", "LANG=C.UTF-8"};
    p.PutFile(kLettersName, letters + "\x1a");
    Taken taken = TakeAsPdf(keep, "A4");
    EXPECT_EQ(taken.code, 0) << taken.complaint;
    ASSERT_EQ(p.filter_runs.size(), 1u);
    EXPECT_EQ(p.filter_runs[0].argv, (std::vector<std::string>{kDrawing, "--paper", "A4"}));
    // The drawing gets the environment, libpaper's PAPERSIZE in it.
    EXPECT_EQ(p.filter_runs[0].environment, p.environment);
    // The file's own CP437, whatever the locale; no end-of-file mark.
    EXPECT_EQ(p.filter_input, letters);
    EXPECT_EQ(p.output, "PDF of " + letters);
    EXPECT_EQ(p.FileData(kLettersName), keep ? letters + "\x1a" : "");
    EXPECT_FALSE(p.output_while_locked);
  }
  // Without --paper none is named: the program takes the system's.
  TestPlatform p;
  InstallDrawing(p);
  p.PutFile(kLettersName, letters);
  EXPECT_EQ(TakeAsPdf().code, 0);
  EXPECT_EQ(p.filter_runs[0].argv, std::vector<std::string>{kDrawing});
}

// A finished PDF takes no more pages: a letter a node adds while the PDF
// is drawn stays in the file, whole, at its start.
TEST(TakeLettersAsPdfTest, ALetterAddedWhileItIsDrawnStays) {
  for (const std::string& before : {Letter("John Smith"), Letter("John Smith") + "\x1a junk"}) {
    TestPlatform p;
    InstallDrawing(p);
    p.PutFile(kLettersName, before);
    p.filter = [&p](const std::string& input, std::string* out) {
      AppendLetter(p, Letter("Mary Jones"));
      *out = "PDF of " + input;
      return ProgramOutcome();
    };
    EXPECT_EQ(TakeAsPdf().code, 0);
    EXPECT_EQ(p.output, "PDF of " + Letter("John Smith"));
    EXPECT_EQ(p.FileData(kLettersName), Letter("Mary Jones"));
    // Moved to the start with nothing from outside let in half way.
    EXPECT_EQ(p.written_while_held, std::vector<std::string>{kLettersName});
    EXPECT_EQ(p.signals_held, 0);
  }
}

// A move of the letters added meanwhile that fails half way loses none:
// they wait in a file of their own, which the next run will not pass by,
// and the PDF's letters, gone from the file's start, stay in the output.
TEST(TakeLettersAsPdfTest, LettersAddedMeanwhileSurviveAMoveThatFails) {
  TestPlatform p;
  InstallDrawing(p);
  p.PutFile(kLettersName, Letter("John Smith"));
  p.filter = [&p](const std::string& input, std::string* out) {
    AppendLetter(p, Letter("Mary Jones") + Letter("Ann Lee"));
    p.files[kLettersName].write_fails = true;
    *out = "PDF of " + input;
    return ProgramOutcome();
  };
  Taken taken = TakeAsPdf();
  EXPECT_EQ(taken.code, 1);
  EXPECT_NE(taken.complaint.find("the PDF's letters are taken, and those are in QBRLTRS.NEW"),
            std::string::npos)
      << taken.complaint;
  EXPECT_EQ(p.output, "PDF of " + Letter("John Smith"));
  EXPECT_EQ(p.FileData("QBRLTRS.NEW"), Letter("Mary Jones") + Letter("Ann Lee"));
  // The next run takes nothing, and writes nothing, until it is put back.
  p.files[kLettersName].write_fails = false;
  p.filter = nullptr;
  p.output.clear();
  for (bool pdf : {true, false}) {
    taken = pdf ? TakeAsPdf() : Take(false);
    EXPECT_EQ(taken.code, 1) << pdf;
    EXPECT_TRUE(taken.complaint.starts_with("QBRLTRS.NEW holds letters")) << taken.complaint;
    EXPECT_EQ(p.output, "") << pdf;
  }
  // Once moved well, no side file is left.
  TestPlatform q;
  InstallDrawing(q);
  q.PutFile(kLettersName, Letter("John Smith"));
  q.filter = [&q](const std::string& input, std::string* out) {
    AppendLetter(q, Letter("Mary Jones"));
    *out = "PDF of " + input;
    return ProgramOutcome();
  };
  EXPECT_EQ(TakeAsPdf().code, 0);
  EXPECT_FALSE(q.HasFile("QBRLTRS.NEW"));
}

// Whatever keeps the PDF from being drawn or written takes nothing, and
// the program's own word says why.
TEST(TakeLettersAsPdfTest, NothingIsTakenWhenItIsNotDrawn) {
  ProgramOutcome refused;
  refused.kind = ProgramOutcome::kExited;
  refused.code = 1;
  refused.output = "paper napkin: not a paper size libpaper knows\nmore\n";
  ProgramOutcome killed;
  killed.kind = ProgramOutcome::kSignalled;
  killed.code = 9;
  ProgramOutcome missing;
  missing.kind = ProgramOutcome::kNotStarted;
  missing.error = "Exec format error";
  const struct {
    const char* what;
    ProgramOutcome outcome;
    void (*spoil)(TestPlatform&);
    std::string complaint;
  } kCases[] = {
      {"a paper it does not know", refused, [](TestPlatform&) {},
       "paper napkin: not a paper size libpaper knows; the letters stay in QBRLTRS.TXT"},
      {"killed", killed, [](TestPlatform&) {},
       std::string(kDrawing) + " was ended by signal 9; the letters stay in QBRLTRS.TXT"},
      {"not started", missing, [](TestPlatform&) {},
       std::string(kDrawing) + ": Exec format error; the letters stay in QBRLTRS.TXT"},
      {"a full disk", ProgramOutcome(),
       [](TestPlatform& p) {
         p.output_room = 3;
         p.output_errno = 28;
       },
       "standard output: No space left on device; the letters stay in QBRLTRS.TXT"},
      {"a sync that fails", ProgramOutcome(), [](TestPlatform& p) { p.finish_errno = 5; },
       "standard output: Input/output error; the letters stay in QBRLTRS.TXT"},
      {"a read that fails", ProgramOutcome(),
       [](TestPlatform& p) { p.files[kLettersName].read_fails = true; },
       "QBRLTRS.TXT: Input/output error"},
      {"not installed", ProgramOutcome(), [](TestPlatform& p) { p.files.erase(kDrawing); },
       std::string(kDrawing) + ", which draws the PDF, is not installed"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    InstallDrawing(p);
    p.PutFile(kLettersName, Letter("John Smith"));
    p.output_is_file = true;
    ProgramOutcome outcome = c.outcome;
    p.filter = [outcome](const std::string& input, std::string* out) {
      *out = outcome.kind == ProgramOutcome::kExited && outcome.code == 0 ? "PDF of " + input : "";
      return outcome;
    };
    c.spoil(p);
    Taken taken = TakeAsPdf();
    EXPECT_EQ(taken.code, 1) << c.what;
    EXPECT_EQ(taken.complaint, c.complaint) << c.what;
    EXPECT_EQ(p.FileData(kLettersName), Letter("John Smith")) << c.what;
    EXPECT_EQ(p.output, "") << c.what;
  }
}

// No letters, no PDF: nothing is written and the exit code is 0, yet the
// program looks at its paper, so a wrong name is said on any week.
TEST(TakeLettersAsPdfTest, NoLettersNoPdf) {
  for (bool file : {false, true}) {
    TestPlatform p;
    InstallDrawing(p);
    if (file) p.PutFile(kLettersName, "\x1a");
    EXPECT_EQ(TakeAsPdf().code, 0) << file;
    EXPECT_EQ(p.filter_runs.size(), 1u) << file;
    EXPECT_EQ(p.filter_input, "") << file;
    p.filter = [](const std::string&, std::string* out) {
      out->clear();
      ProgramOutcome refused;
      refused.kind = ProgramOutcome::kExited;
      refused.code = 1;
      refused.output = "paper napkin: unknown";
      return refused;
    };
    Taken taken = TakeAsPdf(false, "napkin");
    EXPECT_EQ(taken.code, 1) << file;
    EXPECT_EQ(taken.complaint.substr(0, 21), "paper napkin: unknown") << file;
    EXPECT_EQ(p.output, "") << file;
  }
}

// Never into a terminal, which the PDF's bytes would scramble while the
// letters were taken.
TEST(TakeLettersAsPdfTest, NeverIntoATerminal) {
  for (bool keep : {false, true}) {
    TestPlatform p;
    InstallDrawing(p);
    p.output_terminal = true;
    p.PutFile(kLettersName, Letter("John Smith"));
    Taken taken = TakeAsPdf(keep);
    EXPECT_EQ(taken.code, 1);
    EXPECT_EQ(taken.complaint,
              "standard output is a terminal: send the PDF to a file (> letters.pdf) or to lp (| "
              "lp)");
    EXPECT_EQ(p.output, "");
    EXPECT_TRUE(p.filter_runs.empty());
    EXPECT_EQ(p.FileData(kLettersName), Letter("John Smith"));
  }
  // The text is for a terminal.
  TestPlatform p;
  p.output_terminal = true;
  p.PutFile(kLettersName, Letter("John Smith"));
  EXPECT_EQ(Take(true).code, 0);
  EXPECT_EQ(p.output, Letter("John Smith"));
}

// Found beside qbr in a build tree, where no libexec is.
TEST(TakeLettersAsPdfTest, TheProgramBesideQbrInABuildTree) {
  TestPlatform p;
  p.program_directory = "/src/qbr/build";
  p.files["/src/qbr/build/qbr-letters-pdf"].executable = true;
  p.PutFile(kLettersName, Letter("John Smith"));
  EXPECT_EQ(TakeAsPdf().code, 0);
  EXPECT_EQ(p.filter_runs.at(0).argv, std::vector<std::string>{"/src/qbr/build/qbr-letters-pdf"});
  // One that may not be run is none.
  p.files["/src/qbr/build/qbr-letters-pdf"].executable = false;
  EXPECT_EQ(TakeAsPdf().code, 1);
}

}  // namespace
}  // namespace qbr
