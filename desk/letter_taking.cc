#include "desk/letter_taking.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "desk/desk_output.h"
#include "platform/platform.h"
#include "validation/mailer.h"

namespace qbr {

namespace {
// Letters appended while the output was written go out in a round of their
// own; a file that is still growing after this many rounds is left.
constexpr int kMostRounds = 16;

// Held by the one run that takes the letters, beside QBRLTRS.TXT: a file of
// its own, so that its lock is never one the doors wait on.
constexpr char kTakerLockName[] = "QBRLTRS.LCK";
// How long a second taker waits for the first, as a door waits for a lock.
constexpr int kTakerWaitMs = 5000;

// The program that draws the letters as a PDF, apart from the door so that
// no call loads its libraries.
constexpr char kPdfProgram[] = "qbr-letters-pdf";

// The file as one look at it under the lock finds it: its size, its last
// bytes and where its letters end: at the end, or at an end-of-file mark
// among those bytes, which the next append writes over.
struct Extent {
  int64_t size = 0;
  std::string tail;
  int64_t letters_end = 0;
};

int Measure(int handle, Extent* extent) {
  int rc = Sys().FileSize(handle, &extent->size);
  if (rc != kDosOk) return rc;
  const int64_t from = std::max<int64_t>(0, extent->size - kEofMarkWindow);
  rc = Sys().ReadAt(handle, from, static_cast<size_t>(extent->size - from), &extent->tail);
  if (rc != kDosOk) return rc;
  size_t mark = extent->tail.find(kEofMark);
  extent->letters_end =
      mark == std::string::npos ? extent->size : from + static_cast<int64_t>(mark);
  return kDosOk;
}

// A digest of bytes as they go by: what went out, and what the file holds
// when it is emptied, must be the same.
class Digest {
 public:
  using Value = std::array<unsigned char, crypto_generichash_BYTES>;
  Digest() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES);
  }
  void Add(const std::string& bytes) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
  }
  Value Final() const {
    crypto_generichash_state copy = state_;
    Value value{};
    crypto_generichash_final(&copy, value.data(), value.size());
    return value;
  }

 private:
  crypto_generichash_state state_;
};

// What kept the program that draws the PDF from drawing it.
std::string DrawingFailure(const std::string& program, const ProgramOutcome& outcome) {
  std::string said = outcome.output.substr(0, outcome.output.find('\n'));
  switch (outcome.kind) {
    case ProgramOutcome::kNotStarted:
      return program + ": " + outcome.error;
    case ProgramOutcome::kSignalled:
      return program + " was ended by signal " + std::to_string(outcome.code);
    case ProgramOutcome::kExited:
      if (outcome.code == 0) return program + " did not read all the letters";
      return said.empty() ? program + " ended with exit status " + std::to_string(outcome.code)
                          : said;
    case ProgramOutcome::kTimedOut:
    case ProgramOutcome::kStopped:
      break;
  }
  return program + " was stopped";
}

// A side file that a run which could not finish left: its letters are
// the sysop's to put back before any is taken again.
std::string LateLettersThere(const std::string& late, const std::string& name) {
  return late + " holds letters a run that could not finish kept; with no node in the door, " +
         "put them back (cp " + late + " " + name + ") and remove it; the letters stay in " +
         kLettersName;
}

// One run of the command on the open letters file.
class Taking {
 public:
  Taking(int handle, std::string name, std::string file, std::string late, Charset charset,
         std::string* complaint)
      : handle_(handle),
        name_(std::move(name)),
        file_(std::move(file)),
        late_(std::move(late)),
        charset_(charset),
        complaint_(complaint) {}

  // Takes the letters as the text they are or, when `drawing` names the
  // program, as the PDF it draws of them.
  int Run(bool keep, const std::vector<std::string>& drawing) {
    // Written into itself, the file would only grow.
    if (Sys().OutputIs(handle_)) return Fail("standard output is " + file_ + " itself");
    Sys().MarkOutput();
    int code = drawing.empty() ? Rounds(keep) : Drawn(keep, drawing);
    // A run that fails leaves no letter in a file it wrote to: they are all
    // still in QBRLTRS.TXT, and would be printed twice; unless they were
    // taken from it already.
    if (code != 0 && !delivered_ && Sys().TakeBackOutput() != kDosOk)
      *complaint_ +=
          "; what went to standard output could not be taken back: " + FailureText(kDosDiskWrite);
    return code;
  }

