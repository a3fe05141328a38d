// Loaded into the door with LD_PRELOAD by the whole-program tests: moves its
// wall clock by a number of seconds that the test writes, as 8 bytes, into
// the file QBR_CLOCK_FILE names, so a test can jump the time while the door
// waits. The monotonic clock is left alone.
//
// The door sleeps to the minute it waits for on a realtime timerfd, which
// the kernel would run on the unmoved clock. So a realtime timerfd is made
// on the monotonic clock here, its deadline taken from the moved clock; and
// a poll that waits on one looks at the offset every few milliseconds, and
// when the test has moved the clock makes the timer fire at once, as a
// clock that is set cancels a timer armed with TFD_TIMER_CANCEL_ON_SET.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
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

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The realtime timers made here: their descriptor, and the offset they were
// armed under (-1: not armed).
constexpr int kTimers = 8;
struct Timer {
  int fd = -1;
  bool armed = false;
  int64_t offset = 0;
};
Timer timers[kTimers];

Timer* TimerOf(int fd) {
  for (Timer& t : timers)
    if (t.fd == fd && fd >= 0) return &t;
  return nullptr;
}

// How often a poll that waits on such a timer looks at the offset.
constexpr int kSliceMs = 10;

int64_t NowMs() {
  timespec ts;
  Real<int (*)(clockid_t, timespec*)>("clock_gettime")(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Makes the timer fire now.
void FireNow(Timer& t) {
  itimerspec soon{};
  soon.it_value.tv_nsec = 1;
  Real<int (*)(int, int, const itimerspec*, itimerspec*)>("timerfd_settime")(t.fd, 0, &soon,
                                                                             nullptr);
  t.armed = false;
}
}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
  static auto real = Real<int (*)(clockid_t, timespec*)>("clock_gettime");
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

extern "C" int timerfd_create(int clock, int flags) {
  static auto real = Real<int (*)(int, int)>("timerfd_create");
  if (clock != CLOCK_REALTIME || Offset() == nullptr) return real(clock, flags);
  int fd = real(CLOCK_MONOTONIC, flags);
  for (Timer& t : timers) {
    if (t.fd < 0 && fd >= 0) {
      t = Timer{fd, false, 0};
      break;
    }
  }
  return fd;
}

extern "C" int timerfd_settime(int fd, int flags, const itimerspec* value, itimerspec* old) {
  static auto real = Real<int (*)(int, int, const itimerspec*, itimerspec*)>("timerfd_settime");
  Timer* t = TimerOf(fd);
  if (t == nullptr || (flags & TFD_TIMER_ABSTIME) == 0) return real(fd, flags, value, old);
  // The deadline on the moved clock, as a time from now on the monotonic one.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t left_ns = (static_cast<int64_t>(value->it_value.tv_sec) - now.tv_sec) * 1000000000 +
                    (value->it_value.tv_nsec - now.tv_nsec);
  if (left_ns < 1) left_ns = 1;
  itimerspec relative{};
  relative.it_value.tv_sec = static_cast<time_t>(left_ns / 1000000000);
  relative.it_value.tv_nsec = static_cast<long>(left_ns % 1000000000);
  t->armed = true;
  t->offset = Seconds();
  return real(fd, 0, &relative, old);
}

extern "C" int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  if (Timer* t = TimerOf(fd)) *t = Timer();
  return real(fd);
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static auto real = Real<int (*)(struct pollfd*, nfds_t, int)>("poll");
  bool timed = false;
  for (nfds_t i = 0; i < count; ++i) timed = timed || TimerOf(fds[i].fd) != nullptr;
  if (!timed || timeout == 0) return real(fds, count, timeout);
  int64_t until = timeout < 0 ? -1 : NowMs() + timeout;
  for (;;) {
    for (nfds_t i = 0; i < count; ++i) {
      Timer* t = TimerOf(fds[i].fd);
      if (t != nullptr && t->armed && t->offset != Seconds()) FireNow(*t);
    }
    int slice = kSliceMs;
    if (until >= 0) {
      int64_t left = until - NowMs();
      if (left <= 0) return 0;
      if (left < slice) slice = static_cast<int>(left);
    }
    int rc = real(fds, count, slice);
    if (rc != 0) return rc;
  }
}
