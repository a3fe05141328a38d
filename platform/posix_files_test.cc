#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

namespace qbr {
namespace {

// The rest of an open file, a few bytes at a time.
int ReadRest(int fd, std::string* data) {
  data->clear();
  std::string chunk;
  for (;;) {
    int rc = ReadFileChunk(fd, 7, &chunk);
    if (rc != kDosOk || chunk.empty()) return rc;
    EXPECT_LE(chunk.size(), 7u);
    *data += chunk;
  }
}

// Another process holding an fcntl lock on a file until the holder goes, or
// for `hold_ms` when that is given.
class LockHolder {
 public:
  LockHolder(int dir, const char* name, short type, int hold_ms = -1) {
    int ready[2], hold[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(hold), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      int fd = openat(dir, name, type == F_RDLCK ? O_RDONLY : O_RDWR);
      struct flock lock = {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &lock) < 0) _exit(1);
      if (write(ready[1], "k", 1) != 1) _exit(1);
      if (hold_ms >= 0) {
        usleep(static_cast<useconds_t>(hold_ms) * 1000);
        _exit(0);
      }
      char c;
      if (read(hold[0], &c, 1) < 0) _exit(1);  // until the holder goes
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    release_ = hold[1];
  }
  ~LockHolder() {
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// A scratch directory, reached through its descriptor as the door reaches
// the current directory.
class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qbr-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    path_ = tmpl;
    dir_ = open(tmpl, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_, 0);
  }
  void TearDown() override {
    close(dir_);
    std::string cmd = "rm -rf '" + path_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  void Put(const std::string& name, const std::string& data) {
    int fd = openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  }
  std::string Get(const std::string& name) {
    int fd = openat(dir_, name.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    std::string data;
    EXPECT_EQ(ReadRest(fd, &data), kDosOk);
    close(fd);
    return data;
  }
  int OpenOk(const std::string& name, OpenMode mode) {
    int fd = -1;
    EXPECT_EQ(OpenFile(dir_, name, mode, &fd), kDosOk) << name;
    return fd;
  }
  int OpenRc(const std::string& name, OpenMode mode) {
    int fd = -1;
    int rc = OpenFile(dir_, name, mode, &fd);
    if (fd >= 0) close(fd);
    return rc;
  }

  std::string path_;
  int dir_ = -1;
};

TEST_F(PosixFilesTest, NamesAreFoundWhateverTheirCase) {
  Put("dorinfo1.def", "lower");
  Put("Qbr.Cfg", "mixed");
  EXPECT_EQ(FindEntry(dir_, "DORINFO1.DEF"), "dorinfo1.def");
  EXPECT_EQ(FindEntry(dir_, "QBR.CFG"), "Qbr.Cfg");
  EXPECT_EQ(FindEntry(dir_, "LIMITS.CTL"), "");
  EXPECT_EQ(FindEntry(dir_, "DORINFO1.DE"), "");  // a prefix is no match

  int fd = OpenOk("DORINFO1.DEF", OpenMode::kRead);
  std::string data;
  EXPECT_EQ(ReadRest(fd, &data), kDosOk);
  EXPECT_EQ(data, "lower");
  EXPECT_EQ(CloseFile(fd), kDosOk);

  // The exact name wins over one that differs in case only.
  Put("DORINFO1.DEF", "upper");
  EXPECT_EQ(FindEntry(dir_, "DORINFO1.DEF"), "DORINFO1.DEF");
  fd = OpenOk("DORINFO1.DEF", OpenMode::kRead);
  EXPECT_EQ(ReadRest(fd, &data), kDosOk);
  EXPECT_EQ(data, "upper");
  CloseFile(fd);
}

TEST_F(PosixFilesTest, NamesWithADirectoryPart) {
  ASSERT_EQ(mkdirat(dir_, "Node2", 0755), 0);
  Put("Node2/dorinfo2.def", "two");
  const struct {
    std::string name;
    std::string entry;
  } kCases[] = {
      {"Node2/DORINFO2.DEF", "Node2/dorinfo2.def"},  // the last component in any case
      {"Node2/dorinfo2.def", "Node2/dorinfo2.def"},
      {path_ + "/Node2/Dorinfo2.Def", path_ + "/Node2/dorinfo2.def"},
      {"NODE2/DORINFO2.DEF", ""},  // the directories as they are written
      {"Node3/DORINFO2.DEF", ""},
      {"Node2/DORINFO2.DEF/x", ""},  // a file is no directory
      {"Node2/", "Node2/"},
      {"Node3/", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(FindEntry(dir_, c.name), c.entry) << c.name;

  int fd = OpenOk("Node2/DORINFO2.DEF", OpenMode::kRead);
  std::string data;
  EXPECT_EQ(ReadRest(fd, &data), kDosOk);
  EXPECT_EQ(data, "two");
  CloseFile(fd);

  ASSERT_EQ(symlinkat("Node2", dir_, "link"), 0);
  EXPECT_TRUE(IsDirectoryEntry(dir_, "Node2"));
  EXPECT_TRUE(IsDirectoryEntry(dir_, "link"));  // followed
  EXPECT_TRUE(IsDirectoryEntry(dir_, "Node2/"));
  EXPECT_FALSE(IsDirectoryEntry(dir_, "Node2/dorinfo2.def"));
  EXPECT_FALSE(IsDirectoryEntry(dir_, "node2"));  // by the exact name only
  EXPECT_FALSE(IsDirectoryEntry(dir_, ""));
}

TEST_F(PosixFilesTest, AnyEntryExists) {
  ASSERT_EQ(mkdirat(dir_, "limits.ctl", 0755), 0);
  ASSERT_EQ(symlinkat("/nonexistent/target", dir_, "QBR.LOG"), 0);
  EXPECT_TRUE(EntryExists(dir_, "LIMITS.CTL"));
  EXPECT_TRUE(EntryExists(dir_, "QBR.LOG"));
  EXPECT_FALSE(EntryExists(dir_, "QBRLTRS.TXT"));
  EXPECT_FALSE(EntryExists(dir_, ""));
}

TEST_F(PosixFilesTest, TheFactsOfAnEntry) {
  Put("qbr.key", "k");
  ASSERT_EQ(fchmodat(dir_, "qbr.key", 0640, 0), 0);
  Put("raise", "#!/bin/sh\n");
  ASSERT_EQ(fchmodat(dir_, "raise", 0755, 0), 0);
  ASSERT_EQ(mkdirat(dir_, "node", 0700), 0);
  ASSERT_EQ(fchmodat(dir_, "node", 0770, 0), 0);
  ASSERT_EQ(symlinkat("raise", dir_, "QBR.LOG"), 0);
  ASSERT_EQ(symlinkat("/nonexistent/target", dir_, "QBRLTRS.TXT"), 0);

  EntryFacts key = LookAtFileEntry(dir_, "QBR.KEY");
  EXPECT_TRUE(key.exists);
  EXPECT_EQ(key.name, "qbr.key");  // found as Open finds it
  EXPECT_TRUE(key.regular && key.ours && key.may_read && key.may_write);
  EXPECT_FALSE(key.link || key.directory || key.device);
  EXPECT_EQ(key.mode, 0640u);

  EntryFacts raise = LookAtFileEntry(dir_, "raise");
  EXPECT_EQ(raise.mode, 0755u);
  EXPECT_TRUE(raise.may_run);
  EXPECT_FALSE(key.may_run);

  EntryFacts node = LookAtFileEntry(dir_, "node");
  EXPECT_TRUE(node.directory);
  EXPECT_EQ(node.mode, 0770u);

  // A link tells what it names, and that it is a link.
  EntryFacts log = LookAtFileEntry(dir_, "QBR.LOG");
  EXPECT_TRUE(log.link && log.regular && log.may_run);
  EntryFacts dangling = LookAtFileEntry(dir_, "QBRLTRS.TXT");
  EXPECT_TRUE(dangling.exists && dangling.link);
  EXPECT_FALSE(dangling.regular || dangling.may_read);

  EXPECT_TRUE(LookAtFileEntry(dir_, "/dev/null").device);
  EXPECT_FALSE(LookAtFileEntry(dir_, "LIMITS.CTL").exists);
  EXPECT_FALSE(LookAtFileEntry(dir_, "").exists);
}

TEST_F(PosixFilesTest, OpenModes) {
  EXPECT_EQ(OpenRc("EXITINFO.BBS", OpenMode::kRead), kDosFileNotFound);
  EXPECT_EQ(OpenRc("EXITINFO.BBS", OpenMode::kReadWrite), kDosFileNotFound);
  EXPECT_EQ(Get("EXITINFO.BBS"), "<missing>");  // never created

  // Read-write neither truncates nor moves the end.
  Put("exitinfo.bbs", "0123456789");
  int fd = OpenOk("EXITINFO.BBS", OpenMode::kReadWrite);
  EXPECT_EQ(WriteFileAt(fd, 2, "ab"), kDosOk);
  EXPECT_EQ(CloseFile(fd), kDosOk);
  EXPECT_EQ(Get("exitinfo.bbs"), "01ab456789");

  // Append creates under the name as given, or extends the entry that matches.
  fd = OpenOk("QBR.LOG", OpenMode::kAppend);
  EXPECT_EQ(AppendToFile(fd, "one\r\n", false), kDosOk);
  CloseFile(fd);
  EXPECT_EQ(Get("QBR.LOG"), "one\r\n");
  Put("qbrltrs.txt", "old\r\n");
  fd = OpenOk("QBRLTRS.TXT", OpenMode::kAppend);
  EXPECT_EQ(AppendToFile(fd, "new\r\n", false), kDosOk);
  CloseFile(fd);
  EXPECT_EQ(Get("qbrltrs.txt"), "old\r\nnew\r\n");
  EXPECT_EQ(Get("QBRLTRS.TXT"), "<missing>");

  // A read-only file cannot be opened for writing.
  if (geteuid() != 0) {
    Put("RO.TXT", "x");
    ASSERT_EQ(fchmodat(dir_, "RO.TXT", 0444, 0), 0);
    EXPECT_EQ(OpenRc("RO.TXT", OpenMode::kReadWrite), kDosAccessDenied);
  }
}

TEST_F(PosixFilesTest, ADirectoryIsAccessDenied) {
  ASSERT_EQ(mkdirat(dir_, "QBR.CFG", 0755), 0);
  EXPECT_EQ(OpenRc("QBR.CFG", OpenMode::kReadWrite), kDosAccessDenied);
  EXPECT_EQ(OpenRc("QBR.CFG", OpenMode::kAppend), kDosAccessDenied);
  EXPECT_EQ(OpenRc("QBR.CFG", OpenMode::kRead), kDosAccessDenied);
}

// Only a regular file (a link to one followed) is opened; nothing else in
// its place is opened, created through, read or written.
TEST_F(PosixFilesTest, OnlyRegularFilesAreWritten) {
  ASSERT_EQ(mkfifoat(dir_, "fifo", 0644), 0);
  ASSERT_EQ(symlinkat("missing-target", dir_, "dangling"), 0);
  ASSERT_EQ(symlinkat("/dev/null", dir_, "device"), 0);
  ASSERT_EQ(mkdirat(dir_, "directory", 0755), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = path_ + "/socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const char* name : {"fifo", "dangling", "device", "directory", "socket"}) {
    EXPECT_EQ(OpenRc(name, OpenMode::kAppend), kDosAccessDenied) << name;
    EXPECT_EQ(OpenRc(name, OpenMode::kReadWrite), kDosAccessDenied) << name;
    EXPECT_EQ(OpenRc(name, OpenMode::kRead), kDosAccessDenied) << name;
  }
  close(listener);
  EXPECT_EQ(Get("missing-target"), "<missing>");

  // A sysop may keep the letters elsewhere.
  Put("letters-elsewhere", "old\r\n");
  ASSERT_EQ(symlinkat("letters-elsewhere", dir_, "QBRLTRS.TXT"), 0);
  int fd = OpenOk("QBRLTRS.TXT", OpenMode::kAppend);
  EXPECT_EQ(AppendToFile(fd, "new\r\n", true), kDosOk);
  CloseFile(fd);
  EXPECT_EQ(Get("letters-elsewhere"), "old\r\nnew\r\n");
  struct stat st;
  ASSERT_EQ(fstatat(dir_, "QBRLTRS.TXT", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The door reads the end of a file it appends to, so a file it may only
// write is refused at the open, before anything is written.
TEST_F(PosixFilesTest, AWriteOnlyFileIsRefused) {
  Put("QBR.LOG", "old");
  ASSERT_EQ(fchmodat(dir_, "QBR.LOG", 0200, 0), 0);
  bool root = geteuid() == 0;
  if (root) {
    // Root reads any file: the open runs as a user who may only write it.
    ASSERT_EQ(fchownat(dir_, "QBR.LOG", 65534, 65534, 0), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0755), 0);
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (setgid(65534) < 0 || setuid(65534) < 0)) _exit(2);
    int writable = openat(dir_, "QBR.LOG", O_WRONLY);
    if (writable < 0) _exit(3);
    close(writable);
    int fd = -1;
    bool refused = OpenFile(dir_, "QBR.LOG", OpenMode::kAppend, &fd) == kDosAccessDenied &&
                   OpenFile(dir_, "QBR.LOG", OpenMode::kReadWrite, &fd) == kDosAccessDenied;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(fchmodat(dir_, "QBR.LOG", 0600, 0), 0);
  EXPECT_EQ(Get("QBR.LOG"), "old");
}

TEST_F(PosixFilesTest, ReadsInChunks) {
  Put("QBR.CFG", "0123456789");
  int fd = OpenOk("QBR.CFG", OpenMode::kRead);
  std::string chunk;
  EXPECT_EQ(ReadFileChunk(fd, 4, &chunk), kDosOk);
  EXPECT_EQ(chunk, "0123");
  EXPECT_EQ(ReadFileChunk(fd, 100, &chunk), kDosOk);
  EXPECT_EQ(chunk, "456789");
  EXPECT_EQ(ReadFileChunk(fd, 100, &chunk), kDosOk);
  EXPECT_EQ(chunk, "");  // the end
  CloseFile(fd);
}

TEST_F(PosixFilesTest, ReadAtWantsEveryByte) {
  Put("EXITINFO.BBS", std::string(453, 'x'));
  int fd = OpenOk("EXITINFO.BBS", OpenMode::kReadWrite);
  std::string data;
  EXPECT_EQ(ReadFileAt(fd, 0, 453, &data), kDosOk);
  EXPECT_EQ(data.size(), 453u);
  EXPECT_EQ(ReadFileAt(fd, 1, 453, &data), kDosDiskRead);
  EXPECT_EQ(ReadFileAt(fd, 453, 1, &data), kDosDiskRead);
  EXPECT_EQ(ReadFileAt(fd, 0, 0, &data), kDosOk);
  // A write in place keeps the size.
  EXPECT_EQ(WriteFileAt(fd, 0, std::string(453, 'y')), kDosOk);
  CloseFile(fd);
  EXPECT_EQ(Get("EXITINFO.BBS"), std::string(453, 'y'));
}

TEST_F(PosixFilesTest, AppendTrimsTheEofMark) {
  const std::string kFar = std::string(1, '\x1a') + std::string(128, 'a');
  const struct {
    std::string before;
    bool trim;
    std::string after;
  } kCases[] = {
      {"", true, "NEW"},
      {"text\r\n\x1a", true, "text\r\nNEW"},
      {"a\x1a"
       "b\x1a"
       "c",
       true, "aNEW"},                              // at the first mark
      {"text\r\n\x1a", false, "text\r\n\x1aNEW"},  // only when asked
      {kFar, true, kFar + "NEW"},                  // beyond the last 128 bytes
      {"x" + kFar.substr(1, 127) + "\x1a", true, "x" + kFar.substr(1, 127) + "NEW"},
  };
  for (const auto& c : kCases) {
    Put("QBRLTRS.TXT", c.before);
    int fd = OpenOk("QBRLTRS.TXT", OpenMode::kAppend);
    EXPECT_EQ(AppendToFile(fd, "NEW", c.trim), kDosOk);
    CloseFile(fd);
    EXPECT_EQ(Get("QBRLTRS.TXT"), c.after) << c.before.size();
  }
}

TEST_F(PosixFilesTest, AppendOnAReadHandleFails) {
  Put("QBR.LOG", "x");
  int fd = OpenOk("QBR.LOG", OpenMode::kRead);
  EXPECT_EQ(AppendToFile(fd, "y", false), kDosDiskWrite);
  CloseFile(fd);
  EXPECT_EQ(Get("QBR.LOG"), "x");
  EXPECT_EQ(CloseFile(fd), kDosDiskWrite);  // closed already
}

// Another node holds the lock: the append waits for it, so its line comes
// after the other node's whole letter.
TEST_F(PosixFilesTest, AppendWaitsForAnotherNodesLock) {
  Put("QBRLTRS.TXT", "");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = openat(dir_, "QBRLTRS.TXT", O_WRONLY | O_APPEND);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) < 0) _exit(1);
    if (write(ready[1], "k", 1) != 1) _exit(1);
    usleep(200 * 1000);
    // Written in two parts: an append that did not wait would land between them.
    if (write(fd, "OTHER-", 6) != 6) _exit(1);
    usleep(100 * 1000);
    if (write(fd, "LETTER", 6) != 6) _exit(1);
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  int fd = OpenOk("QBRLTRS.TXT", OpenMode::kAppend);
  EXPECT_EQ(AppendToFile(fd, "MINE", true), kDosOk);
  CloseFile(fd);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Get("QBRLTRS.TXT"), "OTHER-LETTERMINE");
}

// A lock another process keeps (a reader's shared lock too) holds the append
// off only so long; then it is refused, with nothing cut or written.
TEST_F(PosixFilesTest, ALockHeldTooLongIsAccessDenied) {
  for (short type : {F_RDLCK, F_WRLCK}) {
    Put("QBR.LOG", "old\x1a");
    LockHolder other(dir_, "QBR.LOG", type);
    int fd = OpenOk("QBR.LOG", OpenMode::kAppend);
    EXPECT_EQ(AppendToFile(fd, "new", true, {200, nullptr}), kDosAccessDenied) << type;
    CloseFile(fd);
    EXPECT_EQ(Get("QBR.LOG"), "old\x1a") << type;
  }
}

TEST_F(PosixFilesTest, GivingUpEndsTheLockWait) {
  static int asked;
  asked = 0;
  Put("QBR.LOG", "old");
  auto third_time = [] { return ++asked >= 3; };
  {
    LockHolder other(dir_, "QBR.LOG", F_RDLCK);
    int fd = OpenOk("QBR.LOG", OpenMode::kAppend);
    // A minute's bound, ended by the third look at the give-up test.
    EXPECT_EQ(AppendToFile(fd, "new", false, {60000, third_time, 0}), kDosAccessDenied);
    EXPECT_EQ(asked, 3);
    CloseFile(fd);
    EXPECT_EQ(Get("QBR.LOG"), "old");
  }
  // A lock let go within the moment after giving up is still taken.
  asked = 0;
  LockHolder other(dir_, "QBR.LOG", F_RDLCK, 300);
  int fd = OpenOk("QBR.LOG", OpenMode::kAppend);
  EXPECT_EQ(AppendToFile(fd, "new", false, {60000, third_time, 5000}), kDosOk);
  CloseFile(fd);
  EXPECT_EQ(Get("QBR.LOG"), "oldnew");
}

// A write the disk cannot take whole leaves the file as it was, byte for
// byte: no part of the write, and the end-of-file mark and what follows it
// put back. The file-size limit makes the write short (then failing), as a
// full disk does.
TEST_F(PosixFilesTest, FailedAppendLeavesTheFileAsItWas) {
  const std::string kNotes = "\x1a" + std::string(30, 'n');
  const struct {
    int64_t limit;
    std::string before;
    bool trim;
  } kCases[] = {
      {20, "0123456789", false},         // short write at the end
      {10, "0123456789", false},         // no room at all: EFBIG
      {20, "01234567\x1a", true},        // short write over the mark
      {50, "text\r\n" + kNotes, true},   // over the mark and the notes after it
      {5, "0123456789" + kNotes, true},  // the mark beyond the limit: EFBIG
  };
  for (const auto& c : kCases) {
    Put("QBR.LOG", c.before);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) < 0) _exit(2);
      int fd = -1;
      if (OpenFile(dir_, "QBR.LOG", OpenMode::kAppend, &fd) != kDosOk) _exit(3);
      _exit(AppendToFile(fd, std::string(60, 'L'), c.trim) == kDosDiskWrite ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Get("QBR.LOG"), c.before) << c.limit;
  }
}

// The exit status of `body` run in a child process.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lock the taker of the letters holds past one write is the appends'
// own: it waits for another's, and an append of another process waits for
// it, until it is let go.
TEST_F(PosixFilesTest, TheAppendsLockHeldPastOneWrite) {
  Put("QBRLTRS.TXT", "old");
  for (bool exclusive : {true, false}) {
    LockHolder other(dir_, "QBRLTRS.TXT", F_WRLCK);
    int fd = OpenOk("QBRLTRS.TXT", OpenMode::kReadWrite);
    errno = 0;
    EXPECT_EQ(LockWholeFile(fd, exclusive, {150, nullptr}), kDosAccessDenied) << exclusive;
    EXPECT_EQ(errno, EAGAIN);
    CloseFile(fd);
  }
  {
    // Readers share: a shared lock is had beside another's, a write lock not.
    LockHolder other(dir_, "QBRLTRS.TXT", F_RDLCK);
    int fd = OpenOk("QBRLTRS.TXT", OpenMode::kRead);
    EXPECT_EQ(LockWholeFile(fd, false, {150, nullptr}), kDosOk);
    EXPECT_EQ(UnlockWholeFile(fd), kDosOk);
    CloseFile(fd);
    fd = OpenOk("QBRLTRS.TXT", OpenMode::kReadWrite);
    EXPECT_EQ(LockWholeFile(fd, true, {150, nullptr}), kDosAccessDenied);
    CloseFile(fd);
  }
  auto append = [this] {
    int fd = -1;
    if (OpenFile(dir_, "QBRLTRS.TXT", OpenMode::kAppend, &fd) != kDosOk) return 2;
    return AppendToFile(fd, "new", true, {150, nullptr}) == kDosOk ? 0 : 1;
  };
  int fd = OpenOk("QBRLTRS.TXT", OpenMode::kReadWrite);
  ASSERT_EQ(LockWholeFile(fd, true), kDosOk);
  EXPECT_EQ(InChild(append), 1);
  EXPECT_EQ(Get("QBRLTRS.TXT"), "old");
  EXPECT_EQ(UnlockWholeFile(fd), kDosOk);
  EXPECT_EQ(InChild(append), 0);
  EXPECT_EQ(Get("QBRLTRS.TXT"), "oldnew");
  CloseFile(fd);
}

// A turn: one holder at a time, and never in the way of the fcntl lock the
// doors append under.
TEST_F(PosixFilesTest, ATurnApartFromTheAppendsLock) {
  Put("QBRLTRS.LCK", "");
  Put("QBRLTRS.TXT", "old");
  int fd = OpenOk("QBRLTRS.LCK", OpenMode::kAppend);
  ASSERT_EQ(TakeFileTurn(fd, LockWait()), kDosOk);
  auto second = [this] {
    int other = OpenOk("QBRLTRS.LCK", OpenMode::kAppend);
    errno = 0;
    int rc = TakeFileTurn(other, {150, nullptr});
    return rc == kDosAccessDenied && errno == EAGAIN ? 1 : rc == kDosOk ? 0 : 2;
  };
  EXPECT_EQ(InChild(second), 1);
  // Held on the letters file itself, a door's append is not held up.
  int letters = OpenOk("QBRLTRS.TXT", OpenMode::kReadWrite);
  ASSERT_EQ(TakeFileTurn(letters, LockWait()), kDosOk);
  EXPECT_EQ(InChild([this] {
              int other = OpenOk("QBRLTRS.TXT", OpenMode::kAppend);
              return AppendToFile(other, "new", true, {150, nullptr}) == kDosOk ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Get("QBRLTRS.TXT"), "oldnew");
  CloseFile(letters);
  CloseFile(fd);
  EXPECT_EQ(InChild(second), 0);
}

TEST_F(PosixFilesTest, WhetherANameIsStillTheFileOpen) {
  Put("QBRLTRS.TXT", "letters");
  int fd = OpenOk("QBRLTRS.TXT", OpenMode::kReadWrite);
  EXPECT_TRUE(EntryIsFile(dir_, "QBRLTRS.TXT", fd));
  EXPECT_TRUE(EntryIsFile(dir_, "qbrltrs.txt", fd));
  ASSERT_EQ(renameat(dir_, "QBRLTRS.TXT", dir_, "saved.txt"), 0);
  EXPECT_FALSE(EntryIsFile(dir_, "QBRLTRS.TXT", fd));
  Put("QBRLTRS.TXT", "new");
  EXPECT_FALSE(EntryIsFile(dir_, "QBRLTRS.TXT", fd));
  ASSERT_EQ(symlinkat("saved.txt", dir_, "link"), 0);
  EXPECT_FALSE(EntryIsFile(dir_, "link", fd));
  CloseFile(fd);
}

// Where a run that fails can cut its output back to: only a regular file
// that is added to, never one written over in its middle.
TEST_F(PosixFilesTest, WhereAnOutputFileIsAddedToFrom) {
  Put("letters.txt", "0123456789");
  const struct {
    int flags;
    off_t at;
    int64_t from;
  } kCases[] = {
      {O_WRONLY | O_APPEND, 0, 10},  // >>
      {O_WRONLY | O_TRUNC, 0, 0},    // >
      {O_RDWR, 10, 10},              // written on from its end
      {O_RDWR, 4, -1},               // 1<> written over in its middle
      {O_RDONLY, 10, -1},
  };
  for (const auto& c : kCases) {
    int fd = openat(dir_, "letters.txt", c.flags);
    ASSERT_GE(fd, 0);
    lseek(fd, c.at, SEEK_SET);
    EXPECT_EQ(AddedToFrom(fd), c.from) << c.flags << " " << c.at;
    close(fd);
    Put("letters.txt", "0123456789");
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(AddedToFrom(pipe_fds[1]), -1);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST_F(PosixFilesTest, SizeTruncateAndRewind) {
  Put("QBRLTRS.TXT", "0123456789");
  int fd = OpenOk("QBRLTRS.TXT", OpenMode::kReadWrite);
  int64_t size = -1;
  EXPECT_EQ(FileSizeOf(fd, &size), kDosOk);
  EXPECT_EQ(size, 10);
  std::string chunk;
  EXPECT_EQ(ReadFileChunk(fd, 4, &chunk), kDosOk);
  EXPECT_EQ(RewindFile(fd), kDosOk);
  EXPECT_EQ(ReadFileChunk(fd, 4, &chunk), kDosOk);
  EXPECT_EQ(chunk, "0123");
  EXPECT_EQ(TruncateFile(fd, 3), kDosOk);
  EXPECT_EQ(FileSizeOf(fd, &size), kDosOk);
  EXPECT_EQ(size, 3);
  CloseFile(fd);
  EXPECT_EQ(Get("QBRLTRS.TXT"), "012");
  // A file open for reading only is not cut, and errno says why.
  fd = OpenOk("QBRLTRS.TXT", OpenMode::kRead);
  errno = 0;
  EXPECT_NE(TruncateFile(fd, 0), kDosOk);
  EXPECT_NE(errno, 0);
  CloseFile(fd);
  EXPECT_EQ(Get("QBRLTRS.TXT"), "012");
}

// Standard output as the sysop's commands write it: all of it, or the
// error of the write that failed, in errno too.
TEST(WriteAllToTest, AllOrTheError) {
  EXPECT_EQ(InChild([] {
              // A pipe whose reader is gone, SIGPIPE ignored as the commands
              // ignore it.
              signal(SIGPIPE, SIG_IGN);
              int ends[2];
              if (pipe(ends) < 0) return 2;
              close(ends[0]);
              errno = 0;
              return WriteAllTo(ends[1], "letters") == kDosDiskWrite && errno == EPIPE ? 0 : 1;
            }),
            0);
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_EQ(WriteAllTo(full, "letters"), kDosDiskWrite);
  EXPECT_EQ(errno, ENOSPC);
  close(full);
  // A non-blocking pipe fuller than its buffer is waited on, not given up.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const std::string bytes(1 << 20, 'x');
  pid_t reader = fork();
  if (reader == 0) {
    close(ends[1]);
    usleep(100 * 1000);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    _exit(got == bytes ? 0 : 1);
  }
  close(ends[0]);
  EXPECT_EQ(WriteAllTo(ends[1], bytes), kDosOk);
  EXPECT_EQ(SyncWritten(ends[1]), kDosOk);  // a pipe has nothing to sync
  close(ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The names in the scratch directory.
std::set<std::string> Names(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.insert(e->d_name);
  closedir(dir);
  return names;
}

mode_t ModeOf(int dir, const char* name) {
  struct stat st;
  EXPECT_EQ(fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW), 0) << name;
  return st.st_mode & 07777;
}

TEST_F(PosixFilesTest, FilesTheDoorCreatesAreItsUsersAlone) {
  mode_t old_mask = umask(022);
  int fd = OpenOk("QBR.LOG", OpenMode::kAppend);
  close(fd);
  EXPECT_EQ(ModeOf(dir_, "QBR.LOG"), 0600u);
  EXPECT_EQ(CreateFileOnce(dir_, "QBR.KEY", "secret"), kDosOk);
  EXPECT_EQ(ModeOf(dir_, "QBR.KEY"), 0600u);
  // A file that is there keeps its mode.
  Put("QBRLTRS.TXT", "earlier");
  fchmodat(dir_, "QBRLTRS.TXT", 0640, 0);
  fd = OpenOk("QBRLTRS.TXT", OpenMode::kAppend);
  EXPECT_EQ(AppendToFile(fd, "more", false), kDosOk);
  close(fd);
  EXPECT_EQ(ModeOf(dir_, "QBRLTRS.TXT"), 0640u);
  umask(old_mask);
}

TEST_F(PosixFilesTest, CreateFileOnceMakesTheFileWholeOrLeavesWhatIsThere) {
  EXPECT_EQ(CreateFileOnce(dir_, "QBR.KEY", std::string("k\0y", 3)), kDosOk);
  EXPECT_EQ(Get("QBR.KEY"), std::string("k\0y", 3));
  EXPECT_EQ(CreateFileOnce(dir_, "QBR.KEY", "other"), kDosFileExists);
  EXPECT_EQ(Get("QBR.KEY"), std::string("k\0y", 3));
  // Any entry of the name counts, in any case, and is never replaced.
  const struct {
    const char* what;
    void (*make)(int dir);
  } kCases[] = {
      {"small letters", [](int dir) { close(openat(dir, "qbr.key", O_CREAT | O_WRONLY, 0600)); }},
      {"a directory", [](int dir) { mkdirat(dir, "QBR.KEY", 0700); }},
      {"a dangling link", [](int dir) { symlinkat("nowhere", dir, "QBR.KEY"); }},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(std::system(("rm -rf '" + path_ + "'/*").c_str()), 0);
    c.make(dir_);
    std::set<std::string> before = Names(path_);
    EXPECT_EQ(CreateFileOnce(dir_, "QBR.KEY", "new"), kDosFileExists) << c.what;
    EXPECT_EQ(Names(path_), before) << c.what;  // no temporary file left either
  }
  ASSERT_EQ(std::system(("rm -rf '" + path_ + "'/*").c_str()), 0);
  EXPECT_EQ(CreateFileOnce(dir_, "QBR.KEY", "k"), kDosOk);
  EXPECT_EQ(Names(path_), std::set<std::string>{"QBR.KEY"});
}

TEST_F(PosixFilesTest, CreateFileOnceRemovesWhatKilledMakersLeft) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string of_the_dead = "QBR.KEY." + std::to_string(dead) + ".tmp";
  const std::string of_ours = "QBR.KEY." + std::to_string(getpid()) + ".tmp";
  // A maker still at work (this test's parent stands in for one) keeps his.
  const std::string of_the_living = "QBR.KEY." + std::to_string(getppid()) + ".tmp";
  for (const std::string& name : {of_the_dead, of_ours, of_the_living,
                                  std::string("QBR.KEY.x1.tmp"), std::string("QBR.LOG.1.tmp")})
    Put(name, "32 secret bytes");
  EXPECT_EQ(CreateFileOnce(dir_, "QBR.KEY", "k"), kDosOk);
  EXPECT_EQ(Names(path_),
            (std::set<std::string>{"QBR.KEY", of_the_living, "QBR.KEY.x1.tmp", "QBR.LOG.1.tmp"}));
}

// "F" in the directory, a regular file of `mode`.
void MakeFile(int dir, mode_t mode) {
  int fd = openat(dir, "F", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "the file", 8), 8);
  fchmod(fd, mode);
  close(fd);
}

TEST_F(PosixFilesTest, GuardedOpensOfTheDoorsOwnFiles) {
  Put("target", "someone's start-up file");
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    void (*make)(int dir);
    FileGuard guard;
    int rc;
    std::string fault;
  } kCases[] = {
      {"the door's own file", [](int dir) { MakeFile(dir, 0600); }, FileGuard::kSecret, kDosOk, ""},
      {"a symbolic link to one", [](int dir) { symlinkat("target", dir, "F"); }, FileGuard::kNoLink,
       kDosAccessDenied, "is a symbolic link"},
      {"a FIFO", [](int dir) { mkfifoat(dir, "F", 0600); }, FileGuard::kNoLink, kDosAccessDenied,
       "is not a regular file"},
      {"readable by others, as a log may be", [](int dir) { MakeFile(dir, 0644); },
       FileGuard::kOwnWrite, kDosOk, ""},
      {"writable by the group", [](int dir) { MakeFile(dir, 0620); }, FileGuard::kOwnWrite,
       kDosAccessDenied, "can be written by group or others (mode 0620)"},
      {"a key readable by others", [](int dir) { MakeFile(dir, 0644); }, FileGuard::kSecret,
       kDosAccessDenied, "is open to group or others (mode 0644)"},
      // Only root can give a file away.
      {"another user's",
       [](int dir) {
         MakeFile(dir, 0600);
         if (geteuid() == 0) fchownat(dir, "F", 4321, 4321, 0);
       },
       FileGuard::kOwnWrite, root ? kDosAccessDenied : kDosOk,
       root ? "belongs to user 4321, not to the door's user 0" : ""},
  };
  for (const auto& c : kCases) {
    unlinkat(dir_, "F", 0);
    c.make(dir_);
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kAppend}) {
      int fd = -1;
      std::string fault;
      EXPECT_EQ(OpenGuardedFile(dir_, "F", mode, &c.guard, &fd, &fault), c.rc) << c.what;
      EXPECT_EQ(fault, c.fault) << c.what;
      if (fd < 0) continue;
      if (mode == OpenMode::kAppend) {
        EXPECT_EQ(AppendToFile(fd, "!", false), kDosOk);
      }
      close(fd);
    }
  }
  // Nothing went through the link.
  EXPECT_EQ(Get("target"), "someone's start-up file");
  // Without a guard a link to a regular file still opens, for the files the
  // door only reads.
  unlinkat(dir_, "F", 0);
  symlinkat("target", dir_, "F");
  EXPECT_EQ(OpenRc("F", OpenMode::kRead), kDosOk);
  // A file the door makes meets every guard.
  int fd = -1;
  std::string fault;
  FileGuard secret = FileGuard::kSecret;
  EXPECT_EQ(OpenGuardedFile(dir_, "NEW", OpenMode::kAppend, &secret, &fd, &fault), kDosOk);
  close(fd);
}

TEST_F(PosixFilesTest, CreateFileOnceOfManyProcessesAtOnceHasOneWinner) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  constexpr int kMakers = 8;
  pid_t pids[kMakers];
  for (int i = 0; i < kMakers; ++i) {
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(3);  // all start together
      int rc = CreateFileOnce(dir_, "QBR.KEY", std::string(4096, static_cast<char>('a' + i)));
      _exit(rc == kDosOk ? 0 : rc == kDosFileExists ? 1 : 2);
    }
  }
  close(go[0]);
  close(go[1]);
  int winners = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
    if (WEXITSTATUS(status) == 0) ++winners;
  }
  EXPECT_EQ(winners, 1);
  std::string key = Get("QBR.KEY");
  ASSERT_EQ(key.size(), 4096u);
  EXPECT_EQ(key, std::string(4096, key[0]));  // one maker's bytes, whole
  EXPECT_EQ(Names(path_), std::set<std::string>{"QBR.KEY"});
}

}  // namespace
}  // namespace qbr
