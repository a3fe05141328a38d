// The caller's link where a DOS door has its FOSSIL driver: a serial device
// (or pseudo-terminal) named by path, or a descriptor inherited from the BBS.
#pragma once

#include <cstdint>
#include <string>

namespace qbr {

enum class LinkForm {
  kUnknown,       // names nothing the door can use
  kDevice,        // a path: serial device or pseudo-terminal
  kLockedDevice,  // locked:PATH, a device whose speed is never changed
  kDescriptor,    // fd:N, an open descriptor inherited from the BBS
  kTelnet,        // telnet:N, as fd:N speaking Telnet (no driver for it yet)
  kStdio,         // the caller on standard input and output (no driver yet)
};

struct LinkAddress {
  LinkForm form = LinkForm::kUnknown;
  std::string path;  // the device forms
  int fd = -1;       // the descriptor forms
};

// Reads the value of QBR_COMn.
LinkAddress ParseLinkAddress(const std::string& value);
// What COMn is when QBR_COMn is unset: /dev/ttyS0 for COM1 and so on.
std::string DefaultLinkValue(int port);
// The speed in bit/s that a FOSSIL driver reads from bits 7 to 5 of the
// line-settings byte.
int LinkSpeedOfSettings(uint8_t settings);

struct SerialLink {
  int fd = -1;
  LinkForm form = LinkForm::kUnknown;
  bool socket = false;       // sent and received without touching the descriptor's flags
  bool nonblocking = false;  // reads and writes never block
  bool modem_lines = false;  // carrier is DCD and hanging up drops DTR
  bool lost = false;         // end of file, hang-up or error seen, or hung up by the door
  std::string input;         // received, not yet taken
  size_t input_at = 0;
  std::string output;  // sent, not yet written
};

// False when the address names nothing that can be opened and used; the
// link is then left closed.
bool OpenLink(const LinkAddress& address, SerialLink* link);
void CloseLink(SerialLink& link);

// Speed (unless locked), data bits, parity and stop bits from the byte.
void SetLinkLine(SerialLink& link, uint8_t settings);
// Lowering hangs up: DTR drops where there are modem lines, otherwise the
// link is closed. Raising only acts on modem lines.
void SetLinkDtr(SerialLink& link, bool raise);
bool LinkHasCarrier(SerialLink& link);

// Takes in what has arrived, without waiting; true when a byte is waiting.
bool LinkInputReady(SerialLink& link);
uint8_t TakeLinkByte(SerialLink& link);  // 0 when nothing waits

// Queues one byte; writes the queue once it has grown large, as FlushLink
// does.
void QueueLinkByte(SerialLink& link, uint8_t c, bool may_wait, int wake_fd);

// Writes the queued output. With `may_wait` it waits in poll until the link
// takes it, giving up when the link hangs up or `wake_fd` (-1: none) becomes
// readable; without, it writes what goes at once. What is not written is
// dropped either way.
void FlushLink(SerialLink& link, bool may_wait, int wake_fd);

// The descriptor to poll for input; -1 when there is nothing to wait for.
int LinkPollFd(const SerialLink& link);
// Takes note of what poll reported on that descriptor.
void LinkPolled(SerialLink& link, short revents);

}  // namespace qbr
