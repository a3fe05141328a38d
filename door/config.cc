/*
 * Reads QBR.CFG strictly in order: four numbers, the flag, then the return address. LoadConfig
 * hands errors back as codes and shows nothing. ReadConfig turns those codes into the door's exit.
 */
#include "door/config.h"

#include "codec/dos_text.h"
#include "platform/platform.h"
#include "platform/text_file.h"

namespace qbr {

namespace {
// A number, then the rest of the line on which it ended.
int ReadNumberLine(DosTextReader& file, int16_t* value) {
  int rc = file.ReadNumber(value);
  if (rc == kDosOk) file.SkipLine();
  return rc;
}
}  // namespace

int LoadConfig(DoorConfig* config, int* bad_number) {
  if (!Sys().FileExists(kConfigName)) return kDosFileNotFound;
  TextFile cfg;
  int rc = cfg.Open(kConfigName);
  if (rc != kDosOk) return rc;
  DosTextReader& file = cfg.Text();
  int16_t* const numbers[] = {&config->UnvalidatedLevel, &config->ValidatedLevel,
                              &config->CodeShift, &config->InactivityLimit};
  // An error here returns with the earlier numbers already stored, so the config is then only
  // partly filled.
  for (int i = 0; i < 4; ++i) {
    rc = ReadNumberLine(file, numbers[i]);
    if (rc != kDosOk) {
      if (bad_number != nullptr) *bad_number = i + 1;
      return rc;
    }
  }
  std::string flag = file.ReadText(2);
  for (char& c : flag) c = UpCase(c);
  config->FlagToReset = flag;
  // Blanks go in first: an address line the file lacks stays " ", while one present but empty
  // becomes "".
  for (Text255& line : config->ReturnAddress) line = " ";
  for (Text255& line : config->ReturnAddress)
    if (!file.AtEof()) line = file.ReadText(255);
  cfg.Close();
  return kDosOk;
}

void ReadConfig(DoorConfig& config) {
  int rc = LoadConfig(&config, nullptr);
  if (rc == kDosFileNotFound) {
    Sys().LocalWrite(
        "\x07\x07\x07"
        "\x1b[0;1;31;5m"
        "QBR.CFG not found!\r\n");
    Sys().SleepMs(3000);
    EndProgram(2);
  }
  CheckIo(rc);
}

}  // namespace qbr
