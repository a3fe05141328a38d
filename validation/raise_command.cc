/*
 * Runs the sysop's own program, named in QBR_RAISE, to raise a caller, and turns the way it ended
 * into a RaiseOutcome. RaiseCommand splits the setting into words, which the caller hands to
 * RunRaiseCommand. That builds the environment with RaiseEnvironment, runs the program under a
 * time limit, logs its output and then judges its end. The facts about the caller and the raise
 * reach the program through the environment, not as added arguments.
 */
#include "validation/raise_command.h"

#include "common/state.h"
#include "log/log.h"
#include "platform/platform.h"

namespace qbr {

namespace {
// The facts, by the names the program finds them under.
const char* const kFactNames[] = {
    // The caller
    "QBR_FULL_NAME",
    "QBR_FIRST_NAME",
    "QBR_LAST_NAME",
    "QBR_ALIAS",
    "QBR_USER_NUMBER",
    // The raise
    "QBR_OLD_LEVEL",
    "QBR_NEW_LEVEL",
    "QBR_ALLOWANCE",
    "QBR_FLAG_RESET",
    // Where the call is
    "QBR_DROP_FILE",
    "QBR_NODE",
};

// Matches by name whatever the value, so an inherited entry is recognised even when the door sets
// no such fact itself.
bool IsFact(const std::string& entry) {
  for (const char* name : kFactNames)
    if (EnvEntryIs(entry, name)) return true;
  return false;
}

// An environment value holds no NUL; a drop file's text might.
std::string EnvValue(const std::string& text) {
  std::string value;
  for (char c : text)
    if (c != '\0') value.push_back(c);
  return value;
}

// One line of the program's output as the log shows it: control characters
// in caret notation, cut to the log's width.
std::string LogShape(const std::string& line) {
  // The cut comes after the caret notation, which can turn one character into two; the other way
  // round the line could outgrow the width.
  std::string shown = CaretNotation(line);
  if (shown.size() > kRaiseLogWidth) shown.resize(kRaiseLogWidth);
  return shown;
}

// Blank lines are dropped before counting, so they neither use up the limit nor show in the number
// of lines left out.
void LogOutput(const std::string& output) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < output.size()) {
    size_t end = output.find('\n', from);
    // Output may end without a line feed; its last piece still counts as a line.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    from = end + 1;
  }
  for (size_t i = 0; i < lines.size() && i < kRaiseLogLines; ++i)
    WriteStampedLogLine(" QBR_RAISE: " + LogShape(lines[i]));
  if (lines.size() > kRaiseLogLines)
    WriteStampedLogLine(" QBR_RAISE: (" + std::to_string(lines.size() - kRaiseLogLines) +
                        " more lines not logged)");
}

std::string HowItEnded(const ProgramOutcome& o, const std::string& program) {
  switch (o.kind) {
    case ProgramOutcome::kExited:
      return "exit status " + std::to_string(o.code);
    case ProgramOutcome::kSignalled:
      return "killed by signal " + std::to_string(o.code);
    case ProgramOutcome::kTimedOut:
      // The limit is kept in milliseconds, and whole seconds are shown.
      return "no end after " + std::to_string(kRaiseLimitMs / 1000) + " seconds, stopped";
    case ProgramOutcome::kStopped:
      return "stopped, the door was told to end";
    case ProgramOutcome::kNotStarted:
      // The program's name comes from the environment, so it gets the same caret notation and cut
      // as its output.
      return "cannot run " + LogShape(program) + " (" + o.error + ")";
  }
  return "";
}
}  // namespace

// Words are split at blanks and tabs alone, and quotes mean nothing: prog "a b" gives the three
// words prog, "a and b". An unset or blank setting gives an empty list.
std::vector<std::string> RaiseCommand() {
  // The whole command, however long: a cut would run another one.
  std::string value = WholeEnvValue("QBR_RAISE");
  std::vector<std::string> words;
  std::string word;
  // The added blank ends the last word, so nothing is left to store after the loop.
  for (char c : value + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return words;
}

// The door's own environment is passed on without its facts, which are then added afresh.
// Otherwise a stale QBR_ALIAS, for one, would reach the program for a caller who has no alias.
std::vector<std::string> RaiseEnvironment(const CallState& call, std::optional<int16_t> allowance) {
  std::vector<std::string> env;
  for (const std::string& entry : Sys().Environment())
    if (!IsFact(entry)) env.push_back(entry);
  auto add = [&env](const char* name, const std::string& value) {
    env.push_back(std::string(name) + "=" + EnvValue(value));
  };
  // For facts that may be missing: an empty one is left out, while add passes it on with an empty
  // value.
  auto add_given = [&add](const char* name, const std::string& value) {
    if (!value.empty()) add(name, value);
  };
  add("QBR_FULL_NAME", call.Drop.WholeName);
  add("QBR_FIRST_NAME", call.Drop.CallerFirstName);
  add("QBR_LAST_NAME", call.Drop.CallerLastName);
  add_given("QBR_ALIAS", call.Drop.Alias);
  add_given("QBR_USER_NUMBER", call.Drop.UserNumber);
  add("QBR_OLD_LEVEL", std::to_string(call.Config.UnvalidatedLevel));
  add("QBR_NEW_LEVEL", std::to_string(call.Config.ValidatedLevel));
  // An allowance of 0 is still given, as "0"; the entry is absent when there is no allowance at
  // all.
  if (allowance) add("QBR_ALLOWANCE", std::to_string(*allowance));
  add("QBR_FLAG_RESET", call.Config.FlagToReset);
  // The file the door read, as it is spelt on disk.
  add("QBR_DROP_FILE",
      call.Node.DropFileOpened.empty() ? call.Node.DropFileName : call.Node.DropFileOpened);
  add_given("QBR_NODE", call.Drop.NodeNumber);
  return env;
}

RaiseOutcome RunRaiseCommand(const CallState& call, const std::vector<std::string>& command,
                             std::optional<int16_t> allowance) {
  ProgramOutcome o = Sys().RunQuietly(command, RaiseEnvironment(call, allowance), kRaiseLimitMs);
  // Logged however the program ended, and before the line about a failure, so its own messages
  // come first.
  LogOutput(o.output);
  // The kind is checked too, because code holds a signal number when the program was killed.
  if (o.kind == ProgramOutcome::kExited && o.code == 0) return RaiseOutcome::kRaised;
  if (o.kind == ProgramOutcome::kExited && o.code == kRaisePendingStatus)
    return RaiseOutcome::kPending;
  // An empty command has no first word to name, so it is tested before command[0] is read.
  WriteStampedLogLine(" QBR_RAISE failed: " + HowItEnded(o, command.empty() ? "" : command[0]));
  return RaiseOutcome::kFailed;
}

}  // namespace qbr
