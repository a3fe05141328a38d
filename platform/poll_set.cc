/*
 * Wraps poll over a fixed array: Add fills it, Wait or Ready polls it, and Events reads back what
 * the latest poll left in a slot.
 */
#include "platform/poll_set.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace qbr {

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int PollSet::Add(int fd, short events) {
  if (fd < 0) return -1;
  // More descriptors than a wait was ever given is a fault of the door.
  if (count_ == kCapacity) std::abort();
  fds_[count_] = {fd, events, 0};
  return static_cast<int>(count_++);
}

int PollSet::Wait(int timeout_ms) {
  // A failed poll may leave revents untouched, so stale events would otherwise show.
  for (size_t i = 0; i < count_; ++i) fds_[i].revents = 0;
  return poll(fds_.data(), static_cast<nfds_t>(count_), timeout_ms);
}

bool PollSet::Ready() {
  int rc;
  do {
    rc = Wait(0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

short PollSet::Events(int slot) const {
  if (slot < 0 || static_cast<size_t>(slot) >= count_) return 0;
  return fds_[static_cast<size_t>(slot)].revents;
}

bool ReadyNow(int fd, short events) {
  PollSet set;
  int slot = set.Add(fd, events);
  // With a negative fd the set is empty, so Ready gives false at once.
  return set.Ready() && (set.Events(slot) & (events | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace qbr
