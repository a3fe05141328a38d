#include "terminal/line_input.h"

#include "common/state.h"
#include "platform/platform.h"
#include "terminal/clock.h"
#include "terminal/link.h"
#include "terminal/output.h"

namespace qbr {

namespace {
// The tests at the top of each pass, in their order: carrier, time, idle.
bool InputMayGoOn() {
  return CarrierPresent(Drop.PortNumber) && ElapsedMinutes() <= Drop.MinutesAllowed &&
         IdleMinutes() <= Config.InactivityLimit;
}

// The minute starts until the first limit ends the input: the time limit
// once ElapsedMinutes passes MinutesAllowed, inactivity once IdleMinutes
// passes InactivityLimit.
int MinutesUntilLimit() {
  int by_time = MinutesUntilElapsed(Drop.MinutesAllowed + 1);
  int by_idle = MinutesUntilIdle(Config.InactivityLimit + 1);
  return by_idle == kNoMinute || by_time < by_idle ? by_time : by_idle;
}

Text255 ReadInput(bool end_line, bool* entered) {
  Text255 text;
  bool done = false;
  bool limited = false;
  bool timed_out = false;
  MarkActivity();
  do {
    if (InputMayGoOn()) {
      text = LocalKeyStep(true, text, done);
      text = RemoteKeyStep(true, text, done);
    } else {
      done = limited = true;
      // With the carrier there, the call's time or the prompt's ran out.
      timed_out = CarrierPresent(Drop.PortNumber);
    }
    // Nothing to take: sleep until a key, a byte, a signal, the minute in
    // which the time limit or the inactivity count would end the input, or
    // the moment a caller's escape sequence is overdue; not when the next
    // pass will end it anyway (a hot key of this pass has hung up or taken
    // the time).
    if (!done && !ReturnRequested && !InputPending() && InputMayGoOn())
      Sys().WaitForInput(MinutesUntilLimit(), CallerKeyWaitMs());
  } while (!done && !ReturnRequested);
  if (end_line) RemoteWriteLine("");  // an empty text polls nothing
  if (IdleMinutes() > Config.InactivityLimit) {
    RemoteWrite("\x07");
    RemoteWriteLine("User inactivity time out!");
  }
  bool was_entered = done && !limited;
  if (!was_entered) ForgetUnfinishedCallerKey();
  if (entered != nullptr) *entered = was_entered;
  // A line that time ran out on was never entered: nothing of it is shown,
  // stored or mailed.
  if (timed_out) return Text255();
  return text;
}
}  // namespace

Text255 ReadLine(bool* entered) {
  return ReadInput(true, entered);
}
Text255 ReadAnswer() {
  return ReadInput(false, nullptr);
}

}  // namespace qbr
