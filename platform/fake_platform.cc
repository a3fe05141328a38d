#include "platform/fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "codec/keys.h"

namespace qbr {

namespace {
// How long past its last scripted event a test may wait before it counts as
// waiting for ever.
constexpr int64_t kStallMs = int64_t{3} * 24 * 60 * 60 * 1000;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
}  // namespace

FakePlatform::FakePlatform() {
  SetPlatform(this);
  SetClock(1991, 3, 14, 19, 5);
}

FakePlatform::~FakePlatform() {
  SetPlatform(nullptr);
}

void FakePlatform::SetClock(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  base_epoch_ = static_cast<int64_t>(timegm(&tm)) - now_ms_ / 1000;
}

ClockReading FakePlatform::Now() {
  std::time_t t = static_cast<std::time_t>(base_epoch_ + now_ms_ / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return ClockReadingOf(tm, static_cast<int>((now_ms_ % 1000) / 10));
}

void FakePlatform::At(int64_t after_ms, std::function<void()> action) {
  Event e{now_ms_ + after_ms, next_order_++, std::move(action)};
  last_event_ms_ = std::max(last_event_ms_, e.due_ms);
  events_.push_back(std::move(e));
  if (after_ms <= 0) RunDueEvents();
}

void FakePlatform::TypeLocal(const std::string& keys, int64_t after_ms) {
  At(after_ms, [this, keys] {
    for (char c : keys) local_keys.push_back(static_cast<uint8_t>(c));
  });
}

void FakePlatform::TypeRemote(const std::string& bytes, int64_t after_ms) {
  At(after_ms, [this, bytes] {
    for (char c : bytes) remote_bytes.push_back(static_cast<uint8_t>(c));
  });
}

void FakePlatform::DropCarrier(int64_t after_ms) {
  At(after_ms, [this] { carrier = false; });
}

void FakePlatform::RunDueEvents() {
  for (;;) {
    auto due = events_.end();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->due_ms > now_ms_) continue;
      if (due == events_.end() || it->due_ms < due->due_ms ||
          (it->due_ms == due->due_ms && it->order < due->order))
        due = it;
    }
    if (due == events_.end()) return;
    std::function<void()> action = std::move(due->action);
    events_.erase(due);
    action();
  }
}

void FakePlatform::Advance(int64_t ms) {
  int64_t target = now_ms_ + ms;
  // Step through the events in time order so each sees its own moment.
  for (;;) {
    int64_t next = target;
    for (const Event& e : events_) next = std::min(next, std::max(e.due_ms, now_ms_));
    now_ms_ = next;
    RunDueEvents();
    if (now_ms_ >= target) break;
  }
  if (now_ms_ > last_event_ms_ + kStallMs) throw FakeStall{};
}

void FakePlatform::SleepMs(int ms) {
  sleeps.push_back(ms);
  Advance(ms);
}

int64_t FakePlatform::MsToMinuteStart(int minutes) const {
  int64_t now_s = base_epoch_ + now_ms_ / 1000;
  int64_t start_s = (now_s / 60 + minutes) * 60;
  return (start_s - base_epoch_) * 1000 - now_ms_;
}

void FakePlatform::JumpClock(int64_t seconds, int64_t after_ms) {
  At(after_ms, [this, seconds] { base_epoch_ += seconds; });
}

void FakePlatform::WaitForInput(int minutes, int64_t at_most_ms) {
  ++waits;
  wait_minutes.push_back(minutes);
  wait_ms.push_back(at_most_ms);
  // Caller bytes wake the wait only once a link is open, as a real poll on
  // the link's descriptor would.
  bool link_open = link_answers && !opened_ports.empty();
  if (!local_keys.empty() || (link_open && !remote_bytes.empty()) || minutes == 0 ||
      at_most_ms == 0)
    return;
  // Till the minute's start, the milliseconds or the next scripted event,
  // whichever comes first: every event (a key, a hang-up, the clock set) may
  // end the wait.
  int64_t until = minutes > 0 ? now_ms_ + MsToMinuteStart(minutes) : INT64_MAX;
  if (at_most_ms > 0) until = std::min(until, now_ms_ + at_most_ms);
  for (const Event& e : events_) until = std::min(until, std::max(e.due_ms, now_ms_));
  if (until == INT64_MAX) throw FakeStall{};  // nothing would ever wake it
  Advance(until - now_ms_);
}

