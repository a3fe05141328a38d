// The door's only way to the operating system. One real Linux implementation
// (linux_platform.cc) and one fake for in-process tests (fake_platform.cc).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/dos_error.h"
#include "codec/dos_text.h"

namespace qbr {

// Maps an errno value of a failed call to its DOS number; `writing` picks 101
// over 100 for the errors that have no number of their own.
int DosErrorFromErrno(int err, bool writing);

// A short description for the "Runtime error N" report.
const char* DosErrorText(int dos_error);

struct ClockReading {
  int year = 1990;
  int month = 1;        // 1 to 12
  int day = 1;          // 1 to 31
  int day_of_week = 1;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// The reading of a broken-down time, as both the real clock and the fake give it.
ClockReading ClockReadingOf(const std::tm& t, int hundredths);

enum class OpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file, read and write; never created or truncated
  kAppend,     // created under the given name when absent; writes go to the end
};

// What the door asks of one of its own files in its directory (QBR.LOG,
// QBRLTRS.TXT, QBR.KEY) before it uses it: whoever else may write to that
// directory must not make the door write through a link, or use a key or a
// log that another account could have written or read.
enum class FileGuard {
  kNoLink,    // a regular file, never reached through a symbolic link
  kOwnWrite,  // kNoLink, the door's user's own, and nobody else may write it
  kSecret,    // kNoLink, the door's user's own, and closed to everybody else
};

// The end-of-file mark of DOS text, and how far back from a file's end an
// append looks for one to write over.
inline constexpr char kEofMark = 26;
inline constexpr int64_t kEofMarkWindow = 128;

// What one Read of a text file asks for.
inline constexpr size_t kReadChunk = 65536;

// A wait for input that no minute of the day can end.
inline constexpr int kNoMinute = -1;

// How a program run with RunQuietly ended.
struct ProgramOutcome {
  enum Kind {
    kExited,      // `code` is its exit status
    kSignalled,   // `code` is the signal that killed it
    kTimedOut,    // it outlived the limit and was killed
    kStopped,     // the door was told to end (SIGTERM) while it ran; killed
    kNotStarted,  // `error` says why (no such program, not executable...)
  };
  Kind kind = kExited;
  int code = 0;
  std::string error;
  // The first bytes it wrote to its standard output and error, in order.
  std::string output;
};

// The most of a quiet program's output that is kept.
inline constexpr size_t kQuietOutputMax = 4096;

// What the sysop's check asks of a directory entry, found by name as Open
// finds it; nothing is opened. A link's facts are those of what it names,
// with `link` set.
struct EntryFacts {
  bool exists = false;
  std::string name;  // the entry as found (its own letter case)
  bool link = false;
  bool regular = false;
  bool directory = false;
  bool device = false;  // a character device (a serial port, a terminal)
  uint32_t mode = 0;    // the permission bits
  bool ours = false;    // owned by the door's user
  uint32_t owner = 0;   // the owner's user id
  // What the door's user may do with it.
  bool may_read = false;
  bool may_write = false;
  bool may_run = false;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Process -------------------------------------------------------------
  // Puts the local keyboard in raw mode, installs the signal handlers and the
  // handler of an unexpected end (an exception nobody caught), which restores
  // the console and ends with run-time error 203 (out of memory) or 217.
  virtual void PrepareConsole() = 0;
  // Restores the local terminal, flushes the link and ends the process. The
  // fake records the code and unwinds to the test instead.
  [[noreturn]] virtual void Exit(int code) = 0;
  // SIGHUP or SIGTERM arrived: the call ends as on a lost carrier.
  virtual bool HangupSignalled() = 0;
  // While held, a signal from outside (the console's Ctrl-C, kill) waits
  // until it is released: for a raise and the log line that records it,
  // which must both be done or neither.
  virtual void HoldSignals(bool hold) = 0;

