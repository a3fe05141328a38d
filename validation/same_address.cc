#include "validation/same_address.h"

#include "common/types.h"
#include "log/log.h"
#include "platform/platform.h"
#include "validation/log_records.h"

namespace qbr {

namespace {
void AppendKeyOf(std::string_view text, std::string* key) {
  for (char c : text) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) > 127)
      key->push_back(CapitalLetter(c));
  }
}
}  // namespace

std::string AddressKey(std::string_view street, std::string_view city_and_zip) {
  std::string key;
  AppendKeyOf(street, &key);
  if (key.empty()) return key;
  // Nothing the two parts hold can stand for the line between them.
  key.push_back('\n');
  AppendKeyOf(city_and_zip, &key);
  return key;
}

AddressSearch FindAddressGivenBefore(std::string_view caller, std::string_view street,
                                     std::string_view city_and_zip) {
  AddressSearch result;
  const std::string key = AddressKey(street, city_and_zip);
  if (key.empty()) return result;
  int handle = -1;
  TrustedLog log = OpenTrustedLog(&handle, &result.fault);
  if (log == TrustedLog::kUntrusted) result.outcome = AddressSearch::kUntrusted;
  if (log != TrustedLog::kOpen) return result;
  BlockFollower follower;
  CheckIo(ReadLogLines(handle, [&](const LogLine& line) {
    // A last line without its line end is a block cut short: it counts not.
    if (line.unended) return false;
    if (follower.Take(line.text, line.too_long) != BlockFollower::kWholeBlock) return true;
    const LoggedBlock& block = follower.block();
    if (block.caller == caller || AddressKey(block.street, block.city_and_zip) != key) return true;
    result.outcome = AddressSearch::kGivenBefore;
    result.earlier = {block.caller, block.date};
    return false;
  }));
  CheckIo(Sys().Close(handle));
  return result;
}

std::string SameAddressText(const EarlierAddress& earlier) {
  return "Same address as " + earlier.caller + ", entered " + earlier.date;
}

void NoteAddressGivenBefore(std::string_view caller, std::string_view street,
                            std::string_view city_and_zip, std::vector<std::string>* lines) {
  AddressSearch search = FindAddressGivenBefore(caller, street, city_and_zip);
  std::string message;
  if (search.outcome == AddressSearch::kGivenBefore)
    message = SameAddressText(search.earlier) + "!";
  else if (search.outcome == AddressSearch::kUntrusted)
    message = std::string(kLogName) + " " + search.fault + ": addresses not compared.";
  if (message.empty()) return;
  Sys().LocalWrite("\a" + message + "\r\n");
  lines->push_back(LogStamp() + " " + message);
}

}  // namespace qbr