void FakePlatform::WaitForLinkRoom(int) {
  ++room_waits;
  // Keys already waiting have been looked at; only what comes next wakes it,
  // or the minute after which the caller who reads nothing is given up.
  int64_t until = now_ms_ + 60000;
  for (const Event& e : events_) until = std::min(until, std::max(e.due_ms, now_ms_));
  Advance(until - now_ms_);
}

bool FakePlatform::LocalTakeSpecialKey(uint8_t* scan) {
  return TakeSpecialKey(local_keys, scan);
}

uint8_t FakePlatform::LocalReadKey() {
  uint8_t k = local_keys.front();
  local_keys.pop_front();
  return k;
}

uint8_t FakePlatform::LinkReceive(int) {
  uint8_t c = remote_bytes.front();
  remote_bytes.pop_front();
  return c;
}

bool FakePlatform::LinkOpen(int port) {
  opened_ports.push_back(port);
  return link_answers;
}

void FakePlatform::LinkSetDtr(int, bool raise) {
  if (raise) {
    ++dtr_raised;
    return;
  }
  ++dtr_lowered;
  carrier = false;
}

void FakePlatform::Exit(int code) {
  exit_code = code;
  throw FakeExit{code};
}

void FakePlatform::RunProgram(const std::string& path) {
  programs.push_back({path, environment});
  if (on_program) on_program();
}

std::string FakePlatform::Lookup(const std::string& name) const {
  if (files.count(name)) return name;
  // As the real look-up: the directory part exactly, the last component in
  // any case.
  size_t dir_end = name.rfind('/') + 1;  // 0 for a bare name
  for (const auto& [existing, file] : files) {
    if (existing.size() != name.size() || existing.compare(0, dir_end, name, 0, dir_end) != 0)
      continue;
    if (Lower(existing.substr(dir_end)) == Lower(name.substr(dir_end))) return existing;
  }
  return "";
}

bool FakePlatform::FileExists(const std::string& name) {
  return !name.empty() && !Lookup(name).empty();
}

bool FakePlatform::IsDirectory(const std::string& name) {
  auto it = files.find(name);
  return it != files.end() && it->second.directory;
}

EntryFacts FakePlatform::LookAtEntry(const std::string& name) {
  EntryFacts facts;
  std::string found = Lookup(name);
  File dot;
  dot.directory = true;
  dot.mode = 0700;
  dot.owner = directory_owner;
  dot.ours = directory_owner == user_id;
  if (found.empty() && name != ".") return facts;
  const File& f = found.empty() ? dot : files.at(found);
  facts.exists = true;
  facts.name = found.empty() ? name : found;
  facts.link = f.link;
  facts.regular = !f.directory && !f.device;
  facts.directory = f.directory;
  facts.device = f.device;
  facts.mode = f.mode;
  facts.ours = f.ours;
  facts.owner = f.owner;
  facts.may_read = !f.unreadable;
  facts.may_write = !f.read_only && !f.unreadable;
  facts.may_run = f.executable;
  return facts;
}

int FakePlatform::Open(const std::string& name, OpenMode mode, int* handle) {
  // A directory that may not be searched hides what is in it.
  size_t slash = name.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    auto dir = files.find(name.substr(0, slash));
    if (dir != files.end() && dir->second.directory && dir->second.unreadable)
      return Noted(kDosFileNotFound, EACCES);
  }
  std::string found = Lookup(name);
  if (found.empty()) {
    if (mode != OpenMode::kAppend) return Noted(kDosFileNotFound, ENOENT);
    found = name;
    files[found] = File();
  }
  const File& f = files[found];
  if (f.unreadable) return Noted(kDosAccessDenied, EACCES);
  if (f.directory && mode != OpenMode::kRead) return Noted(kDosAccessDenied, EISDIR);
  if (f.read_only && mode != OpenMode::kRead) return Noted(kDosAccessDenied, EACCES);
  *handle = next_handle_++;
  handles_[*handle] = {found, mode, 0};
  return Noted(kDosOk, 0);
}