  // --- Clock and waiting ---------------------------------------------------
  virtual ClockReading Now() = 0;
  // Sleeps for a relative time; flushes the link first.
  virtual void SleepMs(int ms) = 0;
  // Blocks until a local key or a link byte may be ready, a signal arrives,
  // the clock is set, the start of the minute of the day `minutes` ahead
  // comes (1: the next minute's start; 0: it does not block at all;
  // kNoMinute: no minute matters) or, when `at_most_ms` is not negative,
  // that many milliseconds have passed; writes out the screen and what the
  // link takes meanwhile. Until the door waits again, a source this wait
  // found silent is taken to be silent still. Spurious wake-ups are allowed.
  virtual void WaitForInput(int minutes, int64_t at_most_ms) = 0;
  void WaitForInput(int minutes) { WaitForInput(minutes, -1); }
  // Milliseconds on a clock that only moves forward and that no setting of
  // the date changes: for what is due within moments.
  virtual int64_t MonotonicMs() = 0;

  // --- Local keyboard: PC keys, a special key as NUL then its scan code ----
  virtual bool LocalKeyWaiting() = 0;
  virtual uint8_t LocalReadKey() = 0;  // only after LocalKeyWaiting()
  // The key LocalReadKey would give next, left waiting.
  virtual uint8_t LocalPeekKey() = 0;  // only after LocalKeyWaiting()
  // Takes the first special key (NUL and its scan code) from among the keys
  // waiting, leaving the others in their order; false when there is none.
  virtual bool LocalTakeSpecialKey(uint8_t* scan) = 0;

  // --- Local screen: raw bytes; ANSI sequences for cursor and colour -------
  virtual void LocalWrite(const std::string& bytes) = 0;

  // --- Serial link; port is 1 to 4 (COM1 to COM4) ---------------------------
  virtual bool LinkOpen(int port) = 0;  // false: nothing answers on that port
  // Opens the port as the stdio form whatever the environment names.
  virtual bool LinkOpenStdio(int port) = 0;
  virtual void LinkSetLine(int port, uint8_t settings) = 0;
  virtual void LinkSetDtr(int port, bool raise) = 0;
  virtual bool LinkCarrier(int port) = 0;
  virtual bool LinkCharReady(int port) = 0;
  virtual uint8_t LinkReceive(int port) = 0;  // only after LinkCharReady()
  virtual void LinkSend(int port, uint8_t c) = 0;
  // Bytes sent that the link has not taken yet.
  virtual size_t LinkBacklog(int port) = 0;
  // Blocks until the link may take more, a local key arrives, a signal
  // arrives or the link's output has stood still for as long as it may.
  virtual void WaitForLinkRoom(int port) = 0;

