// The serial link as the door's logic sees it: seven operations on a port
// (1 to 4), and the carrier test that knows local use.
#pragma once

#include <cstdint>

namespace qbr {

// Bits 7-5 speed code, 4-3 parity, 2 stop bits, 1-0 data bits.
uint8_t LineSettingsByte(uint16_t speed, uint8_t data_bits, char parity, uint8_t stop_bits);

// Ends the door with exit code 1 when nothing answers on the port.
void FossilInit(uint8_t port);
// As FossilInit, with the caller on the door's own standard input and output
// whatever QBR_LINK and QBR_COMn say.
void FossilInitStdio(uint8_t port);
// Speed 0 leaves the port as it is.
void FossilSetLine(uint8_t port, uint16_t speed, uint8_t data_bits, char parity, uint8_t stop_bits);
// 1 raises DTR; any other value lowers it (the modem hangs up).
void FossilSetDtr(uint8_t port, uint8_t raise);
bool FossilCarrier(uint8_t port);
// The caller's bytes: a NUL or LF that follows his CR belongs to that line end
// (a Telnet client's CR NUL, a terminal's CR LF) and is never given out,
// however the two are split.
bool FossilCharReady(uint8_t port);
// To a caller whose terminal takes UTF-8, a byte from 128 up goes as its
// code page 437 character in UTF-8.
void FossilSend(uint8_t port, uint8_t c);
uint8_t FossilReceive(uint8_t port);

// The caller's keys for a typed line (codec/caller_keys.h), made of his bytes
// as FossilReceive gives them, one key at a time.
bool CallerKeyReady(uint8_t port);
uint8_t ReceiveCallerKey(uint8_t port);  // only after CallerKeyReady
// A key of his made whole, or a byte of his not yet taken: input for a
// typed line to take now. A key still waiting for its next byte is not.
bool CallerKeyPending(uint8_t port);
// Milliseconds until an unfinished escape sequence of the caller must be
// ended, for the wait of a typed line; -1 when none waits so.
int64_t CallerKeyWaitMs();
// The caller's unfinished key goes with the line it was typed in, which
// was never entered.
void ForgetUnfinishedCallerKey();

// The caller's bytes for a single-key wait, raw: first what a typed line
// left of his keys and of his unfinished key, in their order.
bool CallerByteReady(uint8_t port);
uint8_t ReceiveCallerByte(uint8_t port);  // only after CallerByteReady

// True in local use (port 0); otherwise the carrier-detect line. A hang-up
// signal to the door counts as a lost carrier either way.
bool CarrierPresent(int16_t port_number);

}  // namespace qbr
