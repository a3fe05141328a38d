// The real platform: Linux terminal, serial devices, sockets, files.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/serial_link.h"

namespace qbr {

class PollSet;

class LinuxSystem : public Platform {
 public:
  // The process's platform: its environment, the descriptors open at its
  // start (the ones a BBS can hand over) and its keyboard on `keyboard_fd`.
  // `closed_at_start` has bit N set for each standard descriptor N that was
  // closed when the process started (FillClosedStandardDescriptors).
  LinuxSystem(std::vector<std::string> environment, std::vector<int> inherited, int keyboard_fd,
              int closed_at_start = 0);

  // --- Process -------------------------------------------------------------
  void PrepareConsole() override;
  [[noreturn]] void Exit(int code) override;
  bool HangupSignalled() override;
  void HoldSignals(bool hold) override;

  // --- Clock and waiting ---------------------------------------------------
  ClockReading Now() override;
  void SleepMs(int ms) override;
  void WaitForInput(int minutes, int64_t at_most_ms) override;
  using Platform::WaitForInput;
  int64_t MonotonicMs() override;

  // --- Local keyboard ------------------------------------------------------
  bool LocalKeyWaiting() override;
  uint8_t LocalReadKey() override;
  uint8_t LocalPeekKey() override;
  bool LocalTakeSpecialKey(uint8_t* scan) override;

  // --- Local screen --------------------------------------------------------
  void LocalWrite(const std::string& bytes) override;

  // --- Serial link: one link, on the port it was opened for ---------------
  bool LinkOpen(int port) override;
  bool LinkOpenStdio(int port) override;
  void LinkSetLine(int port, uint8_t settings) override;
  void LinkSetDtr(int port, bool raise) override;
  bool LinkCarrier(int port) override;
  bool LinkCharReady(int port) override;
  uint8_t LinkReceive(int port) override;
  void LinkSend(int port, uint8_t c) override;
  size_t LinkBacklog(int port) override;
  void WaitForLinkRoom(int port) override;

  // --- Files ---------------------------------------------------------------
  bool FileExists(const std::string& name) override;
  bool IsDirectory(const std::string& name) override;
  int Open(const std::string& name, OpenMode mode, int* handle) override;
  int OpenOwn(const std::string& name, OpenMode mode, FileGuard guard, int* handle,
              std::string* why) override;
  std::string EntryName(const std::string& name) override;
  int Read(int handle, size_t max, std::string* bytes) override;
  int ReadAt(int handle, int64_t offset, size_t count, std::string* bytes) override;
  int WriteAt(int handle, int64_t offset, const std::string& bytes) override;
  int Append(int handle, const std::string& bytes, bool trim_eof_mark) override;
  int Close(int handle) override;
  int CreateFileOnce(const std::string& name, const std::string& bytes) override;
  int RemoveFile(const std::string& name) override;
  EntryFacts LookAtEntry(const std::string& name) override;
  int Lock(int handle, bool exclusive) override;
  int Unlock(int handle) override;
  int TakeTurn(int handle, int max_ms) override;
  bool StillNamed(int handle, const std::string& name) override;
  int FileSize(int handle, int64_t* size) override;
  int Truncate(int handle, int64_t size) override;
  int Rewind(int handle) override;

  // --- Standard output -----------------------------------------------------
  int WriteOutput(const std::string& bytes) override;
  int FinishOutput() override;
  bool OutputIs(int handle) override;
  std::string OutputUnusable() override;
  bool OutputIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }
  void MarkOutput() override;
  int TakeBackOutput() override;
  int FailureErrno() override { return failure_errno_; }

  // --- Random bytes --------------------------------------------------------
  uint32_t UserId() override;
  std::string UserName(uint32_t uid) override;
  int ActAsUser(uint32_t uid, std::string* why) override;
  int RandomBytes(uint8_t* out, size_t count) override;

  // --- Environment and programs -------------------------------------------
  std::vector<std::string> Environment() override { return environment_; }
  void SetEnvironment(const std::vector<std::string>& entries) override { environment_ = entries; }
  void RunProgram(const std::string& path) override;
  ProgramOutcome RunQuietly(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int limit_ms) override;
  ProgramOutcome RunFilter(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env,
                           const std::function<bool(std::string*)>& next_input,
                           const std::function<bool(const std::string&)>& take_output) override;
  std::string ProgramDirectory() override;

 private:
  // The link when it is open on `port`, else nullptr.
  SerialLink* Link(int port);
  // Opens the port on the link that `parsed` names.
  bool OpenPort(int port, LinkAddress parsed);
  // Waits, within the link's stall limit, until it has taken what the door
  // said; after a hang-up signal only what goes at once is written.
  void DrainLink();
  // Room for the link while its output waits, so a wait writes it as it goes.
  int AddOutputPoll(PollSet& set);
  void TakeOutputPoll(const PollSet& set, int slot);
  bool Inherited(int fd) const;
  void WaitForProgram(pid_t child);
  // Runs a file or output operation, keeping the errno of its failure.
  template <typename Operation>
  int Noting(Operation operation);

  std::vector<std::string> environment_;
  std::vector<int> inherited_;
  int failure_errno_ = 0;
  int closed_at_start_ = 0;
  // Where MarkOutput found a regular file on standard output to end; -1:
  // nothing to take back.
  int64_t output_mark_ = -1;
  // Standard output's failed writes come back as errors, not as signals.
  bool output_signals_ignored_ = false;
  bool utf8_screen_ = false;
  Keyboard keyboard_;
  // What the last wait found holds while the door has not acted since: the
  // wait takes it at the generation of acts it ran in, and every entry point
  // that waits on other than input, runs a program or changes the link
  // begins with Act(), so a new act makes it stale without anyone clearing
  // it. The door's own writes change nothing a wait found.
  uint64_t acts_ = 0;
  std::optional<uint64_t> settled_at_;
  void Act() { ++acts_; }
  bool Settled() const { return settled_at_ == acts_; }
  SerialLink link_;
  int link_port_ = 0;
  // The timer of the minute a wait sleeps to, on the realtime clock, armed
  // for the start of the minute `minutes` ahead; -1 when it cannot be had.
  int MinuteTimer(int minutes);
  // Milliseconds from now to the start of the minute `minutes` ahead.
  static int64_t MsToMinuteStart(int minutes);
  // Takes note of the timer's having fired or been cancelled.
  void TakeMinuteTimer();
  int minute_timer_ = -1;
  int64_t armed_minute_start_ = -1;  // in seconds of the epoch; -1: not armed
  // The signal mask HoldSignals(true) found, which its release puts back.
  sigset_t mask_before_hold_{};  // the port the link is open on; 0: none
};

// The one real platform of the process; created on first use.
Platform& LinuxPlatform();

// Puts /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file or pipe the door opens later takes their place, and notes which were
// closed for LinuxPlatform(). Called first thing.
void FillClosedStandardDescriptors();

}  // namespace qbr
