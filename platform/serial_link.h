// The caller's link where a DOS door has its FOSSIL driver: a serial device
// (or pseudo-terminal) named by path, a descriptor inherited from the BBS,
// with or without Telnet, or the door's own standard input and output.
#pragma once

#include <cstdint>
#include <string>

#include "codec/telnet.h"

namespace qbr {

enum class LinkForm {
  kUnknown,       // names nothing the door can use
  kDevice,        // a path: serial device or pseudo-terminal
  kLockedDevice,  // locked:PATH, a device whose speed is never changed
  kDescriptor,    // fd:N, an open descriptor inherited from the BBS
  kTelnet,        // telnet:N, as fd:N speaking Telnet
  kStdio,         // the caller on standard input and output
};

struct LinkAddress {
  LinkForm form = LinkForm::kUnknown;
  std::string path;  // the device forms
  int fd = -1;       // the descriptor forms
};

// Reads the value of QBR_LINK or QBR_COMn.
LinkAddress ParseLinkAddress(const std::string& value);
// The speed in bit/s that a FOSSIL driver reads from bits 7 to 5 of the
// line-settings byte.
int LinkSpeedOfSettings(uint8_t settings);

// A descriptor or device path that is the door's own standard input or
// output, the same file as one of them, or the same terminal device by any
// name (/dev/tty as the controlling terminal included) is the console's
// terminal: such a link is the stdio form, so the caller never gets the
// console's keys.
LinkAddress ConsoleLinkAsStdio(const LinkAddress& address);

// Output that the link has not taken for this long counts as a lost carrier.
constexpr int kLinkStallMs = 60000;

struct SerialLink {
  int fd = -1;      // the caller's bytes are read here
  int out_fd = -1;  // the door's bytes are written here: fd, or standard output
  LinkForm form = LinkForm::kUnknown;
  bool socket = false;       // sent and received without touching the descriptor's flags
  bool nonblocking = false;  // reads and writes never block
  bool modem_lines = false;  // carrier is DCD and hanging up drops DTR
  bool lost = false;         // end of file, hang-up or error seen, or hung up by the door
  std::string input;         // received, not yet taken
  size_t input_at = 0;
  std::string output;                 // queued for the wire, not yet written
  int64_t output_moved_ms = 0;        // when queued output last moved (monotonic)
  int stall_limit_ms = kLinkStallMs;  // see kLinkStallMs
  TelnetHandle telnet;                // telnet:N only
};

// False when the address names nothing that can be opened and used; the
// link is then left closed.
bool OpenLink(const LinkAddress& address, SerialLink* link);
void CloseLink(SerialLink& link);

// Speed (unless locked), data bits, parity and stop bits from the byte.
void SetLinkLine(SerialLink& link, uint8_t settings);
// Lowering hangs up at once, dropping what is still queued: DTR drops
// where there are modem lines, standard output is let go for stdio, and any
// other link is closed. Raising only acts on modem lines.
void SetLinkDtr(SerialLink& link, bool raise);
bool LinkHasCarrier(SerialLink& link);
// True once queued output has not moved for the link's stall limit; the link
// is then lost and its output dropped.
bool LinkStalled(SerialLink& link);

// How long a wait may block before it must look at the link again, in ms:
// until queued output that does not move has stalled, and, where the carrier
// is a modem line (which no descriptor event reports), a second; -1 when
// nothing about the link is due.
int LinkLookDueMs(const SerialLink& link);

// Takes in what has arrived, without waiting; true when a byte is waiting.
bool LinkInputReady(SerialLink& link);
uint8_t TakeLinkByte(SerialLink& link);  // 0 when nothing waits

// Queues one byte; once the queue has grown large, writes what the link takes
// at once.
void QueueLinkByte(SerialLink& link, uint8_t c);
// Bytes queued that the link has not yet taken.
size_t LinkBacklog(const SerialLink& link);

// Writes what the link takes now, without waiting.
void WriteQueued(SerialLink& link);
// Writes the queued output. With `may_wait` it waits in poll until the link
// takes it, giving up when the link hangs up, stalls, or `wake_fd` (-1: none)
// becomes readable; without, it writes what goes at once. What is not written
// is dropped either way.
void FlushLink(SerialLink& link, bool may_wait, int wake_fd);

// The descriptor to poll for input; -1 when there is nothing to wait for.
int LinkPollFd(const SerialLink& link);
// Takes note of what poll reported on that descriptor.
void LinkPolled(SerialLink& link, short revents);
// The descriptor to poll for room while output is queued; -1 otherwise.
int LinkOutputPollFd(const SerialLink& link);
// Takes note of what poll reported on it: writes what goes, or loses the link.
void LinkOutputPolled(SerialLink& link, short revents);

}  // namespace qbr