int FakePlatform::OpenOwn(const std::string& name, OpenMode mode, FileGuard guard, int* handle,
                          std::string* why) {
  std::string found = Lookup(name);
  if (!found.empty()) {
    const File& f = files[found];
    std::string fault;
    if (f.link)
      fault = "is a symbolic link";
    else if (f.directory)
      fault = "is not a regular file";
    else if (guard != FileGuard::kNoLink && !f.ours)
      fault = "belongs to another user";
    else if (guard == FileGuard::kOwnWrite && (f.mode & 022) != 0)
      fault = "can be written by group or others";
    else if (guard == FileGuard::kSecret && (f.mode & 077) != 0)
      fault = "is open to group or others";
    if (!fault.empty()) {
      *why = fault;
      return Noted(kDosAccessDenied, 0);
    }
  }
  return Open(name, mode, handle);
}

int FakePlatform::Read(int handle, size_t max, std::string* bytes) {
  Handle& h = handles_.at(handle);
  File& f = files[h.name];
  if (f.directory) return Noted(kDosAccessDenied, EISDIR);
  if (f.read_fails) return Noted(kDosDiskRead, EIO);
  if (read_limit > 0) max = std::min(max, read_limit);
  *bytes = h.position < f.data.size() ? f.data.substr(h.position, max) : "";
  h.position += bytes->size();
  bytes_read += static_cast<int64_t>(bytes->size());
  return Noted(kDosOk, 0);
}

int FakePlatform::ReadAt(int handle, int64_t offset, size_t count, std::string* bytes) {
  File& f = files[handles_.at(handle).name];
  if (f.directory) return Noted(kDosAccessDenied, EISDIR);
  if (f.read_fails) return Noted(kDosDiskRead, EIO);
  if (offset < 0 || static_cast<size_t>(offset) + count > f.data.size())
    return Noted(kDosDiskRead, 0);
  *bytes = f.data.substr(static_cast<size_t>(offset), count);
  return Noted(kDosOk, 0);
}

int FakePlatform::WriteBytes(File& file, int64_t offset, const std::string& bytes) {
  size_t at = static_cast<size_t>(offset);
  size_t end = at + bytes.size();
  size_t grows = end > file.data.size() ? end - file.data.size() : 0;
  std::string part = bytes;
  bool full = disk_free >= 0 && static_cast<int64_t>(grows) > disk_free;
  if (full) part.resize(bytes.size() - (grows - static_cast<size_t>(disk_free)));
  if (file.data.size() < at + part.size()) file.data.resize(at + part.size());
  file.data.replace(at, part.size(), part);
  if (disk_free >= 0) disk_free -= static_cast<int64_t>(std::min(grows, part.size()));
  return full ? kDosDiskWrite : kDosOk;
}

int FakePlatform::WriteAt(int handle, int64_t offset, const std::string& bytes) {
  const Handle& h = handles_.at(handle);
  if (signals_held > 0) written_while_held.push_back(h.name);
  if (h.mode == OpenMode::kRead) return Noted(kDosAccessDenied, EBADF);
  File& file = files[h.name];
  if (file.write_fails) {
    WriteBytes(file, offset, bytes.substr(0, bytes.size() / 2));
    return Noted(kDosDiskWrite, EIO);
  }
  return Noted(WriteBytes(file, offset, bytes), ENOSPC);
}

int FakePlatform::Append(int handle, const std::string& bytes, bool trim_eof_mark) {
  const Handle& h = handles_.at(handle);
  // As on Linux, an append goes to the end of a file open for writing at all.
  if (h.mode == OpenMode::kRead) return Noted(kDosAccessDenied, EBADF);
  if (signals_held > 0) written_while_held.push_back(h.name);
  File& f = files[h.name];
  const std::string before = f.data;
  size_t at = f.data.size();
  if (trim_eof_mark) {
    const size_t window = kEofMarkWindow;
    size_t from = f.data.size() > window ? f.data.size() - window : 0;
    size_t z = f.data.find(kEofMark, from);
    if (z != std::string::npos) at = z;
  }
  int rc = WriteBytes(f, static_cast<int64_t>(at), bytes);
  if (rc == kDosOk && at + bytes.size() < f.data.size()) f.data.resize(at + bytes.size());
  // A failed append leaves the file as it was, as the real platform does.
  if (rc != kDosOk) f.data = before;
  return Noted(rc, ENOSPC);
}

int FakePlatform::Close(int handle) {
  handles_.erase(handle);
  locks.erase(handle);
  turns.erase(handle);
  return kDosOk;
}

int FakePlatform::Lock(int handle, bool exclusive) {
  handles_.at(handle);
  if (lock_refused) return Noted(kDosAccessDenied, EAGAIN);
  locks[handle] = exclusive;
  return Noted(kDosOk, 0);
}

