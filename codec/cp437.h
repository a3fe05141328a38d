// The PC's character set on a Linux screen: bytes 128 to 255 as the code
// page 437 characters they stand for, in UTF-8.
#pragma once

#include <string>

namespace qbr {

// Whether the locale's character set is UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set (not empty) decides. Null means unset.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

// Appends `bytes` to `out`, with every byte from 128 up as the UTF-8 form of
// its code page 437 character; bytes below 128 are copied as they are.
void AppendCp437AsUtf8(const std::string& bytes, std::string* out);

}  // namespace qbr