 private:
  // How the file stands, looked at under the lock for a moment.
  int FirstLook(bool keep, Extent* seen) {
    int rc = Sys().Lock(handle_, !keep);
    if (rc != kDosOk) return LockFailed(rc);
    rc = Measure(handle_, seen);
    int code = rc == kDosOk ? 0 : ReadFailed(rc);
    Sys().Unlock(handle_);
    return code;
  }

  int Rounds(bool keep) {
    Extent seen;
    int code = FirstLook(keep, &seen);
    if (code != 0) return code;
    // Out, unlocked, goes what is there: appends only add after it.
    int64_t out_to = 0;
    for (int round = 1;; ++round) {
      int rc = kDosOk;
      if (!Copy(out_to, seen.letters_end, &rc))
        return rc != kDosOk ? ReadFailed(rc) : Fail(out_.failure() + NoneTaken());
      if (!out_.Finish()) return Fail(out_.failure() + NoneTaken());
      out_to = seen.letters_end;
      if (keep) return 0;
      if (round == kMostRounds)
        return Fail(file_ + ": letters kept coming while they were written out" + NoneTaken());
      Extent now;
      bool more = false;
      code = Settle(seen, out_to, false, &now, &more);
      if (code != 0 || !more) return code;
      seen = now;
    }
  }

  // One round only: a PDF, once finished, takes no more pages. Letters a
  // node adds after the drawing's input has ended stay in the file.
  int Drawn(bool keep, const std::vector<std::string>& drawing) {
    Extent seen;
    int code = FirstLook(keep, &seen);
    if (code != 0) return code;
    int64_t at = 0;
    int read_rc = kDosOk;
    ProgramOutcome outcome = Sys().RunFilter(
        drawing, Sys().Environment(),
        [&](std::string* chunk) {
          chunk->clear();
          if (at == seen.letters_end) return true;
          const size_t count =
              static_cast<size_t>(std::min<int64_t>(seen.letters_end - at, kReadChunk));
          read_rc = Sys().ReadAt(handle_, at, count, chunk);
          if (read_rc != kDosOk) return false;
          written_.Add(*chunk);
          at += static_cast<int64_t>(count);
          return true;
        },
        [this](const std::string& pdf) { return out_.Add(pdf); });
    if (read_rc != kDosOk) return ReadFailed(read_rc);
    if (out_.rc() != kDosOk) return Fail(out_.failure() + NoneTaken());
    if (outcome.kind != ProgramOutcome::kExited || outcome.code != 0 || at != seen.letters_end)
      return Fail(DrawingFailure(drawing[0], outcome) + NoneTaken());
    if (!out_.Finish()) return Fail(out_.failure() + NoneTaken());
    if (keep) return 0;
    Extent now;
    bool more = false;
    return Settle(seen, seen.letters_end, true, &now, &more);
  }

  // Under the doors' lock, once [0, out_to) has gone out: takes it when
  // the file still begins with it and still has its name. All of the file
  // when nothing came since `seen`; else, with `keep_rest`, only what went
  // out, what came since moved to the file's start, whole; else nothing
  // yet, `*more` set and `*now` how the file stands. 0, or the exit code.
  int Settle(const Extent& seen, int64_t out_to, bool keep_rest, Extent* now, bool* more) {
    int rc = Sys().Lock(handle_, true);
    if (rc != kDosOk) return LockFailed(rc);
    int code = Recheck(out_to, now);
    // Moved aside by hand, it is the sysop's to keep; replaced, the new
    // file's letters never went out.
    if (code == 0 && !Sys().StillNamed(handle_, name_))
      code = Fail(file_ +
                  ": moved or replaced while its letters were written out; nothing "
                  "was taken from it");
    *more = false;
    if (code == 0 && now->size == seen.size && now->tail == seen.tail) {
      rc = Sys().Truncate(handle_, 0);
      if (rc != kDosOk) code = Fail(FileComplaint(file_, rc));
    } else if (code == 0 && keep_rest) {
      code = KeepOnlyFrom(out_to, now->size);
    } else if (code == 0) {
      *more = true;
    }
    Sys().Unlock(handle_);
    return code;
  }

