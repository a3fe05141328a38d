// The caller's validation code, made from his full name: the same name
// always gives the same code but for its last, random character.
//
// A code is made with the door's secret key (validation/code_key.h), so that
// only the letter the sysop mails can give it, and from the caller's account
// as the drop file names it, so that it is no other account's code. Two older
// derivations, from the name alone with the key and from the name and
// QBR.CFG's code shift, are kept for the letters that carry their codes and
// are still in the mail (validation/logged_codes.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/state.h"
#include "common/types.h"
#include "validation/code_key.h"

namespace qbr {

// The letters of a keyed code: the capitals without I and O, which look
// like 1 and 0 on a letter.
inline constexpr char kKeyedAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr size_t kKeyedAlphabetSize = sizeof kKeyedAlphabet - 1;
// 24^10 codes, about 46 bits: short to type, far beyond reach by trying.
inline constexpr size_t kKeyedLetters = 10;

// The last character of every code is drawn from this run of printable,
// non-blank characters.
inline constexpr char kTrailingFirst = '0';
inline constexpr char kTrailingLast = '9';

// A name or alias as an account's code takes it: a to z upper-cased, each
// run of blanks one blank, none at either end. "JANE  DOE" is "Jane Doe",
// "Ja Nedoe" is not.
std::string AccountText(std::string_view text);
// What the key's HMAC covers for an account: its kind, then each of its
// texts (a numbered account: user number, alias and real name; else the
// name) as AccountText has it, each after its length in two bytes
// (big-endian), so no two accounts' texts run together alike.
std::string AccountMessage(const AccountName& account);

// A name with no character but blanks has no code: none is made for it.
bool NameCanHaveCode(std::string_view name);

// A keyed code's 10 letters: HMAC-SHA256 of the message under the key, its
// first 8 bytes (big-endian) written in base 24, lowest digit first.
Text255 KeyedCodeLetters(std::string_view message, const CodeKey& key);
// The code of the caller's account, less its trailing character.
Text255 AccountCodeLetters(const AccountName& account, const CodeKey& key);
// The code a numbered account had while the door knew only his name (a
// DORINFO file before the run script gave the user number): the letters
// still in the mail for it.
Text255 NameOnlyCodeLetters(const AccountName& account, const CodeKey& key);
// The code that the log and the letter carry: the account's 10 letters and
// one random trailing character.
Text255 MakeValidationCode(const AccountName& account, const CodeKey& key);
// Does the typed text give a keyed code's letters? Its last character is
// left out; the rest must be the letters, in either case.
bool KeyedCodeMatches(const Text255& letters, const Text255& typed);

// The name as the two older derivations took it: a to z upper-cased, blanks
// removed, so that names differing only in blanks or case had one code.
std::string CodeName(std::string_view name);
// The older keyed derivation's letters: the key's HMAC of CodeName(name).
Text255 NameCodeLetters(std::string_view name, const CodeKey& key);

// The replacement for A to Z in the old derivation: a permutation of the
// capitals.
inline constexpr char kCodeAlphabet[] = "QMZDKWRAHYTCXJOEVLNUGBSFIP";

// The old derivation's code, less its random last character: upper-cased,
// blanks removed, letters substituted and shifted by position.
Text255 LegacyCodeStem(std::string_view name, int16_t code_shift);
Text255 StripSpaces(std::string_view text);
// Every A to Z becomes its kCodeAlphabet replacement; every other character
// is kept as it is, so names that differ in digits or punctuation keep
// different codes.
void SubstituteLetters(Text255& text);
// The character at position i (from 1) becomes (c + i - code_shift) mod 256.
void ShiftByPosition(Text255& text, int16_t code_shift);
// Does the typed text give an old code's stem? Its last character is left
// out; the rest must agree exactly, letter case counting.
bool LegacyCodeMatches(const Text255& stem, const Text255& typed);

}  // namespace qbr
