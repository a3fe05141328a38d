// qbr: a BBS door for validating callers by postal mail.
#include "door/door.h"
#include "platform/linux_platform.h"

int main() {
  // Arguments are ignored: the door works on the files of the current directory.
  qbr::SetPlatform(&qbr::LinuxPlatform());
  qbr::RunDoor();
}