  // Leaves only bytes [from, size) in the file, at its start. They are read
  // whole before anything is written, and written with the signals from
  // outside held, so that the file is either as it was or as it should be.
  int KeepOnlyFrom(int64_t from, int64_t size) {
    std::string rest;
    int rc = Sys().ReadAt(handle_, from, static_cast<size_t>(size - from), &rest);
    if (rc != kDosOk) return ReadFailed(rc);
    // On the disk in a file of their own first: a write over the file's
    // start that fails half way then loses none of them.
    rc = Sys().CreateFileOnce(late_, rest);
    if (rc == kDosFileExists) return Fail(LateLettersThere(late_, name_));
    if (rc != kDosOk) return Fail(FileComplaint(late_, rc) + NoneTaken());
    Sys().HoldSignals(true);
    delivered_ = true;
    rc = Sys().WriteAt(handle_, 0, rest);
    if (rc == kDosOk) rc = Sys().Truncate(handle_, static_cast<int64_t>(rest.size()));
    Sys().HoldSignals(false);
    if (rc != kDosOk)
      return Fail(FileComplaint(file_, rc) +
                  " as the letters added while the PDF was drawn were moved to its start: the "
                  "PDF's letters are taken, and those are in " +
                  late_ + "; with no node in the door, put them back (cp " + late_ + " " + name_ +
                  ") and remove " + late_);
    if (Sys().RemoveFile(late_) != kDosOk)
      *complaint_ = FileComplaint(late_, kDosDiskWrite) +
                    ": the letters are taken and those added meanwhile kept; remove it";
    return 0;
  }

  // Bytes [from, to) of the file to the output; false on the first failure,
  // a read's with its error in `*rc`.
  bool Copy(int64_t from, int64_t to, int* rc) {
    return EachChunk(from, to, rc, [this](const std::string& chunk) {
      // The file's bytes are what must still be there to be taken.
      written_.Add(chunk);
      if (charset_ == Charset::kBytes) return out_.Add(chunk);
      shown_.clear();
      AppendInCharset(chunk, charset_, &shown_);
      return out_.Add(shown_);
    });
  }
  template <typename Use>
  bool EachChunk(int64_t from, int64_t to, int* rc, Use use) {
    *rc = kDosOk;
    std::string chunk;
    for (int64_t at = from; at < to; at += static_cast<int64_t>(chunk.size())) {
      size_t count = static_cast<size_t>(std::min<int64_t>(to - at, kReadChunk));
      *rc = Sys().ReadAt(handle_, at, count, &chunk);
      if (*rc != kDosOk || !use(chunk)) return false;
    }
    return true;
  }

  // Under the lock: how the file stands now, and whether it still begins
  // with what went out (only another taker or an editor changes that). 0,
  // or the exit code, with the complaint.
  int Recheck(int64_t out_to, Extent* now) {
    int rc = Measure(handle_, now);
    if (rc != kDosOk) return ReadFailed(rc);
    if (now->letters_end < out_to) return Changed();
    Digest held;
    EachChunk(0, out_to, &rc, [&held](const std::string& chunk) {
      held.Add(chunk);
      return true;
    });
    if (rc != kDosOk) return ReadFailed(rc);
    return held.Final() == written_.Final() ? 0 : Changed();
  }

  int Fail(const std::string& what) {
    *complaint_ = what;
    return 1;
  }
  std::string NoneTaken() const { return "; the letters stay in " + std::string(kLettersName); }
  int Changed() {
    return Fail(file_ + ": changed while its letters were written out (another qbr --letters?)" +
                NoneTaken());
  }
  // Named at once, before another operation can take the failure's errno;
  // a file shorter than it was (no error of the system's) has changed.
  int ReadFailed(int rc) {
    return Sys().FailureErrno() == 0 && rc == kDosDiskRead ? Changed()
                                                           : Fail(FileComplaint(file_, rc));
  }
  int LockFailed(int rc) {
    if (LockKeptByAnother(rc))
      return Fail(file_ + ": locked by another program for longer than the doors wait");
    return Fail(FileComplaint(file_, rc));
  }

  int handle_;
  std::string name_;
  std::string file_;
  std::string late_;
  // The letters that went out are gone from the file: the output stays.
  bool delivered_ = false;
  Charset charset_;
  std::string shown_;  // a chunk in the charset
  std::string* complaint_;
  DeskOutput out_;
  Digest written_;
};

