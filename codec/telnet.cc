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

// Where the wire stands in the door's own framing. Subnegotiations never
// reach libtelnet: the door needs none of their content, and libtelnet 0.21
// mishandles some of them (it turns COMPRESS2 into zlib input, gives up on a
// long one and takes the rest as characters, and after an ENVIRON or
// NEW-ENVIRON one cut short by a command it skips that command's byte and
// takes the next byte as the command).
enum class Framing {
  kData,      // characters and commands
  kIac,       // after an IAC outside a subnegotiation, not yet passed on
  kOption,    // after IAC WILL, WONT, DO or DONT: the option byte
  kSbOption,  // after IAC SB: the option byte
  kSbBody,    // inside the subnegotiation
  kSbIac,     // after an IAC inside it
};
}  // namespace

struct TelnetSession {
  telnet_t* parser = nullptr;
  std::string* data = nullptr;  // where the current call's characters go
  std::string* wire = nullptr;  // where the current call's protocol bytes go
  bool answering = false;       // the bytes for the wire are answers to the caller
  bool after_cr = false;        // a CR was the last character taken
  Framing framing = Framing::kData;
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

void Parse(TelnetSession& s, std::string* fed) {
  telnet_recv(s.parser, fed->data(), fed->size());
  fed->clear();
}

// Passes the wire on to the parser without its subnegotiations. A
// subnegotiation ends at IAC SE, or at any other command, which then counts
// as that command, as libtelnet would take it.
void Frame(TelnetSession& s, const char* bytes, size_t size) {
  const uint8_t kIac = TELNET_IAC;
  std::string fed;
  fed.reserve(size + 1);
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    switch (s.framing) {
      case Framing::kData:
        // An IAC waits for the byte after it, which says whether it opens
        // a subnegotiation.
        if (b == kIac)
          s.framing = Framing::kIac;
        else
          fed.push_back(static_cast<char>(b));
        break;
      case Framing::kIac:
        if (b == TELNET_SB) {
          // What came before goes to the parser now, so that the
          // subnegotiation ends a CR's line end as any command does.
          Parse(s, &fed);
          s.after_cr = false;
          s.framing = Framing::kSbOption;
          break;
        }
        fed.push_back(static_cast<char>(kIac));
        fed.push_back(static_cast<char>(b));
        s.framing = b >= TELNET_WILL && b <= TELNET_DONT ? Framing::kOption : Framing::kData;
        break;
      case Framing::kOption:
        fed.push_back(static_cast<char>(b));
        s.framing = Framing::kData;
        break;
      case Framing::kSbOption:
        // Even 255 here names an option (EXOPL), not an IAC.
        s.framing = Framing::kSbBody;
        break;
      case Framing::kSbBody:
        if (b == kIac) s.framing = Framing::kSbIac;
        break;
      case Framing::kSbIac:
        if (b == kIac) {
          s.framing = Framing::kSbBody;  // a doubled 255 in the content
        } else if (b == TELNET_SE) {
          s.framing = Framing::kData;
        } else {
          s.framing = Framing::kIac;
          --i;  // taken again as the command after an IAC
        }
        break;
    }
  }
  Parse(s, &fed);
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
  Frame(session, bytes, size);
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
