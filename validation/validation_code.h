// The caller's validation code, derived from his full name: the same name
// always gives the same code but for its last, random character.
#pragma once

#include <string_view>

#include "common/types.h"

namespace qbr {

// The replacement for A to Z, in that order: a permutation of the capitals.
inline constexpr char kCodeAlphabet[] = "QMZDKWRAHYTCXJOEVLNUGBSFIP";

// The last character of every code is drawn from this run of printable,
// non-blank characters.
inline constexpr char kTrailingFirst = '0';
inline constexpr char kTrailingLast = '9';

// Upper-cased, blanks removed, letters substituted, shifted by position, and
// one random trailing character appended.
Text255 MakeValidationCode(std::string_view name);

Text255 StripSpaces(std::string_view text);
// Every A to Z becomes its kCodeAlphabet replacement; every other character
// is kept as it is, so names that differ in digits or punctuation keep
// different codes.
void SubstituteLetters(Text255& text);
// The character at position i (from 1) becomes (c + i - CodeShift) mod 256.
void ShiftByPosition(Text255& text);

// Does the typed text match the code? The last character of each is left
// out; the rest must agree exactly, letter case counting.
bool CodeMatches(const Text255& code, const Text255& typed);

}  // namespace qbr
