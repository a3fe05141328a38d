#include "door/config.h"

#include "codec/dos_text.h"
#include "common/state.h"
#include "platform/platform.h"
#include "platform/text_file.h"

namespace qbr {

namespace {
// A number, then the rest of the line on which it ended.
int16_t ReadNumberLine(DosTextReader& file) {
  int16_t value = 0;
  CheckIo(file.ReadNumber(&value));
  file.SkipLine();
  return value;
}
}  // namespace

void ReadConfig() {
  if (!Sys().FileExists("QBR.CFG")) {
    Sys().LocalWrite(
        "\x07\x07\x07"
        "\x1b[0;1;31;5m"
        "QBR.CFG not found!\r\n");
    Sys().SleepMs(3000);
    EndProgram(2);
  }
  TextFile config;
  CheckIo(config.Open("QBR.CFG"));
  DosTextReader& file = config.Text();
  Config.UnvalidatedLevel = ReadNumberLine(file);
  Config.ValidatedLevel = ReadNumberLine(file);
  Config.CodeShift = ReadNumberLine(file);
  Config.InactivityLimit = ReadNumberLine(file);
  std::string flag = file.ReadText(2);
  for (char& c : flag) c = UpCase(c);
  Config.FlagToReset = flag;
  for (Text255& line : Config.ReturnAddress) line = " ";
  for (Text255& line : Config.ReturnAddress)
    if (!file.AtEof()) line = file.ReadText(255);
  config.Close();
}

}  // namespace qbr
