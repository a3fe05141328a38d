// The least a waiting program can cost: it blocks in poll on nothing for a
// second at a time, forever, as the door does at its idlest. The bench runs
// many of these beside the doors to show what the host charges for one
// wake-up a second; it ends them with a signal.
#include <poll.h>

int main() {
  for (;;) poll(nullptr, 0, 1000);
}