  // --- Files: a bare name is looked up in the current directory; of a name
  // with a directory part only the last component may differ in case ------
  virtual bool FileExists(const std::string& name) = 0;
  // A directory or a link to one, by the exact name.
  virtual bool IsDirectory(const std::string& name) = 0;
  // Each returns kDosOk or a DOS error number. kReadWrite and kAppend open
  // only regular files (a link to one included), for reading and writing;
  // anything else is kDosAccessDenied before anything is written.
  virtual int Open(const std::string& name, OpenMode mode, int* handle) = 0;
  // As Open, for a file of the door's own: an existing file that fails the
  // guard is kDosAccessDenied, nothing opened, and `*why` says what is wrong
  // with it ("is a symbolic link").
  virtual int OpenOwn(const std::string& name, OpenMode mode, FileGuard guard, int* handle,
                      std::string* why) = 0;
  // The entry `name` means, spelt as on disk; empty when there is none.
  virtual std::string EntryName(const std::string& name) = 0;
  // Up to `max` bytes from where the last Read ended; empty at the end.
  virtual int Read(int handle, size_t max, std::string* bytes) = 0;
  // Exactly `count` bytes at `offset`; fewer is a read error (100).
  virtual int ReadAt(int handle, int64_t offset, size_t count, std::string* bytes) = 0;
  virtual int WriteAt(int handle, int64_t offset, const std::string& bytes) = 0;
  // Under a write lock on the file, one write of `bytes`: at the end or, when
  // trim_eof_mark, in place of the first Ctrl-Z in the last 128 bytes and
  // what follows it. A failed append leaves the file as it was.
  // A lock another holds is waited for at most 5 s, and for at most a
  // moment after a hang-up signal; then kDosAccessDenied, nothing written.
  virtual int Append(int handle, const std::string& bytes, bool trim_eof_mark) = 0;
  virtual int Close(int handle) = 0;
  // Makes `name` holding `bytes`, readable and writable by the door's user
  // alone, whole or not at all: written to a temporary file beside it, then
  // linked into place. kDosFileExists, and nothing changed, when an entry of
  // that name is there (another node may have made it a moment before).
  virtual int CreateFileOnce(const std::string& name, const std::string& bytes) = 0;
  // Removes the entry `name`, by that very name; kDosOk or the error.
  virtual int RemoveFile(const std::string& name) = 0;
  // The facts of the entry `name` means; `exists` false when there is none.
  virtual EntryFacts LookAtEntry(const std::string& name) = 0;
  // Held past one write, for the sysop's command that takes the letters:
  // the lock Append takes (shared when not `exclusive`), waited for as
  // Append waits for it; kDosAccessDenied when another keeps it longer.
  // Unlock or Close lets it go.
  virtual int Lock(int handle, bool exclusive) = 0;
  virtual int Unlock(int handle) = 0;
  // A turn that the nodes of one door directory take one at a time on an
  // open file, apart from the lock Append takes, which it never holds up:
  // for a step that must not run on two nodes at once however long it takes
  // (an old letter's check, its raise program and its spent line). Waited
  // for at most `max_ms`, and no longer once a hang-up signal arrives;
  // kDosAccessDenied when another kept it. Closing the file lets it go.
  virtual int TakeTurn(int handle, int max_ms) = 0;
  // Whether `name`, found as Open finds it, is still the file open as
  // `handle`: not moved away or replaced since it was opened.
  virtual bool StillNamed(int handle, const std::string& name) = 0;
  virtual int FileSize(int handle, int64_t* size) = 0;
  virtual int Truncate(int handle, int64_t size) = 0;
  // The next Read begins at the file's start again.
  virtual int Rewind(int handle) = 0;

  // --- Standard output, for the sysop's commands at the shell: raw bytes,
  // never the local screen's translation --------------------------------
  // All of `bytes`, or the error of the write that failed (a closed pipe,
  // a full disk, the file-size limit), which never ends the program.
  virtual int WriteOutput(const std::string& bytes) = 0;
  // What was written is where it goes, on the disk when the output is a
  // file; else the error that kept it from there.
  virtual int FinishOutput() = 0;
  // Whether standard output is the very file open as `handle`.
  virtual bool OutputIs(int handle) = 0;
  // Empty when standard output can take what a command writes; else what
  // is wrong with it ("standard output is closed": it was closed when the
  // program started, and /dev/null only stands in its place).
  virtual std::string OutputUnusable() = 0;
  // Whether standard output is a terminal, which a PDF's bytes would only
  // scramble.
  virtual bool OutputIsTerminal() = 0;
  // Notes where a regular file on standard output ends before anything is
  // written, so that TakeBackOutput can cut it back there.
  virtual void MarkOutput() = 0;
  // Takes back what was written since MarkOutput: a regular file that was
  // only added to is cut back to the length it had. A pipe or a terminal
  // keeps what it was given. kDosOk, or the error of the cut.
  virtual int TakeBackOutput() = 0;
  // The errno of the last file or output operation that failed, for the
  // sysop's commands to name; 0 when the system reported none (a guard, a
  // short read).
  virtual int FailureErrno() = 0;

  // --- Users, for the sysop's check -------------------------------------
  // The door's user: the effective user id, and a user's login name (empty
  // for an id with no name).
  virtual uint32_t UserId() = 0;
  virtual std::string UserName(uint32_t uid) = 0;
  // Gives up root for good, to be user `uid` with his groups, as a program
  // that user ran would be: kDosOk, or kDosAccessDenied with `*why`.
  virtual int ActAsUser(uint32_t uid, std::string* why) = 0;

  // --- Random bytes for secrets: the system's generator, never the clock ---
  virtual int RandomBytes(uint8_t* out, size_t count) = 0;

