#include "desk/desk_output.h"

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
