#include "common/state.h"

namespace qbr {

NodeFiles Node;
DropInfo Drop;
DoorConfig Config;
ExitInfoRecord ExitInfo;
CallClocks Clocks;
bool ReturnRequested = false;
bool AddressEntered = false;

void ResetDoorState() {
  Node = NodeFiles();
  Drop = DropInfo();
  Config = DoorConfig();
  ExitInfo = ExitInfoRecord();
  Clocks = CallClocks();
  ReturnRequested = false;
  AddressEntered = false;
}

}  // namespace qbr