  // --- Environment and programs -------------------------------------------
  // The program's environment as NAME=value entries, in order.
  virtual std::vector<std::string> Environment() = 0;
  virtual void SetEnvironment(const std::vector<std::string>& entries) = 0;
  // Runs the program on the local console in its original terminal mode with
  // the program's environment, waits for it, and restores raw mode. A program
  // that cannot be started is silently skipped.
  virtual void RunProgram(const std::string& path) = 0;
  // Runs argv[0] with the arguments after it, without a shell and away from
  // the console and the caller, with exactly `env` as its environment; waits
  // for it at most `limit_ms`. A hang-up neither stops it nor ends the wait.
  virtual ProgramOutcome RunQuietly(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, int limit_ms) = 0;
  // For the sysop's commands: runs the program at argv[0] as a filter, with
  // exactly `env`. `next_input` gives its standard input a chunk at a time
  // (empty: the end; false: it failed), `take_output` takes its standard
  // output as it comes (false: it cannot), its standard error is kept in
  // the outcome's `output` (the first kQuietOutputMax bytes). Neither side
  // waits on the other; a side that fails kills it (kStopped).
  virtual ProgramOutcome RunFilter(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env,
                                   const std::function<bool(std::string*)>& next_input,
                                   const std::function<bool(const std::string&)>& take_output) = 0;
  // The directory of the running program's file, to find the programs
  // installed with it; empty when it cannot be known.
  virtual std::string ProgramDirectory() = 0;
};

// The platform the door runs on; set once at start-up (or by a test).
Platform& Sys();
void SetPlatform(Platform* platform);

// Puts the platform's state of a call (the random generator's seed) back
// as it is when the door starts; the door's reset calls it.
void ResetPlatformState();

// Ends the door with an exit code, through the platform's Exit.
[[noreturn]] void EndProgram(int code);

// Ends the door after a failed file operation: "Runtime error N ..." on the
// local screen, exit code N.
[[noreturn]] void RuntimeError(int dos_error);
// The same report naming the file and what is wrong with it.
[[noreturn]] void RuntimeErrorAbout(int dos_error, const std::string& file,
                                    const std::string& fault);
// RuntimeError(code) unless code is kDosOk.
void CheckIo(int code);

// How a sysop's command names the failure `dos_error` of a file it was
// given `why` for: `why` when there is one (a guard's "is a symbolic
// link"), else the system's text of FailureErrno ("Permission denied"),
// else the DOS error's own.
std::string FailureText(int dos_error, const std::string& why = "");
// Whether the open that failed with `dos_error` found no such file, rather
// than being refused the look for one (a directory it may not search).
bool NoSuchFile(int dos_error);
// Whether the Lock that failed with `dos_error` was kept by another past
// the wait.
bool LockKeptByAnother(int dos_error);

// An open file's text, pulled through Read a chunk at a time and only as far
// as the reads ask. A failed read ends the door with its error.
// A line longer than kLongestTextLine ends the door with a read error that
// names the file `name`: passing over it would cost what its length costs.
DosTextReader DosTextOfFile(int handle, const std::string& name);

// The sysop's check reads the files a call reads, and must go on past one
// that would end the call: it registers where such a failure of
// DosTextOfFile goes instead (the file, its DOS error and what is wrong),
// and the reading then stops as at the file's end. Null: the door ends.
using TextReadFailure =
    std::function<void(const std::string& file, int dos_error, const std::string& fault)>;
void OnTextReadFailure(TextReadFailure handler);

// Whether an environment entry (NAME=value) is named exactly `name`.
bool EnvEntryIs(const std::string& entry, std::string_view name);
// The value of the first of `entries` named exactly `name`; nothing when
// none is.
std::optional<std::string> EnvEntryValue(const std::vector<std::string>& entries,
                                         std::string_view name);

// Looks a name up in the environment: upper-cased, cut to 31 characters, and
// matched exactly against the entries' names; the first match wins.
std::string GetEnv(const std::string& name);
// The whole value of the first entry named exactly `name`, never cut; empty
// when there is none. For a value a cut would change, a command line say.
std::string WholeEnvValue(std::string_view name);

}  // namespace qbr
