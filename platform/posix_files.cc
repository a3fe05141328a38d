#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/poll_set.h"

namespace qbr {

namespace {
// How long an append sleeps between two tries of a lock another holds.
constexpr int64_t kLockRetryMs = 50;

bool EqualIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// The first entry of directory `dir` (relative to dir_fd) whose name equals
// `name` ignoring case.
std::string ScanIgnoringCase(int dir_fd, const std::string& dir, const std::string& name) {
  int fd = openat(dir_fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "";
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return "";
  }
  std::string found;
  while (const dirent* entry = readdir(listing)) {
    if (EqualIgnoringCase(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(listing);
  return found;
}

// A file the door creates is its user's alone.
constexpr mode_t kNewFileMode = 0600;

int OpenRetrying(int dir_fd, const std::string& entry, int flags) {
  int fd;
  do {
    fd = openat(dir_fd, entry.c_str(), flags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A name that was found but cannot be reached (a link to nothing, or an
// entry gone in between) is no file the door may write: access denied.
int OpenErrorOfFoundEntry(int err, bool writing) {
  return err == ENOENT ? kDosAccessDenied : DosErrorFromErrno(err, writing);
}

std::string OctalMode(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What keeps an open file from meeting `guard`; empty when nothing does.
std::string GuardFault(const struct stat& st, FileGuard guard) {
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (guard == FileGuard::kNoLink) return "";
  if (st.st_uid != geteuid())
    return "belongs to user " + std::to_string(st.st_uid) + ", not to the door's user " +
           std::to_string(geteuid());
  if (guard == FileGuard::kOwnWrite && (st.st_mode & 022) != 0)
    return "can be written by group or others (mode " + OctalMode(st.st_mode) + ")";
  if (guard == FileGuard::kSecret && (st.st_mode & 077) != 0)
    return "is open to group or others (mode " + OctalMode(st.st_mode) + ")";
  return "";
}

// Opens an existing entry (`access` O_RDONLY or O_RDWR) when it is a regular
// file. Without a guard a link to one will do; with one, a symbolic link is
// refused and the file must meet the guard. Anything else (a FIFO, device,
// socket, directory or a link to nothing) is refused before it is opened,
// and again on the open descriptor should the entry have changed in
// between; O_NONBLOCK keeps the open of a FIFO from waiting.
int OpenRegularFile(int dir_fd, const std::string& entry, int access, const FileGuard* guard,
                    int* fd, std::string* why) {
  struct stat st;
  bool writing = access != O_RDONLY;
  int follow = guard != nullptr ? AT_SYMLINK_NOFOLLOW : 0;
  auto refuse = [why](const std::string& fault) {
    if (why != nullptr) *why = fault;
    return kDosAccessDenied;
  };
  if (fstatat(dir_fd, entry.c_str(), &st, follow) < 0) return OpenErrorOfFoundEntry(errno, writing);
  if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
  if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
  int flags = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (guard != nullptr ? O_NOFOLLOW : 0);
  int opened = OpenRetrying(dir_fd, entry, flags);
  if (opened < 0 && errno == ELOOP && guard != nullptr) return refuse("is a symbolic link");
  if (opened < 0) return OpenErrorOfFoundEntry(errno, writing);
  std::string fault;
  int status = fcntl(opened, F_GETFL);
  if (fstat(opened, &st) < 0 || status < 0 || fcntl(opened, F_SETFL, status & ~O_NONBLOCK) < 0)
    fault = "cannot be looked at";
  else
    fault = GuardFault(st, guard != nullptr ? *guard : FileGuard::kNoLink);
  if (!fault.empty()) {
    close(opened);
    return refuse(fault);
  }
  *fd = opened;
  return kDosOk;
}

int SetLock(int fd, short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however it grows
  int rc;
  do {
    rc = fcntl(fd, F_SETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? errno : 0;
}

// A lock, tried without blocking and again every 50 ms while another
// process holds it: 0, EAGAIN when the wait ran out, or the error of the try.
template <typename TryOnce>
int Waiting(TryOnce try_once, const LockWait& wait) {
  int64_t deadline = MonotonicMs() + wait.max_ms;
  bool giving_up = false;
  for (;;) {
    int err = try_once();
    if (err != EAGAIN && err != EACCES) return err;
    int64_t now = MonotonicMs();
    if (!giving_up && wait.give_up != nullptr && wait.give_up()) {
      giving_up = true;
      if (now + wait.after_give_up_ms < deadline) deadline = now + wait.after_give_up_ms;
    }
    int64_t left = deadline - now;
    if (left <= 0) return EAGAIN;
    // A bounded pause between tries, not an idle wait; a signal cuts it short.
    PollSet().Wait(static_cast<int>(left < kLockRetryMs ? left : kLockRetryMs));
  }
}

int LockWaiting(int fd, short type, const LockWait& wait) {
  return Waiting([fd, type] { return SetLock(fd, type); }, wait);
}

// flock locks and fcntl locks never meet on Linux: a turn held however long
// holds up no append.
int SetTurn(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? errno : 0;
}

// One write of `bytes` at the end, or over the first Ctrl-Z in the last 128
// bytes and what follows it; the file then ends where the bytes do. On a
// failure the bytes written over are put back and the old end restored.
int AppendLocked(int fd, const std::string& bytes, bool trim_eof_mark) {
  struct stat st;
  if (fstat(fd, &st) < 0) return DosErrorFromErrno(errno, true);
  const int64_t size = st.st_size;
  // The last 128 bytes: where the mark is looked for, and all that a write
  // at the mark can cover of the old file.
  const int64_t from = size > kEofMarkWindow ? size - kEofMarkWindow : 0;
  std::string tail;
  int64_t at = size;
  if (trim_eof_mark) {
    int rc = ReadFileAt(fd, from, static_cast<size_t>(size - from), &tail);
    if (rc != kDosOk) return rc;
    size_t mark = tail.find(kEofMark);
    if (mark != std::string::npos) at = from + static_cast<int64_t>(mark);
  }
  ssize_t n = 0;
  if (!bytes.empty()) {
    do {
      n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
  }
  const int64_t end = at + static_cast<int64_t>(bytes.size());
  int rc = kDosOk;
  if (n < 0) {
    rc = DosErrorFromErrno(errno, true);
  } else if (n != static_cast<ssize_t>(bytes.size())) {
    rc = kDosDiskWrite;
  } else if (end < size && ftruncate(fd, end) < 0) {
    rc = DosErrorFromErrno(errno, true);
  }
  if (rc == kDosOk || n <= 0) return rc;
  // Undo: the old bytes back where the write covered them, the old end back.
  int64_t covered = size - at < n ? size - at : n;
  if (covered > 0 && pwrite(fd, tail.data() + (at - from), static_cast<size_t>(covered),
                            static_cast<off_t>(at)) != covered) {
    // Nothing more can be done; the write error is the one to report.
  }
  if (ftruncate(fd, size) < 0) {
    // As above.
  }
  return rc;
}
// The temporary file that CreateFileOnce makes for `name` in process `pid`.
std::string TemporaryName(const std::string& name, pid_t pid) {
  return name + "." + std::to_string(pid) + ".tmp";
}

// Not a DOS error: the temporary file is gone, under the final name.
constexpr int kDosMovedIntoPlace = -1;

// Gives `temp` the name `name`, only where no entry of that name is, in one
// step: renamed where the file system can refuse to replace (so a kill
// leaves no second name behind), else hard-linked. kDosMovedIntoPlace when
// `temp` is gone; otherwise `temp` is still there for the caller to remove.
int MoveIntoPlace(int dir_fd, const std::string& temp, const std::string& name) {
  if (renameat2(dir_fd, temp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0)
    return kDosMovedIntoPlace;
  if (errno == EEXIST) return kDosFileExists;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return DosErrorFromErrno(errno, true);
  if (linkat(dir_fd, temp.c_str(), dir_fd, name.c_str(), 0) < 0)
    return errno == EEXIST ? kDosFileExists : DosErrorFromErrno(errno, true);
  unlinkat(dir_fd, temp.c_str(), 0);
  return kDosMovedIntoPlace;
}

// The temporary files that makers of `name` left when they were killed:
// those whose process is gone, or has this process's number (no file of
// ours is being made now). A live maker's file is its own to finish.
void RemoveStaleTemporaries(int dir_fd, const std::string& name) {
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string prefix = slash == std::string::npos ? "" : dir;
  int fd = openat(dir_fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(listing)) {
    std::string_view seen = entry->d_name;
    if (seen.size() <= base.size() + 5 || seen.substr(0, base.size() + 1) != base + "." ||
        seen.substr(seen.size() - 4) != ".tmp")
      continue;
    std::string_view digits = seen.substr(base.size() + 1, seen.size() - base.size() - 5);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 9)
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid == getpid() || (kill(pid, 0) < 0 && errno == ESRCH)) stale.emplace_back(seen);
  }
  closedir(listing);
  for (const std::string& file : stale) unlinkat(dir_fd, (prefix + file).c_str(), 0);
}
}  // namespace

std::string FindEntry(int dir_fd, const std::string& name) {
  if (name.empty()) return "";
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  if (errno != ENOENT) return "";
  // Only the last component may differ in case; the directories before it
  // are taken as they are written.
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ScanIgnoringCase(dir_fd, ".", name);
  std::string dir = name.substr(0, slash + 1);
  std::string last = name.substr(slash + 1);
  if (last.empty()) return "";
  std::string found = ScanIgnoringCase(dir_fd, dir, last);
  return found.empty() ? "" : dir + found;
}

bool EntryExists(int dir_fd, const std::string& name) {
  return !FindEntry(dir_fd, name).empty();
}

bool IsDirectoryEntry(int dir_fd, const std::string& name) {
  struct stat st;
  return !name.empty() && fstatat(dir_fd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

EntryFacts LookAtFileEntry(int dir_fd, const std::string& name) {
  EntryFacts facts;
  std::string entry = FindEntry(dir_fd, name);
  struct stat st;
  if (entry.empty() || fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) return facts;
  facts.exists = true;
  facts.name = entry;
  facts.link = S_ISLNK(st.st_mode);
  // A link to nothing is only a link.
  if (facts.link && fstatat(dir_fd, entry.c_str(), &st, 0) < 0) return facts;
  facts.regular = S_ISREG(st.st_mode);
  facts.directory = S_ISDIR(st.st_mode);
  facts.device = S_ISCHR(st.st_mode);
  facts.mode = st.st_mode & 07777;
  facts.ours = st.st_uid == geteuid();
  facts.owner = st.st_uid;
  facts.may_read = faccessat(dir_fd, entry.c_str(), R_OK, AT_EACCESS) == 0;
  facts.may_write = faccessat(dir_fd, entry.c_str(), W_OK, AT_EACCESS) == 0;
  facts.may_run = faccessat(dir_fd, entry.c_str(), X_OK, AT_EACCESS) == 0;
  return facts;
}

int OpenFile(int dir_fd, const std::string& name, OpenMode mode, int* fd) {
  return OpenGuardedFile(dir_fd, name, mode, nullptr, fd, nullptr);
}

int OpenGuardedFile(int dir_fd, const std::string& name, OpenMode mode, const FileGuard* guard,
                    int* fd, std::string* why) {
  *fd = -1;
  if (mode == OpenMode::kRead) {
    // The files the door only reads are regular files too: a FIFO would hold
    // the door in its open, a device feed it without end.
    std::string entry = FindEntry(dir_fd, name);
    if (entry.empty()) return kDosFileNotFound;
    return OpenRegularFile(dir_fd, entry, O_RDONLY, guard, fd, why);
  }
  // Read access for appends too: the Ctrl-Z trim looks at the file's last
  // bytes, so a write-only file is refused rather than half used. No
  // O_APPEND: an append writes at the offset it chose under its lock (Linux
  // would send every pwrite to the end).
  // Twice: another node may create the file between the look-up and the
  // create, and its file is then the one to open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string entry = FindEntry(dir_fd, name);
    if (!entry.empty()) return OpenRegularFile(dir_fd, entry, O_RDWR, guard, fd, why);
    if (mode != OpenMode::kAppend || name.empty()) return kDosFileNotFound;
    // A new file gets the name as the door spells it. O_EXCL creates only
    // where no entry is, never through a link.
    int opened = OpenRetrying(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC);
    if (opened >= 0) {
      *fd = opened;
      return kDosOk;
    }
    if (errno != EEXIST) return DosErrorFromErrno(errno, true);
  }
  return kDosAccessDenied;
}

int ReadFileChunk(int fd, size_t max, std::string* bytes) {
  bytes->resize(max);
  ssize_t n;
  do {
    n = read(fd, bytes->data(), max);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    bytes->clear();
    return DosErrorFromErrno(errno, false);
  }
  bytes->resize(static_cast<size_t>(n));
  return kDosOk;
}

int ReadFileAt(int fd, int64_t offset, size_t count, std::string* bytes) {
  bytes->assign(count, '\0');
  size_t got = 0;
  while (got < count) {
    ssize_t n = pread(fd, bytes->data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno, false);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes->resize(got);
  return got == count ? kDosOk : kDosDiskRead;
}

int WriteFileAt(int fd, int64_t offset, const std::string& bytes) {
  ssize_t n;
  do {
    n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return DosErrorFromErrno(errno, true);
  return n == static_cast<ssize_t>(bytes.size()) ? kDosOk : kDosDiskWrite;
}

int AppendToFile(int fd, const std::string& bytes, bool trim_eof_mark, const LockWait& wait) {
  int err = LockWaiting(fd, F_WRLCK, wait);
  // Another process keeps the file locked: refused, as a DOS share would.
  if (err == EAGAIN) return kDosAccessDenied;
  // A file system without locks (ENOLCK: NFS with no lock service) still
  // takes the append as one write; only there may nodes overlap.
  if (err != 0 && err != ENOLCK) return DosErrorFromErrno(err, true);
  int rc = AppendLocked(fd, bytes, trim_eof_mark);
  if (err == 0) SetLock(fd, F_UNLCK);
  return rc;
}

int CloseFile(int fd) {
  if (close(fd) < 0 && errno != EINTR) return DosErrorFromErrno(errno, true);
  return kDosOk;
}

int LockWholeFile(int fd, bool exclusive, const LockWait& wait) {
  int err = LockWaiting(fd, exclusive ? F_WRLCK : F_RDLCK, wait);
  if (err == 0 || err == ENOLCK) return kDosOk;
  errno = err;
  return err == EAGAIN ? kDosAccessDenied : DosErrorFromErrno(err, false);
}

int UnlockWholeFile(int fd) {
  int err = SetLock(fd, F_UNLCK);
  if (err == 0 || err == ENOLCK) return kDosOk;
  errno = err;
  return DosErrorFromErrno(err, false);
}

int TakeFileTurn(int fd, const LockWait& wait) {
  int err = Waiting([fd] { return SetTurn(fd, LOCK_EX | LOCK_NB); }, wait);
  if (err == 0 || err == ENOLCK) return kDosOk;
  errno = err;
  return err == EAGAIN ? kDosAccessDenied : DosErrorFromErrno(err, false);
}

bool EntryIsFile(int dir_fd, const std::string& name, int fd) {
  std::string entry = FindEntry(dir_fd, name);
  struct stat named, open;
  return !entry.empty() && fstatat(dir_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int FileSizeOf(int fd, int64_t* size) {
  struct stat st;
  if (fstat(fd, &st) < 0) return DosErrorFromErrno(errno, false);
  *size = st.st_size;
  return kDosOk;
}

int TruncateFile(int fd, int64_t size) {
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(size));
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? DosErrorFromErrno(errno, true) : kDosOk;
}

int RewindFile(int fd) {
  return lseek(fd, 0, SEEK_SET) < 0 ? DosErrorFromErrno(errno, false) : kDosOk;
}

int WriteAllTo(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      PollSet set;
      set.Add(fd, POLLOUT);
      set.Wait(-1);
      continue;
    }
    if (n < 0) return DosErrorFromErrno(errno, true);
    done += static_cast<size_t>(n);
  }
  return kDosOk;
}

int SyncWritten(int fd) {
  struct stat st;
  if (fstat(fd, &st) < 0) return DosErrorFromErrno(errno, true);
  if (!S_ISREG(st.st_mode)) return kDosOk;
  int rc;
  do {
    rc = fsync(fd);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? DosErrorFromErrno(errno, true) : kDosOk;
}

bool SameFile(int fd, int other) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

int64_t AddedToFrom(int fd) {
  struct stat st;
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) < 0 || flags < 0 || !S_ISREG(st.st_mode) || (flags & O_ACCMODE) == O_RDONLY)
    return -1;
  if ((flags & O_APPEND) != 0) return st.st_size;
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at == st.st_size ? st.st_size : -1;
}

int CreateFileOnce(int dir_fd, const std::string& name, const std::string& bytes) {
  if (name.empty()) return kDosFileNotFound;
  if (EntryExists(dir_fd, name)) return kDosFileExists;
  RemoveStaleTemporaries(dir_fd, name);
  // The process id makes the temporary name this process's own.
  const std::string temp = TemporaryName(name, getpid());
  int fd = OpenRetrying(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno, true);
  int rc = WriteFileAt(fd, 0, bytes);
  // On the disk before the name shows it, so a crash leaves no empty file.
  if (rc == kDosOk && fsync(fd) < 0) rc = DosErrorFromErrno(errno, true);
  if (close(fd) < 0 && errno != EINTR && rc == kDosOk) rc = DosErrorFromErrno(errno, true);
  if (rc == kDosOk) rc = MoveIntoPlace(dir_fd, temp, name);
  if (rc != kDosMovedIntoPlace) {
    unlinkat(dir_fd, temp.c_str(), 0);
    return rc;
  }
  return kDosOk;
}

}  // namespace qbr
