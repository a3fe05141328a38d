// The files the BBS leaves for the door, read in the order the door reads
// them: DORINFO1.DEF (its port line opens a link), EXITINFO.BBS and the
// LIMITS.CTL line for the record's security level. A reader may end the door
// with one of its exit codes; it must never crash or hang.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/state.h"
#include "common/testing/test_platform.h"
#include "door/drop_file.h"
#include "fuzz/check.h"
#include "platform/fake_platform.h"
#include "validation/exit_info.h"
#include "validation/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  qbr::TestPlatform platform;
  platform.PutFile("DORINFO1.DEF", input.ConsumeRandomLengthString(2048));
  if (input.ConsumeBool()) platform.PutFile("EXITINFO.BBS", input.ConsumeRandomLengthString(1024));
  platform.PutFile(qbr::kLimitsName, input.ConsumeRemainingBytesAsString());
  try {
    qbr::ReadDropFile();
    if (qbr::ReadExitInfo(qbr::Node, qbr::ExitInfo)) {
      for (int set = 1; set <= 4; ++set) {
        qbr::FlagText text = qbr::FlagsToText(qbr::UserFlags(qbr::ExitInfo, set));
        FUZZ_CHECK(qbr::TextToFlags(std::string_view(text)) == qbr::UserFlags(qbr::ExitInfo, set));
      }
      int16_t allowance = 0;
      qbr::FindLevelAllowance(qbr::SecurityLevel(qbr::ExitInfo), &allowance);
    }
  } catch (const qbr::FakeExit& e) {
    // Missing file, bad port line, failed read, bad number.
    FUZZ_CHECK(e.code == 1 || e.code == 3 || e.code == 100 || e.code == 106);
  }
  return 0;
}
