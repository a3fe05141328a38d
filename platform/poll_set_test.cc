/*
 * Checks PollSet and ReadyNow on real pipes, and the time-out of an empty set against the
 * monotonic clock.
 */
#include "platform/poll_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace qbr {
namespace {

TEST(PollSet, SlotsReportTheirOwnEvents) {
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  PollSet set;
  int first = set.Add(a[0], POLLIN);
  EXPECT_EQ(set.Add(-1, POLLIN), -1);  // nothing to watch: no slot
  int second = set.Add(b[0], POLLIN);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(set.Wait(0), 0);
  ASSERT_EQ(write(b[1], "x", 1), 1);
  EXPECT_EQ(set.Wait(5000), 1);
  EXPECT_EQ(set.Events(first), 0);
  EXPECT_TRUE(set.Events(second) & POLLIN);
  EXPECT_EQ(set.Events(-1), 0);
  // The byte is never read, so the pipe stays ready for this look and the next.
  EXPECT_TRUE(set.Ready());
  EXPECT_TRUE(ReadyNow(b[0], POLLIN));
  EXPECT_FALSE(ReadyNow(a[0], POLLIN));
  // A closed writer is a hang-up, which counts as ready.
  close(a[1]);
  EXPECT_TRUE(ReadyNow(a[0], POLLIN));
  for (int fd : {a[0], b[0], b[1]}) close(fd);
}

TEST(PollSet, EmptySetSleeps) {
  int64_t start = MonotonicMs();
  EXPECT_EQ(PollSet().Wait(30), 0);
  // Both clock readings drop part milliseconds, so a 30 ms sleep can measure as 29; 25 leaves
  // room.
  EXPECT_GE(MonotonicMs() - start, 25);
}

}  // namespace
}  // namespace qbr
