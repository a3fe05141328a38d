// A platform for in-process tests: scripted keys and link bytes on a settable
// clock, captured local screen and link output, in-memory files, captured
// exit code. Nothing here touches the real system.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qbr {

// Thrown by FakePlatform::Exit so a test can see the exit code; the door's
// own code never catches it.
struct FakeExit {
  int code;
};

// Thrown when the door would wait for ever: simulated time ran far past the
// last scripted event.
struct FakeStall {};

// The user the fake's door runs as, and owns its files, unless a test says.
inline constexpr uint32_t kFakeUser = 1000;

class FakePlatform : public Platform {
 public:
  // Installs itself as the platform.
  FakePlatform();
  ~FakePlatform() override;

  // --- Script -----------------------------------------------------------
  // The clock, in local time; the day of the week is derived.
  void SetClock(int year, int month, int day, int hour, int minute, int second = 0);
  int64_t NowMs() const { return now_ms_; }
  // Moves the clock on, running any scripted event that falls due.
  void Advance(int64_t ms);
  // The clock set anew (by the sysop, NTP) at now + after_ms: it jumps by
  // `seconds`, and a wait for input under way wakes, as the real one does.
  void JumpClock(int64_t seconds, int64_t after_ms = 0);
  // Milliseconds from now to the start of the minute `minutes` ahead.
  int64_t MsToMinuteStart(int minutes) const;
  // Runs `action` once the clock reaches now + after_ms (at once for 0).
  void At(int64_t after_ms, std::function<void()> action);
  // Local keys in PC form: a special key is "\0" followed by its scan code.
  void TypeLocal(const std::string& keys, int64_t after_ms = 0);
  // Bytes the caller sends over the link.
  void TypeRemote(const std::string& bytes, int64_t after_ms = 0);
  void DropCarrier(int64_t after_ms = 0);

  // --- What the door did --------------------------------------------------
  std::string screen;                  // every byte written to the local screen
  std::string sent;                    // every byte sent to the caller
  std::vector<uint8_t> line_settings;  // each LinkSetLine byte
  std::vector<int> opened_ports;
  int stdio_links = 0;  // LinkOpenStdio calls
  int dtr_lowered = 0;  // lowering DTR also drops the fake carrier
  int dtr_raised = 0;
  int waits = 0;                  // WaitForInput calls
  std::vector<int> wait_minutes;  // each WaitForInput's minutes
  std::vector<int64_t> wait_ms;   // and its milliseconds at most (-1: none)
  int room_waits = 0;             // WaitForLinkRoom calls
  std::vector<int> sleeps;        // SleepMs arguments
  struct ProgramRun {
    std::string path;
    std::vector<std::string> environment;
  };
  std::vector<ProgramRun> programs;
  std::function<void()> on_program;  // runs inside RunProgram
  struct QuietRun {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    int limit_ms;
  };
  std::vector<QuietRun> quiet_runs;
  ProgramOutcome quiet_outcome;  // what every RunQuietly gives
  // RunFilter: each run's argv and environment, and what the program does
  // with its whole input: its outcome, its output in `*out` (a cat that
  // ends well unless set). `filter_input` is what the last run was fed.
  struct FilterRun {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
  };
  std::vector<FilterRun> filter_runs;
  std::function<ProgramOutcome(const std::string& input, std::string* out)> filter;
  std::string filter_input;
  std::string program_directory = "/usr/bin";
  std::function<void()> on_quiet_program;  // runs inside RunQuietly
  int exit_code = -1;
  bool console_prepared = false;
  // HoldSignals: how deep it is held now, and every file write made while held.
  int signals_held = 0;
  std::vector<std::string> written_while_held;

  // --- Settings -----------------------------------------------------------
  bool link_answers = true;  // LinkOpen succeeds
  bool carrier = true;
  bool hangup_signalled = false;
  size_t link_backlog = 0;  // what LinkBacklog reports; a test's events change it
  std::vector<std::string> environment;
  // The door's user, the names of users, and the directory's owner; the
  // user ActAsUser became (none: 0 and false).
  uint32_t user_id = kFakeUser;
  std::map<uint32_t, std::string> user_names = {{0, "root"}, {kFakeUser, "bbs"}};
  uint32_t directory_owner = kFakeUser;
  bool acted_as_user = false;
  bool act_as_user_fails = false;
  std::deque<uint8_t> local_keys;
  std::deque<uint8_t> remote_bytes;

