#include "common/state.h"

namespace qbr {

CallState ThisCall;

NodeFiles& Node = ThisCall.Node;
DropInfo& Drop = ThisCall.Drop;
CallerInput& CallerBytes = ThisCall.CallerBytes;
DoorConfig& Config = ThisCall.Config;
ExitInfoRecord& ExitInfo = ThisCall.ExitInfo;
CallClocks& Clocks = ThisCall.Clocks;
bool& ReturnRequested = ThisCall.ReturnRequested;
bool& AddressEntered = ThisCall.AddressEntered;
int& InvalidCodes = ThisCall.InvalidCodes;

void ResetDoorState() {
  ThisCall = CallState();
}

}  // namespace qbr
