// Loaded into the door with LD_PRELOAD by the whole-program tests: moves its
// wall clock by a number of seconds that the test writes, as 8 bytes, into
// the file QBR_CLOCK_FILE names, so a test can jump the time while the door
// waits. The monotonic clock is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {
const volatile int64_t* Offset() {
  static const volatile int64_t* offset = [] {
    const char* path = getenv("QBR_CLOCK_FILE");
    int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return static_cast<const volatile int64_t*>(nullptr);
    void* map = mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<const volatile int64_t*>(map);
  }();
  return offset;
}

int64_t Seconds() {
  const volatile int64_t* offset = Offset();
  return offset != nullptr ? *offset : 0;
}
}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
  using Real = int (*)(clockid_t, struct timespec*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  int rc = real(clock, ts);
  if (rc == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
    ts->tv_sec += Seconds();
  return rc;
}

extern "C" time_t time(time_t* out) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out != nullptr) *out = ts.tv_sec;
  return ts.tv_sec;
}
