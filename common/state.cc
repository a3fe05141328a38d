#include "common/state.h"

namespace qbr {

NodeFiles Node;
DropInfo Drop;
CallerInput CallerBytes;
DoorConfig Config;
ExitInfoRecord ExitInfo;
CallClocks Clocks;
bool ReturnRequested = false;
bool AddressEntered = false;
int InvalidCodes = 0;

void ResetDoorState() {
  Node = NodeFiles();
  Drop = DropInfo();
  CallerBytes = CallerInput();
  Config = DoorConfig();
  ExitInfo = ExitInfoRecord();
  Clocks = CallClocks();
  ReturnRequested = false;
  AddressEntered = false;
  InvalidCodes = 0;
}

}  // namespace qbr