// Holds the lock of the one taker at a time in `*handle`, or says why not.
int HoldTakerLock(const std::string& dir, int* handle, std::string* complaint) {
  const std::string name = DeskFile(dir, kTakerLockName);
  std::string why;
  int rc = Sys().OpenOwn(name, OpenMode::kAppend, FileGuard::kNoLink, handle, &why);
  if (rc != kDosOk) {
    *complaint = FileComplaint(name, rc, why);
    return 1;
  }
  rc = Sys().TakeTurn(*handle, kTakerWaitMs);
  if (rc == kDosOk) return 0;
  *complaint = LockKeptByAnother(rc)
                   ? std::string(
                         "another qbr --letters is taking the letters; nothing was "
                         "written, and they stay in ") +
                         kLettersName
                   : FileComplaint(name, rc);
  Sys().Close(*handle);
  return 1;
}

// The command line of the program that draws the PDF: installed in libexec
// beside qbr's directory, or in a build tree beside qbr itself. False, with
// the complaint, when it is in neither place.
bool DrawingCommand(const std::string& paper, std::vector<std::string>* argv,
                    std::string* complaint) {
  const std::string dir = Sys().ProgramDirectory();
  const std::string installed = dir + "/" QBR_PDF_FROM_BIN "/" + kPdfProgram;
  for (const std::string& path : {installed, dir + "/" + kPdfProgram}) {
    const EntryFacts facts = Sys().LookAtEntry(path);
    if (dir.empty() || !facts.exists || !facts.regular || !facts.may_run) continue;
    *argv = {path};
    if (!paper.empty()) *argv = {path, "--paper", paper};
    return true;
  }
  *complaint = installed + ", which draws the PDF, is not installed";
  return false;
}

// With no letters file there is nothing to draw; the program still looks
// at its paper and font, so a wrong name is said on any week. It writes
// nothing.
int DrawNothing(const std::vector<std::string>& drawing, std::string* complaint) {
  DeskOutput out;
  ProgramOutcome outcome = Sys().RunFilter(
      drawing, Sys().Environment(),
      [](std::string* chunk) {
        chunk->clear();
        return true;
      },
      [&out](const std::string& bytes) { return out.Add(bytes); });
  if (out.rc() == kDosOk && (outcome.kind != ProgramOutcome::kExited || outcome.code != 0))
    *complaint = DrawingFailure(drawing[0], outcome);
  else if (!out.Finish())
    *complaint = out.failure();
  return complaint->empty() ? 0 : 1;
}
}  // namespace

int TakeLetters(const std::string& dir, const LetterTaking& how, std::string* complaint) {
  *complaint = DirectoryFault(dir);
  if (!complaint->empty()) return 1;
  // The system's /dev/null in place of a closed output would take them all.
  *complaint = Sys().OutputUnusable();
  if (!complaint->empty()) return 1;
  // A PDF's bytes would scramble the terminal, and the letters be gone.
  if (how.pdf && Sys().OutputIsTerminal()) {
    *complaint =
        "standard output is a terminal: send the PDF to a file (> letters.pdf) or to lp (| lp)";
    return 1;
  }
  std::vector<std::string> drawing;
  if (how.pdf && !DrawingCommand(how.paper, &drawing, complaint)) return 1;
  const bool keep = how.keep;
  const std::string name = DeskFile(dir, kLettersName);
  int handle = -1;
  std::string why;
  int rc = Sys().OpenOwn(name, keep ? OpenMode::kRead : OpenMode::kReadWrite, FileGuard::kNoLink,
                         &handle, &why);
  if (NoSuchFile(rc)) return how.pdf ? DrawNothing(drawing, complaint) : 0;
  if (rc != kDosOk) {
    *complaint = FileComplaint(name, rc, why);
    return 1;
  }
  std::string shown = Sys().EntryName(name);
  const std::string late = DeskFile(dir, kLateLettersName);
  if (!keep && Sys().FileExists(late)) {
    Sys().Close(handle);
    *complaint = LateLettersThere(late, name);
    return 1;
  }
  // A second taker waits for the first, then finds what that one left.
  int taker = -1;
  int code = keep ? 0 : HoldTakerLock(dir, &taker, complaint);
  if (code == 0)
    code = Taking(handle, name, shown.empty() ? name : shown, late, OutputCharset(), complaint)
               .Run(keep, drawing);
  if (taker >= 0) Sys().Close(taker);
  rc = Sys().Close(handle);
  if (code == 0 && rc != kDosOk) {
    *complaint = FileComplaint(name, rc);
    return 1;
  }
  return code;
}

}  // namespace qbr
