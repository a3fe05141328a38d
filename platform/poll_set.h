// The one way the platform waits: the descriptors a wait looks at, added one
// by one, then a single poll over them all.
#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace qbr {

// Milliseconds on the monotonic clock, for waits and time-outs.
int64_t MonotonicMs();

class PollSet {
 public:
  // The most descriptors one wait looks at.
  static constexpr size_t kCapacity = 8;

  // Adds a descriptor to be watched for `events` and gives its slot. A
  // descriptor below 0 (nothing to watch) gets no slot: -1, whose events are
  // always none.
  int Add(int fd, short events);
  // Blocks in poll until a descriptor is ready or `timeout_ms` pass (below 0:
  // without end; no descriptor at all: a plain sleep). The count of ready
  // descriptors, 0 on time-out, -1 with errno on an error (EINTR included).
  int Wait(int timeout_ms);
  // Looks without waiting (a zero time-out); true when some descriptor is
  // ready. An interrupted look is tried again.
  bool Ready();
  // What the last Wait or Ready reported for a slot.
  short Events(int slot) const;

 private:
  std::array<pollfd, kCapacity> fds_{};
  size_t count_ = 0;
};

// Whether `fd` may be read or written (`events`) now, a hang-up or an error
// counting as ready; the look does not wait.
bool ReadyNow(int fd, short events);

}  // namespace qbr
