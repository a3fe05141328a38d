// The Telnet protocol (RFC 854) on the caller's link, for a BBS that hands
// the door its caller's socket with the protocol still in it. libtelnet
// parses it and negotiates options by the rules of RFC 1143.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qbr {

struct TelnetSession;

struct TelnetSessionDeleter {
  void operator()(TelnetSession* session) const;
};
using TelnetHandle = std::unique_ptr<TelnetSession, TelnetSessionDeleter>;

// Starts a session and appends to `wire` what the door says first: that it
// echoes and suppresses go-ahead. Every other option is refused when asked.
TelnetHandle StartTelnet(std::string* wire);

// Takes bytes from the wire: the caller's characters are appended to `data`
// (IAC IAC as the byte 255; CR LF and CR NUL as one CR), the answers the
// protocol needs to `wire`. Commands and subnegotiations, however long,
// never reach `data`.
void TelnetReceive(TelnetSession& session, const char* bytes, size_t size, std::string* data,
                   std::string* wire);

// Appends one of the door's bytes to `wire`, a 255 doubled.
void TelnetSend(TelnetSession& session, uint8_t c, std::string* wire);

}  // namespace qbr
