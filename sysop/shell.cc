#include "sysop/shell.h"

#include <optional>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/platform.h"
#include "terminal/output.h"

namespace qbr {

namespace {
// Shown above every prompt of the shell; LF then CR, as the prompt ends it.
const char kReminder[] = "Type \"EXIT\" To Return From DOS Shell\n\r";

// A POSIX shell's own prompt when the environment names none.
const char kDefaultPs1[] = "$ ";

// The interpreter when neither COMSPEC nor SHELL names one.
const char kFallbackShell[] = "/bin/sh";

std::string Interpreter() {
  std::string path = GetEnv("COMSPEC");
  if (path.empty()) path = GetEnv("SHELL");
  if (path.empty()) path = kFallbackShell;
  return path;
}
}  // namespace

void SetShellPrompt(const std::string& prompt_text) {
  // A POSIX shell ignores PROMPT; give its PS1 the same reminder. The old PS1
  // lives on inside the new one, so it is not kept beside it, where a shell
  // could pick it instead. PS1 is read from the entries themselves and never
  // cut (the door's lookup cuts at 255): a cut could split a colour sequence
  // of the sysop's own prompt.
  std::vector<std::string> old_entries = Sys().Environment();
  std::string old_ps1 = EnvEntryValue(old_entries, "PS1").value_or("");
  std::string ps1 = std::string(kReminder) + (old_ps1.empty() ? kDefaultPs1 : old_ps1);

  std::vector<std::string> entries;
  entries.push_back("PROMPT=" + Text255(prompt_text).str());
  entries.push_back("PS1=" + ps1);
  for (const std::string& entry : old_entries)
    if (!EnvEntryIs(entry, "PS1")) entries.push_back(entry);
  Sys().SetEnvironment(entries);
}

void ShellToDos() {
  RemoteWriteLine("Please wait.  The SysOp has shelled to DOS...");
  Sys().LocalWrite("\r\n\x1b[2J\x1b[H");
  Text255 prompt_text(std::string(kReminder) + GetEnv("Prompt"));
  SetShellPrompt(prompt_text);
  Sys().RunProgram(Interpreter());
  Sys().LocalWrite("GetEnc(\"COMSPEC\") = " + GetEnv("COMSPEC") + "\r\n");
  RemoteWriteLine("The SysOp has returned.  Thank you for waiting...");
}

}  // namespace qbr
