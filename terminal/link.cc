#include "terminal/link.h"

#include <string>

#include "codec/caller_keys.h"
#include "codec/cp437.h"
#include "common/state.h"
#include "platform/platform.h"
#include "terminal/output.h"

namespace qbr {

namespace {
// Speed code in bits 7 to 5; any speed not listed adds 0.
const struct {
  uint16_t speed;
  uint8_t code;
} kSpeedCodes[] = {
    {100, 0x00},  {150, 0x20},  {300, 0x40},  {600, 0x60},
    {1200, 0x80}, {2400, 0xA0}, {4800, 0xC0}, {9600, 0xE0},
};
}  // namespace

uint8_t LineSettingsByte(uint16_t speed, uint8_t data_bits, char parity, uint8_t stop_bits) {
  uint8_t byte = 0;
  for (const auto& row : kSpeedCodes)
    if (row.speed == speed) byte = row.code;
  if (data_bits >= 5 && data_bits <= 8) byte += static_cast<uint8_t>(data_bits - 5);
  if (parity == 'O' || parity == 'o') byte += 0x08;
  if (parity == 'E' || parity == 'e') byte += 0x18;
  if (stop_bits == 2) byte += 0x04;
  return byte;
}

void FossilInit(uint8_t port) {
  if (Sys().LinkOpen(port)) return;
  Sys().LocalWrite("\r\n\x04 Fossil driver is not loaded.\r\n");
  EndProgram(1);
}

void FossilInitStdio(uint8_t port) {
  if (Sys().LinkOpenStdio(port)) return;
  Sys().LocalWrite("\r\n\x04 Fossil driver is not loaded.\r\n");
  EndProgram(1);
}

void FossilSetLine(uint8_t port, uint16_t speed, uint8_t data_bits, char parity,
                   uint8_t stop_bits) {
  if (speed == 0) return;
  Sys().LinkSetLine(port, LineSettingsByte(speed, data_bits, parity, stop_bits));
}

void FossilSetDtr(uint8_t port, uint8_t raise) {
  Sys().LinkSetDtr(port, raise == 1);
}
bool FossilCarrier(uint8_t port) {
  return Sys().LinkCarrier(port);
}
bool FossilCharReady(uint8_t port) {
  CallerInput& in = CallerBytes;
  if (in.Held >= 0) return true;
  while (Sys().LinkCharReady(port)) {
    uint8_t c = Sys().LinkReceive(port);
    bool line_end_rest = in.AfterCr && (c == 0 || c == 10);
    in.AfterCr = c == 13;
    if (line_end_rest) continue;
    in.Held = c;
    return true;
  }
  return false;
}
void FossilSend(uint8_t port, uint8_t c) {
  if (c >= 128 && ThisCall.CallerUtf8) {
    std::string utf8;
    AppendCp437AsUtf8(std::string(1, static_cast<char>(c)), &utf8);
    for (char b : utf8) {
      WaitForCallerToRead(port);
      Sys().LinkSend(port, static_cast<uint8_t>(b));
    }
    return;
  }
  WaitForCallerToRead(port);
  Sys().LinkSend(port, c);
}
uint8_t FossilReceive(uint8_t port) {
  if (!FossilCharReady(port)) return 0;
  uint8_t c = static_cast<uint8_t>(CallerBytes.Held);
  CallerBytes.Held = -1;
  return c;
}

bool CallerKeyReady(uint8_t port) {
  CallerInput& in = CallerBytes;
  // One key at a time: what the caller sent after it stays in the link.
  while (in.Keys.empty() && FossilCharReady(port))
    TakeCallerByte(in, FossilReceive(port), Sys().MonotonicMs());
  if (in.Keys.empty() && !in.Unfinished.empty()) EndOverdueCallerKey(in, Sys().MonotonicMs());
  return !in.Keys.empty();
}

uint8_t ReceiveCallerKey(uint8_t port) {
  if (!CallerKeyReady(port)) return 0;
  uint8_t k = static_cast<uint8_t>(CallerBytes.Keys[0]);
  CallerBytes.Keys.erase(0, 1);
  return k;
}

bool CallerKeyPending(uint8_t port) {
  return !CallerBytes.Keys.empty() || FossilCharReady(port);
}

int64_t CallerKeyWaitMs() {
  if (CallerBytes.Unfinished.empty()) return -1;
  return CallerKeyDueMs(CallerBytes, Sys().MonotonicMs());
}

void ForgetUnfinishedCallerKey() {
  CallerBytes.Unfinished.clear();
}

bool CallerByteReady(uint8_t port) {
  return !CallerBytes.Keys.empty() || !CallerBytes.Unfinished.empty() || FossilCharReady(port);
}

uint8_t ReceiveCallerByte(uint8_t port) {
  CallerInput& in = CallerBytes;
  // An unfinished key's bytes go as they came, after the keys before them.
  in.Keys += in.Unfinished;
  in.Unfinished.clear();
  if (in.Keys.empty()) return FossilReceive(port);
  uint8_t k = static_cast<uint8_t>(in.Keys[0]);
  in.Keys.erase(0, 1);
  return k;
}

bool CarrierPresent(int16_t port_number) {
  if (Sys().HangupSignalled()) return false;
  if (port_number == 0) return true;
  return FossilCarrier(static_cast<uint8_t>(port_number));
}

}  // namespace qbr
