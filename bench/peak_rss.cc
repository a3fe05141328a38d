// Runs one program with this launcher's standard descriptors (and any others
// it was given) and reports the program's peak resident memory from wait4.
// A launcher is needed because a child's ru_maxrss also counts the memory of
// the process it was forked from; this one stays small, unlike a Python
// parent.
//
//     peak_rss REPORT-FILE PROGRAM [ARG...]
//
// REPORT-FILE gets "pid N" as soon as the program runs, then "maxrss_kib N",
// "launcher_rss_kib N" (this launcher's own peak when it forked: a figure near
// it may be the launcher's, not the program's) and "status N" once it has
// ended.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// VmHWM of this process, in KiB, from /proc: getrusage would report the
// memory of the process that started the launcher, as explained above.
long OwnPeakKib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss REPORT-FILE PROGRAM [ARG...]\n");
    return 2;
  }
  int report = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (report < 0) {
    std::perror(argv[1]);
    return 2;
  }
  long own = OwnPeakKib();
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  dprintf(report, "pid %d\n", static_cast<int>(child));
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 2;
    }
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  dprintf(report, "maxrss_kib %ld\nlauncher_rss_kib %ld\nstatus %d\n", usage.ru_maxrss, own, code);
  close(report);
  return 0;
}