void FakePlatform::MoveFile(const std::string& from, const std::string& to) {
  files[to] = files.at(from);
  files.erase(from);
  for (auto& [handle, h] : handles_)
    if (h.name == from) h.name = to;
}

int FakePlatform::TakeBackOutput() {
  ++take_backs;
  if (output_is_file) output.resize(output_mark);
  return kDosOk;
}

int FakePlatform::Unlock(int handle) {
  locks.erase(handle);
  return Noted(kDosOk, 0);
}

std::string FakePlatform::UserName(uint32_t uid) {
  auto named = user_names.find(uid);
  return named == user_names.end() ? "" : named->second;
}

int FakePlatform::ActAsUser(uint32_t uid, std::string* why) {
  if (act_as_user_fails) {
    *why = "Operation not permitted";
    return Noted(kDosAccessDenied, EPERM);
  }
  user_id = uid;
  acted_as_user = true;
  return Noted(kDosOk, 0);
}

int FakePlatform::TakeTurn(int handle, int /*max_ms*/) {
  handles_.at(handle);
  if (before_turn) before_turn();
  if (turn_refused) return Noted(kDosAccessDenied, EAGAIN);
  turns.insert(handle);
  ++turns_taken;
  return Noted(kDosOk, 0);
}

int FakePlatform::FileSize(int handle, int64_t* size) {
  *size = static_cast<int64_t>(files[handles_.at(handle).name].data.size());
  return Noted(kDosOk, 0);
}

int FakePlatform::Truncate(int handle, int64_t size) {
  const Handle& h = handles_.at(handle);
  if (h.mode == OpenMode::kRead) return Noted(kDosAccessDenied, EBADF);
  files[h.name].data.resize(static_cast<size_t>(size));
  return Noted(kDosOk, 0);
}

int FakePlatform::Rewind(int handle) {
  handles_.at(handle).position = 0;
  if (on_rewind) on_rewind();
  return Noted(kDosOk, 0);
}

int FakePlatform::WriteOutput(const std::string& bytes) {
  if (on_output) on_output();
  if (!locks.empty()) output_while_locked = true;
  if (output_room >= 0 && static_cast<int64_t>(bytes.size()) > output_room) {
    output += bytes.substr(0, static_cast<size_t>(output_room));
    output_room = 0;
    return Noted(kDosDiskWrite, output_errno);
  }
  output += bytes;
  if (output_room >= 0) output_room -= static_cast<int64_t>(bytes.size());
  return Noted(kDosOk, 0);
}

int FakePlatform::FinishOutput() {
  return finish_errno != 0 ? Noted(kDosDiskWrite, finish_errno) : Noted(kDosOk, 0);
}

int FakePlatform::RemoveFile(const std::string& name) {
  if (files.erase(name) == 0) return Noted(kDosFileNotFound, ENOENT);
  return Noted(kDosOk, 0);
}

int FakePlatform::CreateFileOnce(const std::string& name, const std::string& bytes) {
  if (before_create) before_create();
  if (!Lookup(name).empty()) return kDosFileExists;
  if (disk_free >= 0 && static_cast<int64_t>(bytes.size()) > disk_free) return kDosDiskWrite;
  if (disk_free >= 0) disk_free -= static_cast<int64_t>(bytes.size());
  files[name].data = bytes;
  return kDosOk;
}

ProgramOutcome FakePlatform::RunFilter(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env,
                                       const std::function<bool(std::string*)>& next_input,
                                       const std::function<bool(const std::string&)>& take_output) {
  filter_runs.push_back({argv, env});
  filter_input.clear();
  ProgramOutcome stopped;
  stopped.kind = ProgramOutcome::kStopped;
  for (std::string chunk;;) {
    if (!next_input(&chunk)) return stopped;
    if (chunk.empty()) break;
    filter_input += chunk;
  }
  std::string out = filter_input;
  ProgramOutcome outcome = filter ? filter(filter_input, &out) : ProgramOutcome();
  if (!out.empty() && !take_output(out)) return stopped;
  return outcome;
}

int FakePlatform::RandomBytes(uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (random_bytes.empty()) {
      out[i] = next_random_byte++;
    } else {
      out[i] = random_bytes.front();
      random_bytes.pop_front();
    }
  }
  return kDosOk;
}

}  // namespace qbr