  // --- Files --------------------------------------------------------------
  struct File {
    std::string data;
    bool directory = false;
    bool read_only = false;
    bool unreadable = false;  // no open succeeds; of a directory, none in it
    // What LookAtEntry and a guarded open look at: its permission bits, a
    // symbolic link (to a file of this name's data), another user's file.
    uint32_t mode = 0600;
    bool link = false;
    bool ours = true;
    uint32_t owner = kFakeUser;
    bool device = false;
    bool executable = false;
    bool read_fails = false;   // every Read of it is an I/O error (EIO)
    bool write_fails = false;  // every WriteAt of it writes half, then fails (EIO)
  };
  // By exact name; a name with a directory part ("/node2/DORINFO2.DEF")
  // stands for a file in that directory.
  std::map<std::string, File> files;
  // Free room on the disk in bytes (negative: unlimited). A write beyond it
  // writes what fits and fails with 101, as a full disk does.
  int64_t disk_free = -1;
  // When above 0, no Read gives more than this many bytes at once.
  size_t read_limit = 0;
  // Every byte any Read has given.
  int64_t bytes_read = 0;
  // Runs inside CreateFileOnce before it looks for the name: another node
  // making the same file at that moment.
  std::function<void()> before_create;
  // Scripted random bytes, taken from the front; once they run out, the
  // bytes go on counting up from next_random_byte.
  std::deque<uint8_t> random_bytes;
  uint8_t next_random_byte = 1;
  // Locks: whether Lock is refused (another keeps the lock), and the
  // handles holding one now.
  bool lock_refused = false;
  std::map<int, bool> locks;  // handle -> exclusive
  // Turns: whether TakeTurn is refused (another node keeps it past the
  // wait), what runs inside it before it is taken (another node's step),
  // the handles holding one now, and every turn taken.
  bool turn_refused = false;
  std::function<void()> before_turn;
  std::set<int> turns;
  int turns_taken = 0;
  // Runs inside Rewind: another node writing between two readings.
  std::function<void()> on_rewind;

  // --- Standard output ----------------------------------------------------
  std::string output;  // every byte WriteOutput took
  // Room left in the output in bytes (negative: unlimited); a write beyond
  // it writes what fits and fails with output_errno, as a closed pipe (EPIPE)
  // or a full disk (ENOSPC) does.
  int64_t output_room = -1;
  int output_errno = 32;        // EPIPE
  int finish_errno = 0;         // FinishOutput fails with it when not 0
  std::string output_file;      // the file standard output is, if one of `files`
  std::string output_unusable;  // what OutputUnusable says
  bool output_terminal = false;
  // Standard output is a regular file added to: TakeBackOutput cuts
  // `output` back to where MarkOutput found it.
  bool output_is_file = false;
  size_t output_mark = 0;
  int output_marks = 0;
  int take_backs = 0;
  // Runs inside every WriteOutput, before it writes: a node appending while
  // the output is written. Whether any lock was held while it wrote.
  std::function<void()> on_output;
  bool output_while_locked = false;
  void PutFile(const std::string& name, const std::string& data) { files[name].data = data; }
  bool HasFile(const std::string& name) const { return files.count(name) != 0; }
  const std::string& FileData(const std::string& name) { return files[name].data; }
  // Gives the file another name, its open handles following it, as mv does.
  void MoveFile(const std::string& from, const std::string& to);

