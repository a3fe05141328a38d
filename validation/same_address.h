// One address behind many accounts: at menu E, an address that another
// account gave before in QBR.LOG is told to the sysop (the letter is
// written all the same); qbr --report marks such rows too. Callers are
// compared as the log names them: by account where the log has one, so two
// accounts of one name are two, else by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qbr {

// An address as two are compared: the street and the city-and-zip line by
// their letters and digits alone (bytes above 127 kept), small letters as
// capitals, the code page's pairs among them. Empty when the street has no
// letter or digit: no address to compare.
std::string AddressKey(std::string_view street, std::string_view city_and_zip);

// The earlier block of another caller: him as the log names him, and his
// block's date.
struct EarlierAddress {
  std::string caller;
  std::string date;
};

struct AddressSearch {
  enum Outcome {
    kNew,          // no whole block of another caller gives the address
    kGivenBefore,  // `earlier` is the first that does
    kUntrusted,    // the log is not the door's own to trust: `fault` says why
  };
  Outcome outcome = kNew;
  EarlierAddress earlier;
  std::string fault;
};

// Searches QBR.LOG, as a stream in bounded memory, for the first whole
// block of a caller other than `caller` (as the log names him) with this
// street and city-and-zip line. A log that another user owns or may write
// is not searched. No log is no block.
AddressSearch FindAddressGivenBefore(std::string_view caller, std::string_view street,
                                     std::string_view city_and_zip);

// The sysop's words for it: "Same address as Mary Jones (#3 mj), entered
// 03-14-91 19:05".
std::string SameAddressText(const EarlierAddress& earlier);

// Once the caller has confirmed his address, before its block is logged:
// when another caller gave it before (or the log cannot be trusted to say),
// a stamped line for the sysop goes after the block's `lines`, written with
// them, and on the local screen. The caller is told nothing of it.
void NoteAddressGivenBefore(std::string_view caller, std::string_view street,
                            std::string_view city_and_zip, std::vector<std::string>* lines);

}  // namespace qbr
