/*
 * Defines the run's one CallState and binds the short names to its records.
 */
#include "common/state.h"

namespace qbr {

CallState ThisCall;

DropInfo& Drop = ThisCall.Drop;
CallerInput& CallerBytes = ThisCall.CallerBytes;
DoorConfig& Config = ThisCall.Config;
CallClocks& Clocks = ThisCall.Clocks;
bool& ReturnRequested = ThisCall.ReturnRequested;

void ResetDoorState() {
  // Assigned in place, so the references above stay valid.
  ThisCall = CallState();
}

}  // namespace qbr
