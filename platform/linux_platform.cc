// Placeholder until the Linux platform lands: just enough to link.
#include "platform/linux_platform.h"

#include <unistd.h>

#include <cstdlib>

namespace qbr {

namespace {
class Placeholder : public Platform {
 public:
  void PrepareConsole() override {}
  [[noreturn]] void Exit(int code) override { std::_Exit(code); }
  bool HangupSignalled() override { return false; }
  ClockReading Now() override { return {}; }
  void SleepMs(int) override {}
  void WaitForInput(int) override {}
  bool LocalKeyWaiting() override { return false; }
  uint8_t LocalReadKey() override { return 0; }
  void LocalWrite(const std::string& bytes) override {
    ssize_t n = write(1, bytes.data(), bytes.size());
    (void)n;
  }
  bool LinkOpen(int) override { return false; }
  void LinkSetLine(int, uint8_t) override {}
  void LinkSetDtr(int, bool) override {}
  bool LinkCarrier(int) override { return false; }
  bool LinkCharReady(int) override { return false; }
  uint8_t LinkReceive(int) override { return 0; }
  void LinkSend(int, uint8_t) override {}
  bool FileExists(const std::string&) override { return false; }
  int Open(const std::string&, OpenMode, int*) override { return kDosFileNotFound; }
  int ReadAll(int, std::string*) override { return kDosDiskRead; }
  int ReadAt(int, int64_t, size_t, std::string*) override { return kDosDiskRead; }
  int WriteAt(int, int64_t, const std::string&) override { return kDosDiskWrite; }
  int Append(int, const std::string&, bool) override { return kDosDiskWrite; }
  int Close(int) override { return kDosOk; }
  std::vector<std::string> Environment() override { return {}; }
  void SetEnvironment(const std::vector<std::string>&) override {}
  void RunProgram(const std::string&) override {}
};
}  // namespace

Platform& LinuxPlatform() {
  static Placeholder platform;
  return platform;
}

}  // namespace qbr
