// The door's files on a POSIX file system: DOS-style upper-case names found
// whatever their case, and appends that several nodes can share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace qbr {

// The entry of directory `dir_fd` (AT_FDCWD: the current one) that `name`
// means: `name` itself when it exists, else, in the directory that `name`
// names before its last '/', the first entry whose name equals the last
// component ignoring ASCII letter case; empty when there is none.
std::string FindEntry(int dir_fd, const std::string& name);

// Any entry counts, a directory or a dangling link included.
bool EntryExists(int dir_fd, const std::string& name);

// A directory, or a link to one.
bool IsDirectoryEntry(int dir_fd, const std::string& name);

// The facts of the entry FindEntry finds for `name`, its permissions as the
// door's user has them (effective IDs).
EntryFacts LookAtFileEntry(int dir_fd, const std::string& name);

// How long an append waits for another holder of the file's lock, and what
// ends that wait early: once `give_up` (when given) says so, it goes on for
// at most `after_give_up_ms` more.
struct LockWait {
  int max_ms = 5000;
  bool (*give_up)() = nullptr;
  int after_give_up_ms = 0;
};

// Each returns kDosOk or a DOS error number; `*fd` is the open descriptor.
// kReadWrite and kAppend open only regular files (a link to one included),
// for reading and writing: anything else in their place, and a file that
// cannot be read as well as written, is kDosAccessDenied. kAppend creates
// the file under `name` itself, and only where no entry of that name exists,
// with mode 0600: the door's files hold callers' addresses and codes.
int OpenFile(int dir_fd, const std::string& name, OpenMode mode, int* fd);
// As OpenFile, and when `guard` is given, an existing entry must meet it
// (never a symbolic link; for kOwnWrite and kSecret the door's user's own,
// its mode closed as they say); else kDosAccessDenied with `*why` telling
// what is wrong with it. A file it creates meets every guard.
int OpenGuardedFile(int dir_fd, const std::string& name, OpenMode mode, const FileGuard* guard,
                    int* fd, std::string* why);
// Up to `max` bytes from the current position; empty at the end.
int ReadFileChunk(int fd, size_t max, std::string* bytes);
// Exactly `count` bytes; fewer is a read error.
int ReadFileAt(int fd, int64_t offset, size_t count, std::string* bytes);
// All bytes in one write; fewer is a write error.
int WriteFileAt(int fd, int64_t offset, const std::string& bytes);
// Under an fcntl write lock on the whole file, one write of `bytes`: at the
// end, or, when `trim_eof_mark`, over the first Ctrl-Z in the file's last
// 128 bytes and what follows it, the file then ending with the bytes. A
// failed or short write leaves the file exactly as it was, size and bytes.
// A lock that another process holds longer than `wait` allows is
// kDosAccessDenied, and nothing is written.
int AppendToFile(int fd, const std::string& bytes, bool trim_eof_mark,
                 const LockWait& wait = LockWait());
int CloseFile(int fd);

// The lock an append takes, held past one write: the fcntl write lock on
// the whole file (a read lock when not `exclusive`), waited for as `wait`
// allows. kDosOk, also on a file system without locks (ENOLCK), where an
// append takes none either; kDosAccessDenied with errno EAGAIN when another
// process kept it past the wait. Closing the file lets it go too.
int LockWholeFile(int fd, bool exclusive, const LockWait& wait = LockWait());
int UnlockWholeFile(int fd);
// A turn on the file that one process at a time takes, apart from the lock
// above (flock, which fcntl locks never meet on Linux), waited for as `wait`
// allows: kDosOk, also where the file system has no such locks;
// kDosAccessDenied with errno EAGAIN when another kept it past the wait.
int TakeFileTurn(int fd, const LockWait& wait);
// Whether the entry FindEntry finds for `name` is the file open as `fd`.
bool EntryIsFile(int dir_fd, const std::string& name, int fd);
int FileSizeOf(int fd, int64_t* size);
int TruncateFile(int fd, int64_t size);
// The next ReadFileChunk begins at the file's start.
int RewindFile(int fd);

// All of `bytes` to `fd` (the program's standard output), however many
// writes it takes and waiting in poll while a non-blocking one is full.
int WriteAllTo(int fd, const std::string& bytes);
// What was written to `fd` is on the disk when `fd` is a file (fsync); a
// pipe or a terminal has nothing to sync.
int SyncWritten(int fd);
// Whether two descriptors are open on one and the same file.
bool SameFile(int fd, int other);
// Where a regular file open as `fd` for writing ends, when what is written
// to it goes on its end (O_APPEND, or a position at its end); -1 for
// anything else, which a cut could not put back as it was.
int64_t AddedToFrom(int fd);
// Every failure above that the system reported leaves its errno in place
// when the function returns, for the sysop's commands to name it.

// Makes `name` (relative to dir_fd) with `bytes`, mode 0600: written and
// synced to a temporary file beside it (`name`.PID.tmp), then moved into
// place where no entry of that name is, so the name never shows a part of
// the bytes and of two makers exactly one wins. kDosFileExists when an entry
// of that name (in any letter case) is there, nothing changed. The
// temporary file never stays behind a failure; those that makers killed
// meanwhile left are removed first.
int CreateFileOnce(int dir_fd, const std::string& name, const std::string& bytes);

}  // namespace qbr
