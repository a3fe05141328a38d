#include "validation/validation_code.h"

#include <sodium.h>

#include <cstdint>

#include "common/state.h"
#include "platform/random.h"

namespace qbr {

namespace {
Text255 WithoutLast(Text255 text) {
  text.DropLast();
  return text;
}

char TrailingCharacter() {
  return static_cast<char>(kTrailingFirst + RandomBelow(kTrailingLast - kTrailingFirst + 1));
}
}  // namespace

std::string CodeName(std::string_view name) {
  std::string upper;
  for (char c : name)
    if (c != ' ') upper.push_back(UpCase(c));
  return upper;
}

bool NameCanHaveCode(std::string_view name) {
  return !CodeName(name).empty();
}

std::string AccountText(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(UpCase(c));
  }
  return out;
}

std::string AccountMessage(const AccountName& account) {
  // The tags name the drop files that first gave each kind of account.
  std::string message = account.Numbered ? "QBR ACCOUNT DOOR32" : "QBR ACCOUNT DORINFO";
  auto add = [&message](std::string_view text) {
    message.push_back(static_cast<char>((text.size() >> 8) & 0xFF));
    message.push_back(static_cast<char>(text.size() & 0xFF));
    message.append(text);
  };
  if (account.Numbered) {
    add(AccountText(account.UserNumber));
    add(AccountText(account.Alias));
  }
  add(AccountText(account.RealName));
  return message;
}

Text255 AccountCodeLetters(const AccountName& account, const CodeKey& key) {
  return KeyedCodeLetters(AccountMessage(account), key);
}

Text255 NameOnlyCodeLetters(const AccountName& account, const CodeKey& key) {
  AccountName name_only = account;
  name_only.Numbered = false;
  return AccountCodeLetters(name_only, key);
}

Text255 NameCodeLetters(std::string_view name, const CodeKey& key) {
  return KeyedCodeLetters(CodeName(name), key);
}

Text255 KeyedCodeLetters(std::string_view message, const CodeKey& key) {
  static_assert(crypto_auth_hmacsha256_KEYBYTES == kCodeKeySize);
  // Once, before the library's first use; the keyed hash itself needs
  // nothing that could fail here.
  static const bool sodium_ready = sodium_init() >= 0;
  (void)sodium_ready;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.bytes);
  // 2^64 is 290,000 times 24^10, so every code is as likely as any other
  // to within a few parts in a million.
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | mac[i];
  sodium_memzero(mac, sizeof mac);
  Text255 letters;
  for (size_t i = 0; i < kKeyedLetters; ++i) {
    letters.Append(kKeyedAlphabet[value % kKeyedAlphabetSize]);
    value /= kKeyedAlphabetSize;
  }
  return letters;
}

Text255 MakeValidationCode(const AccountName& account, const CodeKey& key) {
  Text255 code = AccountCodeLetters(account, key);
  code.Append(TrailingCharacter());
  return code;
}

bool KeyedCodeMatches(const Text255& letters, const Text255& typed) {
  Text255 stem = WithoutLast(typed);
  if (stem.size() != letters.size()) return false;
  for (size_t i = 0; i < stem.size(); ++i)
    if (UpCase(stem[i]) != UpCase(letters[i])) return false;
  return true;
}

Text255 StripSpaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

void SubstituteLetters(Text255& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = kCodeAlphabet[text[i] - 'A'];
}

void ShiftByPosition(Text255& text, int16_t code_shift) {
  for (size_t i = 0; i < text.size(); ++i) {
    int32_t position = static_cast<int32_t>(i) + 1;
    text[i] = Byte(Wrap8(Code(text[i]) + position - code_shift));
  }
}

Text255 LegacyCodeStem(std::string_view name, int16_t code_shift) {
  Text255 stem = CodeName(name);
  SubstituteLetters(stem);
  ShiftByPosition(stem, code_shift);
  return stem;
}

bool LegacyCodeMatches(const Text255& stem, const Text255& typed) {
  return WithoutLast(typed).str() == stem.str();
}

}  // namespace qbr
