// Which link the caller is on: what the drop file says of it, and the
// variables that name the link, in one choice.
#pragma once

#include <string>
#include <vector>

namespace qbr {

// What the drop file says of the caller's link: DORINFO1.DEF's port line
// (COM0 to COM4 as 0 to 4) or DOOR32.SYS's comm type (0 to 2).
struct DropLink {
  enum class Form { kPort, kCommType };
  Form form = Form::kPort;
  int number = 0;
};
inline DropLink DorinfoPort(int port) {
  return {DropLink::Form::kPort, port};
}
inline DropLink Door32CommType(int comm_type) {
  return {DropLink::Form::kCommType, comm_type};
}

enum class LinkWay {
  kNone,      // no variable names it: port 0 is a local call, any other finds no link
  kNamed,     // `variable` names it
  kStdio,     // the door's own standard input and output
  kUnusable,  // a DOOR32.SYS link that only QBR_LINK can name, and it is unset
};

struct LinkChoice {
  LinkWay way = LinkWay::kNone;
  int port = 0;          // the port the call is on; 0: a local call
  std::string variable;  // the variable that named it
  std::string value;
};

// QBR_LINK names the caller's link whatever the drop file says; else a
// DORINFO port's own QBR_COMn (n 1 to 4), and DOOR32.SYS comm type 0 (the
// BBS's standard input and output) is the stdio link.
LinkChoice ChooseLink(const std::vector<std::string>& environment, DropLink said);

}  // namespace qbr