  // --- Platform -----------------------------------------------------------
  void PrepareConsole() override { console_prepared = true; }
  [[noreturn]] void Exit(int code) override;
  bool HangupSignalled() override { return hangup_signalled; }
  void HoldSignals(bool hold) override { signals_held += hold ? 1 : -1; }
  ClockReading Now() override;
  void SleepMs(int ms) override;
  void WaitForInput(int minutes, int64_t at_most_ms) override;
  using Platform::WaitForInput;
  int64_t MonotonicMs() override { return now_ms_; }
  bool LocalKeyWaiting() override { return !local_keys.empty(); }
  uint8_t LocalReadKey() override;
  uint8_t LocalPeekKey() override { return local_keys.empty() ? 0 : local_keys.front(); }
  bool LocalTakeSpecialKey(uint8_t* scan) override;
  void LocalWrite(const std::string& bytes) override { screen += bytes; }
  bool LinkOpen(int port) override;
  bool LinkOpenStdio(int port) override {
    ++stdio_links;
    return LinkOpen(port);
  }
  void LinkSetLine(int, uint8_t settings) override { line_settings.push_back(settings); }
  void LinkSetDtr(int, bool raise) override;
  bool LinkCarrier(int) override { return carrier; }
  bool LinkCharReady(int) override { return !remote_bytes.empty(); }
  uint8_t LinkReceive(int) override;
  void LinkSend(int, uint8_t c) override { sent.push_back(static_cast<char>(c)); }
  size_t LinkBacklog(int) override { return link_backlog; }
  void WaitForLinkRoom(int port) override;
  bool FileExists(const std::string& name) override;
  bool IsDirectory(const std::string& name) override;
  int Open(const std::string& name, OpenMode mode, int* handle) override;
  int OpenOwn(const std::string& name, OpenMode mode, FileGuard guard, int* handle,
              std::string* why) override;
  std::string EntryName(const std::string& name) override { return Lookup(name); }
  int Read(int handle, size_t max, std::string* bytes) override;
  int ReadAt(int handle, int64_t offset, size_t count, std::string* bytes) override;
  int WriteAt(int handle, int64_t offset, const std::string& bytes) override;
  int Append(int handle, const std::string& bytes, bool trim_eof_mark) override;
  int Close(int handle) override;
  int CreateFileOnce(const std::string& name, const std::string& bytes) override;
  int RemoveFile(const std::string& name) override;
  // The current directory is "." (mode 0700, the door's user's) unless
  // `files` has it.
  EntryFacts LookAtEntry(const std::string& name) override;
  int Lock(int handle, bool exclusive) override;
  int TakeTurn(int handle, int max_ms) override;
  int Unlock(int handle) override;
  bool StillNamed(int handle, const std::string& name) override {
    return Lookup(name) == handles_.at(handle).name;
  }
  int FileSize(int handle, int64_t* size) override;
  int Truncate(int handle, int64_t size) override;
  int Rewind(int handle) override;
  int WriteOutput(const std::string& bytes) override;
  int FinishOutput() override;
  bool OutputIs(int handle) override { return handles_.at(handle).name == output_file; }
  std::string OutputUnusable() override { return output_unusable; }
  bool OutputIsTerminal() override { return output_terminal; }
  void MarkOutput() override {
    ++output_marks;
    output_mark = output.size();
  }
  int TakeBackOutput() override;
  int FailureErrno() override { return failure_errno_; }
  uint32_t UserId() override { return user_id; }
  std::string UserName(uint32_t uid) override;
  int ActAsUser(uint32_t uid, std::string* why) override;
  int RandomBytes(uint8_t* out, size_t count) override;
  std::vector<std::string> Environment() override { return environment; }
  void SetEnvironment(const std::vector<std::string>& entries) override { environment = entries; }
  void RunProgram(const std::string& path) override;
  ProgramOutcome RunQuietly(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int limit_ms) override {
    quiet_runs.push_back({argv, env, limit_ms});
    if (on_quiet_program) on_quiet_program();
    return quiet_outcome;
  }
  ProgramOutcome RunFilter(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env,
                           const std::function<bool(std::string*)>& next_input,
                           const std::function<bool(const std::string&)>& take_output) override;
  std::string ProgramDirectory() override { return program_directory; }

 private:
  struct Event {
    int64_t due_ms;
    uint64_t order;
    std::function<void()> action;
  };
  void RunDueEvents();
  std::string Lookup(const std::string& name) const;
  int WriteBytes(File& file, int64_t offset, const std::string& bytes);

  int64_t base_epoch_ = 0;  // seconds at now_ms_ == 0, as local time
  int64_t now_ms_ = 0;
  std::vector<Event> events_;
  uint64_t next_order_ = 0;
  int64_t last_event_ms_ = 0;
  struct Handle {
    std::string name;
    OpenMode mode;
    size_t position = 0;  // where the next Read begins
  };
  std::map<int, Handle> handles_;
  int next_handle_ = 3;
  int failure_errno_ = 0;
  // rc, noting `err` as the errno of its failure (none when it is kDosOk).
  int Noted(int rc, int err) {
    failure_errno_ = rc == 0 ? 0 : err;
    return rc;
  }
};

}  // namespace qbr
