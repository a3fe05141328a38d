#include "desk/desk_output.h"

#include <cstdint>

#include "codec/cp437.h"
#include "common/types.h"
#include "platform/platform.h"

namespace qbr {

namespace {
// What the output holds before it is written.
constexpr size_t kOutputChunk = 65536;

// The directory without the slashes that may end its name.
std::string Trimmed(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}
}  // namespace

Charset OutputCharset() {
  const std::vector<std::string> env = Sys().Environment();
  std::optional<std::string> lc_all = EnvEntryValue(env, "LC_ALL"),
                             lc_ctype = EnvEntryValue(env, "LC_CTYPE"),
                             lang = EnvEntryValue(env, "LANG");
  return LocaleIsUtf8(lc_all ? lc_all->c_str() : nullptr, lc_ctype ? lc_ctype->c_str() : nullptr,
                      lang ? lang->c_str() : nullptr)
             ? Charset::kUtf8
             : Charset::kBytes;
}

std::vector<ShownCharacter> ShownCharacters(std::string_view text, Charset charset) {
  std::vector<ShownCharacter> shown;
  shown.reserve(text.size());
  for (char c : text) {
    const uint8_t code = static_cast<uint8_t>(c);
    if (code < 32 || code == 127) {
      shown.push_back({CaretNotation(std::string_view(&c, 1)), 2});
    } else if (code < 128) {
      shown.push_back({std::string(1, c), 1});
    } else if (charset == Charset::kUtf8) {
      ShownCharacter one{"", 1};
      AppendCp437AsUtf8(std::string(1, c), &one.text);
      shown.push_back(std::move(one));
    } else if (code < 160) {
      ShownCharacter one{"", 4};
      AppendC1Shown(std::string_view(&c, 1), &one.text);
      shown.push_back(std::move(one));
    } else {
      shown.push_back({std::string(1, c), 1});
    }
  }
  return shown;
}

std::string ShownText(std::string_view text, Charset charset) {
  std::string out;
  for (const ShownCharacter& c : ShownCharacters(text, charset)) out += c.text;
  return out;
}

void AppendInCharset(std::string_view bytes, Charset charset, std::string* out) {
  if (charset == Charset::kUtf8)
    AppendCp437AsUtf8(std::string(bytes), out);
  else
    out->append(bytes);
}

std::string DeskFile(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = Trimmed(dir);
  if (path != "/") path += '/';
  return path + std::string(name);
}

std::string DirectoryFault(const std::string& dir) {
  if (dir.empty() || Sys().IsDirectory(Trimmed(dir))) return "";
  return dir +
         (Sys().FileExists(Trimmed(dir)) ? ": Not a directory" : ": No such file or directory");
}

std::string FileComplaint(const std::string& file, int dos_error, const std::string& why) {
  std::string shown = Sys().EntryName(file);
  return (shown.empty() ? file : shown) + ": " + FailureText(dos_error, why);
}

bool DeskOutput::Add(std::string_view bytes) {
  if (rc_ != kDosOk) return false;
  held_ += bytes;
  return held_.size() < kOutputChunk || Write();
}

bool DeskOutput::Finish() {
  if (!Write()) return false;
  rc_ = Sys().FinishOutput();
  if (rc_ != kDosOk) failure_ = "standard output: " + FailureText(rc_);
  return rc_ == kDosOk;
}

bool DeskOutput::Write() {
  if (rc_ != kDosOk) return false;
  if (!held_.empty()) rc_ = Sys().WriteOutput(held_);
  held_.clear();
  if (rc_ != kDosOk) failure_ = "standard output: " + FailureText(rc_);
  return rc_ == kDosOk;
}

}  // namespace qbr
