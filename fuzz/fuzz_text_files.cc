// Feeds arbitrary bytes to the readers of the door's text files: the first
// byte picks the file, the rest is its content. A reader may end the door
// with one of its exit codes; it must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/dos_text.h"
#include "door/config.h"
#include "door/drop_file.h"
#include "fuzz/check.h"
#include "platform/fake_platform.h"
#include "platform/testing/test_platform.h"
#include "validation/logged_codes.h"
#include "validation/raise_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
  qbr::TestPlatform platform;
  try {
    switch (data[0] % 4) {
      case 0:
        platform.PutFile("DORINFO1.DEF", content);
        qbr::ReadDropFile(qbr::ThisCall);
        break;
      case 1:
        platform.PutFile("QBR.CFG", content);
        qbr::ReadConfig(qbr::ThisCall.Config);
        break;
      case 2:
        // The searches of the log for an old code's block and for an
        // account's earlier raise: whatever the log holds, they answer and
        // never end the door.
        platform.PutFile("QBR.LOG", content);
        qbr::FindUnspentLetter({{"John Smith", "WNAKP[LZG"}});
        qbr::LogHoldsRaise("John Smith (#3 js)", "3");
        break;
      default: {
        qbr::DosTextReader reader(content);
        int16_t value = 0;
        while (!reader.AtEof() && reader.ReadNumber(&value) == qbr::kDosOk) reader.SkipLine();
        break;
      }
    }
  } catch (const qbr::FakeExit& e) {
    FUZZ_CHECK(data[0] % 4 != 2);
    FUZZ_CHECK(e.code == 1 || e.code == 2 || e.code == 3 || e.code == 106);
  }
  return 0;
}
