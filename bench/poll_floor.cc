// The least a waiting program can cost: it blocks in poll on nothing for a
// minute at a time (or the milliseconds its argument gives), forever, as the
// door does at its idlest. The bench runs many of these beside the doors to
// show what the host charges for waiting so; it ends them with a signal.
#include <poll.h>

#include <cstdlib>

int main(int argc, char** argv) {
  int ms = argc > 1 ? std::atoi(argv[1]) : 60000;
  for (;;) poll(nullptr, 0, ms);
}
