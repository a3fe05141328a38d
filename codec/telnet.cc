#include "codec/telnet.h"

#include <libtelnet.h>

namespace qbr {

namespace {
// The options the door takes up; libtelnet refuses every other one once per
// request, so no exchange of refusals can loop.
const telnet_telopt_t kOptions[] = {
    // The door echoes what the caller types, and sends no go-ahead.
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Answers beyond this much unsent output are dropped: only a client that
// floods requests and reads nothing gets that far.
constexpr size_t kMaxUnsentAnswers = 65536;

// libtelnet gives up on a subnegotiation that outgrows its buffer and takes
// the rest of it as characters. The door needs none of a subnegotiation's
// content, so beyond this much the content never reaches the parser.
constexpr size_t kMaxSubnegotiation = 4096;

// Where the wire stands in the framing of a subnegotiation.
enum class Framing {
  kData,      // characters and commands
  kIac,       // after an IAC outside a subnegotiation
  kOption,    // after IAC WILL, WONT, DO or DONT: the option byte
  kSbOption,  // after IAC SB: the option byte
  kSbBody,    // inside the subnegotiation
  kSbIac,     // after an IAC inside it, not yet passed on
};
}  // namespace

struct TelnetSession {
  telnet_t* parser = nullptr;
  std::string* data = nullptr;  // where the current call's characters go
  std::string* wire = nullptr;  // where the current call's protocol bytes go
  bool answering = false;       // the bytes for the wire are answers to the caller
  bool after_cr = false;        // a CR was the last character taken
  Framing framing = Framing::kData;
  size_t subnegotiation_size = 0;  // content bytes of the current one so far
};

namespace {
void TakeCharacters(TelnetSession& s, const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    char c = bytes[i];
    bool line_end_rest = s.after_cr && (c == '\n' || c == '\0');
    s.after_cr = c == '\r';
    if (!line_end_rest) s.data->push_back(c);
  }
}

void OnEvent(telnet_t*, telnet_event_t* event, void* user_data) {
  TelnetSession& s = *static_cast<TelnetSession*>(user_data);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (s.data != nullptr) TakeCharacters(s, event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (s.wire == nullptr || (s.answering && s.wire->size() >= kMaxUnsentAnswers)) break;
      s.wire->append(event->data.buffer, event->data.size);
      break;
    default:
      // Negotiation results, subnegotiations and the rest: nothing for the
      // door, and never a character.
      break;
  }
  // A command in between ends a CR's line end.
  if (event->type != TELNET_EV_DATA && event->type != TELNET_EV_SEND) s.after_cr = false;
}

// The bytes of the wire that go on to the parser: all but the content of a
// subnegotiation beyond its first kMaxSubnegotiation bytes.
std::string ForParser(TelnetSession& s, const char* bytes, size_t size) {
  const uint8_t kIac = TELNET_IAC;
  std::string fed;
  fed.reserve(size + 1);
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    switch (s.framing) {
      case Framing::kData:
        if (b == kIac) s.framing = Framing::kIac;
        break;
      case Framing::kIac:
        if (b == TELNET_SB)
          s.framing = Framing::kSbOption;
        else if (b >= TELNET_WILL && b <= TELNET_DONT)
          s.framing = Framing::kOption;
        else
          s.framing = Framing::kData;
        break;
      case Framing::kOption:
        s.framing = Framing::kData;
        break;
      case Framing::kSbOption:
        s.framing = Framing::kSbBody;
        s.subnegotiation_size = 0;
        // libtelnet takes a COMPRESS2 subnegotiation as the start of zlib
        // input; the door never offered it, so it reaches the parser as an
        // option without meaning.
        if (b == TELNET_TELOPT_COMPRESS2) b = TELNET_TELOPT_BINARY;
        break;
      case Framing::kSbBody:
        if (b == kIac) {
          // Passed on with the byte after it, which says what it is.
          s.framing = Framing::kSbIac;
          continue;
        }
        if (++s.subnegotiation_size > kMaxSubnegotiation) continue;
        break;
      case Framing::kSbIac:
        if (b == kIac) {
          s.framing = Framing::kSbBody;
          if (++s.subnegotiation_size > kMaxSubnegotiation) continue;
        } else if (b == TELNET_SE) {
          s.framing = Framing::kData;
        } else {
          // Any other command ends it too, and counts as that command, as
          // libtelnet takes it.
          s.framing = Framing::kIac;
          --i;
          fed.push_back(static_cast<char>(kIac));
          continue;
        }
        fed.push_back(static_cast<char>(kIac));
        break;
    }
    fed.push_back(static_cast<char>(b));
  }
  return fed;
}
}  // namespace

void TelnetSessionDeleter::operator()(TelnetSession* session) const {
  if (session->parser != nullptr) telnet_free(session->parser);
  delete session;
}

TelnetHandle StartTelnet(std::string* wire) {
  TelnetHandle session(new TelnetSession);
  session->parser = telnet_init(kOptions, OnEvent, 0, session.get());
  if (session->parser == nullptr) return nullptr;
  session->wire = wire;
  telnet_negotiate(session->parser, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(session->parser, TELNET_WILL, TELNET_TELOPT_SGA);
  session->wire = nullptr;
  return session;
}

void TelnetReceive(TelnetSession& session, const char* bytes, size_t size, std::string* data,
                   std::string* wire) {
  session.data = data;
  session.wire = wire;
  session.answering = true;
  std::string fed = ForParser(session, bytes, size);
  telnet_recv(session.parser, fed.data(), fed.size());
  session.answering = false;
  session.data = nullptr;
  session.wire = nullptr;
}

void TelnetSend(TelnetSession& session, uint8_t c, std::string* wire) {
  session.wire = wire;
  char byte = static_cast<char>(c);
  telnet_send(session.parser, &byte, 1);
  session.wire = nullptr;
}

}  // namespace qbr
