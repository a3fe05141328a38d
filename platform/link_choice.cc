#include "platform/link_choice.h"

#include <optional>

#include "platform/platform.h"

namespace qbr {

namespace {
constexpr int kCommLocal = 0;
}  // namespace

LinkChoice ChooseLink(const std::vector<std::string>& environment, DropLink said) {
  bool door32 = said.form == DropLink::Form::kCommType;
  // Every DOOR32.SYS call is a remote one, and QBR_LINK makes a DORINFO
  // call on COM0 one too: both are then on port 1.
  int remote_port = door32 || said.number == 0 ? 1 : said.number;
  if (std::optional<std::string> value = EnvEntryValue(environment, "QBR_LINK"))
    return {LinkWay::kNamed, remote_port, "QBR_LINK", *value};
  if (door32) {
    // Comm type 0 is never local mode: WWIV writes it for every door on
    // standard input and output, remote callers included.
    return {said.number == kCommLocal ? LinkWay::kStdio : LinkWay::kUnusable, 1, "", ""};
  }
  if (said.number == 0) return {};
  std::string variable = "QBR_COM" + std::to_string(said.number);
  if (std::optional<std::string> value = EnvEntryValue(environment, variable))
    return {LinkWay::kNamed, said.number, variable, *value};
  return {LinkWay::kNone, said.number, "", ""};
}

}  // namespace qbr
