// The files the BBS leaves for the door, read in the order the door reads
// them: the drop file, DORINFO1.DEF or DOOR32.SYS (its port line or comm
// type opens a link, with or without QBR_LINK set), EXITINFO.BBS and the
// LIMITS.CTL line for the record's security level. A reader may end the door
// with one of its exit codes; it must never crash or hang.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/state.h"
#include "door/drop_file.h"
#include "fuzz/check.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"
#include "validation/exit_info.h"
#include "validation/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  qbr::TestPlatform platform;
  if (input.ConsumeBool()) {
    qbr::ThisCall.Node.DropFileName = "DOOR32.SYS";
    qbr::ThisCall.Node.Door32 = true;
  }
  if (input.ConsumeBool()) platform.environment = {"QBR_LINK=stdio"};
  platform.PutFile(qbr::ThisCall.Node.DropFileName, input.ConsumeRandomLengthString(2048));
  if (input.ConsumeBool()) platform.PutFile("EXITINFO.BBS", input.ConsumeRandomLengthString(1024));
  platform.PutFile(qbr::kLimitsName, input.ConsumeRemainingBytesAsString());
  try {
    qbr::ReadDropFile(qbr::ThisCall);
    if (qbr::ReadExitInfo(qbr::ThisCall.Node, qbr::ThisCall.ExitInfo)) {
      for (int set = 1; set <= 4; ++set) {
        qbr::FlagText text = qbr::FlagsToText(qbr::UserFlags(qbr::ThisCall.ExitInfo, set));
        FUZZ_CHECK(qbr::TextToFlags(std::string_view(text)) ==
                   qbr::UserFlags(qbr::ThisCall.ExitInfo, set));
      }
      int16_t allowance = 0;
      qbr::FindLevelAllowance(qbr::SecurityLevel(qbr::ThisCall.ExitInfo), &allowance);
    }
  } catch (const qbr::FakeExit& e) {
    // Missing file, bad port line or comm type, failed read, bad number.
    FUZZ_CHECK(e.code == 1 || e.code == 3 || e.code == 100 || e.code == 106);
  }
  return 0;
}
