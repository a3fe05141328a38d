#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/random.h"

namespace qbr {

ClockReading ClockReadingOf(const std::tm& t, int hundredths) {
  ClockReading r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.day_of_week = t.tm_wday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec;
  r.hundredths = hundredths;
  return r;
}

namespace {
Platform* g_platform = nullptr;
}  // namespace

Platform& Sys() {
  return *g_platform;
}
void SetPlatform(Platform* platform) {
  g_platform = platform;
}

void ResetPlatformState() {
  SeedRandom(0);
}

int DosErrorFromErrno(int err, bool writing) {
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    default:
      return writing ? kDosDiskWrite : kDosDiskRead;
  }
}

const char* DosErrorText(int dos_error) {
  // One row per DOS error number the door can end with.
  static const struct {
    int code;
    const char* text;
  } kTexts[] = {
      {kDosFileNotFound, "File not found"},
      {kDosPathNotFound, "Path not found"},
      {kDosTooManyOpenFiles, "Too many open files"},
      {kDosAccessDenied, "File access denied"},
      {kDosFileExists, "File exists"},
      {kDosDiskRead, "Disk read error"},
      {kDosDiskWrite, "Disk write error"},
      {kDosInvalidNumber, "Invalid numeric format"},
      // The run time's own ends.
      {kRunTimeHeapOverflow, "Heap overflow error"},
      {kRunTimeUnhandledException, "Unhandled exception"},
  };
  for (const auto& row : kTexts)
    if (row.code == dos_error) return row.text;
  return "I/O error";
}

void EndProgram(int code) {
  Sys().Exit(code);
  std::abort();  // Exit never returns
}

void RuntimeError(int dos_error) {
  Sys().LocalWrite("Runtime error " + std::to_string(dos_error) + ": " + DosErrorText(dos_error) +
                   ".\r\n");
  EndProgram(dos_error);
}

void RuntimeErrorAbout(int dos_error, const std::string& file, const std::string& fault) {
  Sys().LocalWrite("Runtime error " + std::to_string(dos_error) + ": " + DosErrorText(dos_error) +
                   ": " + file + " " + fault + ".\r\n");
  EndProgram(dos_error);
}

void CheckIo(int code) {
  if (code != kDosOk) RuntimeError(code);
}

std::string FailureText(int dos_error, const std::string& why) {
  if (!why.empty()) return why;
  if (int err = Sys().FailureErrno(); err != 0) return std::strerror(err);
  return DosErrorText(dos_error);
}

bool NoSuchFile(int dos_error) {
  int err = Sys().FailureErrno();
  return dos_error == kDosFileNotFound && (err == 0 || err == ENOENT);
}

bool LockKeptByAnother(int dos_error) {
  return dos_error == kDosAccessDenied && Sys().FailureErrno() == EAGAIN;
}

namespace {
TextReadFailure text_read_failure;
}  // namespace

void OnTextReadFailure(TextReadFailure handler) {
  text_read_failure = std::move(handler);
}

DosTextReader DosTextOfFile(int handle, const std::string& name) {
  return DosTextReader::Pulling(
      [handle, name] {
        std::string chunk;
        int rc = Sys().Read(handle, kReadChunk, &chunk);
        if (rc != kDosOk && text_read_failure) {
          text_read_failure(name, rc, FailureText(rc));
          return std::string();
        }
        CheckIo(rc);
        return chunk;
      },
      [name] {
        const std::string fault = "has a line of more than " + std::to_string(kLongestTextLine) +
                                  " bytes, which no such file has";
        if (text_read_failure) {
          text_read_failure(name, kDosDiskRead, fault);
          return;
        }
        RuntimeErrorAbout(kDosDiskRead, name, fault);
      });
}

bool EnvEntryIs(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

std::optional<std::string> EnvEntryValue(const std::vector<std::string>& entries,
                                         std::string_view name) {
  for (const std::string& entry : entries)
    if (EnvEntryIs(entry, name)) return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::string GetEnv(const std::string& name) {
  std::string key = name.substr(0, 31);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return EnvEntryValue(Sys().Environment(), key).value_or("").substr(0, 255);
}

std::string WholeEnvValue(std::string_view name) {
  return EnvEntryValue(Sys().Environment(), name).value_or("");
}

}  // namespace qbr
