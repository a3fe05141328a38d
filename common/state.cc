#include "common/state.h"

namespace qbr {

DropInfo Drop;
DoorConfig Config;
ExitInfoRecord ExitInfo;
CallClocks Clocks;
bool ReturnRequested = false;
bool AddressEntered = false;

void ResetDoorState() {
  Drop = DropInfo();
  Config = DoorConfig();
  ExitInfo = ExitInfoRecord();
  Clocks = CallClocks();
  ReturnRequested = false;
  AddressEntered = false;
}

}  // namespace qbr
