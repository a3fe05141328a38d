#include "door/check.h"

#include <optional>

#include "codec/cp437.h"
#include "desk/letter_taking.h"
#include "door/config.h"
#include "door/drop_file.h"
#include "platform/link_choice.h"
#include "platform/platform.h"
#include "platform/serial_link.h"
#include "validation/code_key.h"
#include "validation/exit_info.h"
#include "validation/limits.h"
#include "validation/logged_codes.h"
#include "validation/mailer.h"
#include "validation/raise_command.h"
#include "validation/registration.h"
#include "validation/validation_code.h"

namespace qbr {

namespace {
// Permission bits that let group or others write, or read or write.
constexpr uint32_t kOthersWrite = 0022;
// Covers read, write and run for both group and others. A mode of 0640 passes the write mask
// above, but fails this one because the group may read.
constexpr uint32_t kOthersAny = 0077;
// Where the door stops when no PATH says where to look for a program.
const char kDefaultPath[] = "/bin:/usr/bin";

// What the door does with each of its own files.
enum class FileUse {
  kRead,    // read at every call
  kAppend,  // appended to, never through a link
  kKey,     // the secret key, the door's user's alone
};

const struct {
  const char* name;
  FileUse use;
} kDoorFiles[] = {
    // The sysop's settings.
    {kConfigName, FileUse::kRead},
    {kLimitsName, FileUse::kRead},
    // What the calls leave, and the locks of their turns.
    {kLogName, FileUse::kAppend},
    {kLettersName, FileUse::kAppend},
    {kTurnName, FileUse::kAppend},
    {"QBRLTRS.LCK", FileUse::kAppend},
    // The secret.
    {kKeyName, FileUse::kKey},
};

// Indexed by the line number LoadConfig reports, less one, so the texts must stay in the order of
// the lines in QBR.CFG.
const char* const kConfigNumbers[] = {"line 1, the unvalidated level",
                                      "line 2, the validated level", "line 3, the code shift",
                                      "line 4, the inactivity minutes"};

// Four octal digits from the top down: shifts of 9, 6, 3 and 0 turn mode 0775 into "0775". The
// first digit holds the set-id and sticky bits; anything above it, such as the file type, is left
// out.
std::string Octal(uint32_t mode) {
  std::string text;
  for (int shift = 9; shift >= 0; shift -= 3)
    text += static_cast<char>('0' + ((mode >> shift) & 7));
  return text;
}

std::string ErrorText(int rc) {
  return "error " + std::to_string(rc) + ", " + DosErrorText(rc);
}

// Text from outside (the environment, a drop file) as the sysop's terminal
// may safely show it.
std::string Shown(const std::string& text) {
  return CaretNotation(text);
}

// A read that would have ended a call, met by a reader the check runs.
struct ReadFailure {
  std::string file;
  int dos_error;
  std::string fault;
};

struct Check {
  Check(const NodeFiles& files, bool drop_named) : node(files), named(drop_named) {}

  const NodeFiles& node;
  bool named;
  // Taken once at construction, so PATH and the link variables are looked up in the same copy.
  std::vector<std::string> env = Sys().Environment();
  CheckReport report;
  // Stays empty when QBR.CFG could not be loaded; whoever reads it must test for that first.
  std::optional<DoorConfig> config;
  // The program QBR_RAISE runs, when it is one the door can run.
  std::vector<std::string> raise;
  // Tells a variable that is not set from one that names a program the door cannot run: raise is
  // empty in both cases, but only the first calls for the advice to set it.
  bool raise_set = false;

  void Problem(const std::string& line) { report.problems.push_back(line); }

  // Runs one of the door's readers with the failures that would end a call
  // told as problems, so that the check goes on to the next file. True
  // when it read its file as a call would.
  template <typename Read>
  bool ReadsLikeACall(Read read) {
    std::vector<ReadFailure> read_failures;
    OnTextReadFailure([&read_failures](const std::string& file, int rc, const std::string& fault) {
      read_failures.push_back({file, rc, fault});
    });
    read();
    OnTextReadFailure(nullptr);
    for (const ReadFailure& f : read_failures)
      Problem(
          Shown(f.file) +
          (f.fault.rfind("has ", 0) == 0 ? " " + f.fault : " cannot be read (" + f.fault + ")") +
          ": the door stops there with error " + std::to_string(f.dos_error));
    return read_failures.empty();
  }

  // The door runs as the BBS's account; a sysop at a root shell is another
  // user, whose files and rights are not the door's. In a directory another
  // account owns, the check becomes that account. False when it could not.
  bool AsTheDoorsUser(const std::string& command) {
    EntryFacts dir = Sys().LookAtEntry(".");
    if (Sys().UserId() != 0 || !dir.exists || dir.owner == 0) return true;
    std::string account = Sys().UserName(dir.owner);
    std::string number = std::to_string(dir.owner);
    std::string as = account.empty() ? "user " + number : account;
    report.notes.push_back("run as root in a directory of " + as + "'s: checked as " + as +
                           ", whom the BBS runs the door as; run it as that account:");
    report.notes.push_back("  " +
                           (account.empty() ? "setpriv --reuid=" + number + " --regid=" + number +
                                                  " --clear-groups -- "
                                            : "runuser -u " + account + " -- ") +
                           command);
    std::string why;
    if (Sys().ActAsUser(dir.owner, &why) == kDosOk) return true;
    Problem("cannot check as " + as + " (" + why + "): run the line above");
    return false;
  }

  // A user as the check names him: his login name, else his number.
  std::string UserCalled(uint32_t uid) {
    std::string name = Sys().UserName(uid);
    return name.empty() ? "user " + std::to_string(uid) : name;
  }
  void Fact(const std::string& line) { report.facts.push_back(line); }

  // The door's directory and its files: the door's user's to write, nobody
  // else's.
  void Files() {
    // Left by a letter taking that could not finish: letters outside the file.
    if (Sys().LookAtEntry(kLateLettersName).exists)
      Problem(std::string(kLateLettersName) +
              " holds letters a qbr --letters --pdf that could not finish kept: no run takes "
              "letters until, with no node in the door, you put them back (cp " +
              kLateLettersName + " " + kLettersName + ") and remove it");
    EntryFacts dir = Sys().LookAtEntry(".");
    if (dir.exists && !dir.ours)
      Problem("the door's directory (here) is " + UserCalled(dir.owner) +
              "'s, not the door's user's (" + UserCalled(Sys().UserId()) +
              "): run the check, as the BBS runs the door, as the directory's account");
    if (dir.exists && (dir.mode & kOthersWrite) != 0)
      Problem("the door's directory (here) is writable by group or others (mode " +
              Octal(dir.mode) +
              "): whoever can write there can replace the door's files; chmod 700 . (the BBS's "
              "account alone)");
    if (dir.exists && !dir.may_write)
      Problem(
          "the door's user cannot write in the door's directory (here): the door stops with "
          "error 5 when it makes QBR.LOG, QBRLTRS.TXT or QBR.KEY; give the directory to the "
          "BBS's account");
    for (const auto& file : kDoorFiles) {
      EntryFacts f = Sys().LookAtEntry(file.name);
      if (!f.exists) continue;
      if (file.use == FileUse::kKey) {
        Key(f);
      } else {
        DoorFile(f, file.use);
      }
    }
  }

  void DoorFile(const EntryFacts& f, FileUse use) {
    const std::string& name = f.name;
    if (use == FileUse::kAppend && f.link) {
      Problem(name +
              " is a symbolic link: the door refuses to write it (error 5); put the file itself "
              "in its place");
    } else if (!f.regular) {
      Problem(name +
              " is no regular file: the door stops with error 5; put the file itself in its "
              "place");
    } else if (!f.may_read || (use == FileUse::kAppend && !f.may_write)) {
      Problem("the door's user cannot " +
              std::string(use == FileUse::kAppend ? "read and write " : "read ") + name +
              ": the door stops with error 5; give it to the BBS's account");
    }
    if ((f.mode & kOthersWrite) != 0)
      Problem(name + " is writable by group or others (mode " + Octal(f.mode) + "): chmod go-w " +
              name);
    // A file copied in at a root shell stays root's: the BBS's account may
    // not change it, and root's files have no place among the door's.
    if (f.regular && !f.ours) {
      std::string me = UserCalled(Sys().UserId());
      Problem(name + " is " + UserCalled(f.owner) + "'s, not the door's user's (" + me +
              "): chown " + me + " " + name);
    }
  }

  // QBR.KEY as the door takes it: a regular file of the door's user, closed
  // to everyone else, holding a key.
  void Key(const EntryFacts& f) {
    std::string name = f.name;
    // Cleared by every refusal below. Owner and mode are both tested before giving up, so a key
    // file of another user with mode 0644 brings two problems in one run rather than one after the
    // other.
    bool private_file = true;
    if (f.link) {
      Problem(name +
              " is a symbolic link: the door refuses it (error 5); put the key file "
              "itself in its place");
      private_file = false;
    } else if (!f.regular) {
      Problem(name + " is no regular file: the door refuses it (error 5)");
      private_file = false;
    } else {
      if (!f.ours) {
        Problem(name +
                " is not the door's user's: the door refuses it (error 5); chown it to "
                "the BBS's account");
        private_file = false;
      }
      if ((f.mode & kOthersAny) != 0) {
        Problem(name + " is open to group or others (mode " + Octal(f.mode) +
                "): the door refuses it (error 5); chmod 600 " + name);
        private_file = false;
      }
    }
    // The contents are not read once the file itself is refused: a second message about the same
    // file would add nothing to act on.
    if (!private_file) return;
    CodeKey key;
    std::string fault;
    int rc = ReadCodeKey(&key, &fault);
    // ReadCodeKey may fail with a text that says what is wrong or with an error number alone. The
    // text is preferred where there is one.
    if (rc != kDosOk && !fault.empty())
      Problem(name + " " + fault + ": the door refuses it (error 5)");
    else if (rc != kDosOk)
      Problem(name + " holds no key the door can use (" + ErrorText(rc) +
              "): the door stops at the first address or code; put back the key from your "
              "backup (a new key voids every letter in the mail)");
  }

  void Settings() {
    DoorConfig read;
    int bad_number = 0;
    int rc = kDosOk;
    if (!ReadsLikeACall([&] { rc = LoadConfig(&read, &bad_number); })) return;
    if (rc == kDosFileNotFound) {
      Problem(
          "no QBR.CFG here: the door stops with exit code 2; copy it from "
          "share/doc/qbr/examples/node/ and set its levels to the BBS's");
      return;
    }
    if (rc == kDosInvalidNumber) {
      Problem(std::string("QBR.CFG ") + kConfigNumbers[bad_number - 1] +
              ", is no number: the door stops with error 106; begin the line with the number, "
              "a remark only after a blank");
      return;
    }
    if (rc != kDosOk) {
      Problem("QBR.CFG cannot be read (" + ErrorText(rc) + "): the door stops there");
      return;
    }
    config = read;
    if (read.ValidatedLevel <= read.UnvalidatedLevel)
      Problem("QBR.CFG line 2, the validated level " + std::to_string(read.ValidatedLevel) +
              ", is not above line 1, the unvalidated level " +
              std::to_string(read.UnvalidatedLevel) +
              ": a correct code raises nobody; set line 2 to the level a validated caller gets");
    std::string flag = read.FlagToReset.str();
    if (flag != "NO" && !IsFlagName(flag))
      Problem("QBR.CFG line 5 \"" + Shown(flag) +
              "\" names no flag: every raise says \"Invalid flag!\"; write A1 to D8, or NO");
  }

  // LIMITS.CTL, where the raise looks up the validated level's allowance.
  void Limits(bool record) {
    // Without a record to write it in, the allowance only goes to QBR_RAISE.
    if (named && !record) return;
    // A QBR.CFG that could not be read names no level; the file's absence
    // is still worth saying.
    std::string level = config ? std::to_string(config->ValidatedLevel) : "QBR.CFG's line 2 gives";
    // Without a drop file there is no telling whether a record will be
    // there; a BBS with a raise program of its own mostly writes none.
    const bool maybe_no_record = !named && raise_set;
    if (!Sys().FileExists(kLimitsName) && maybe_no_record) {
      Fact(
          "no LIMITS.CTL here: QBR_RAISE gets no QBR_ALLOWANCE, and where the BBS writes "
          "EXITINFO.BBS every raise logs \"LIMITS.CTL not found!\"");
      return;
    }
    if (!Sys().FileExists(kLimitsName)) {
      Problem(
          "no LIMITS.CTL here: every raise logs \"LIMITS.CTL not found!\" and sets no "
          "allowance; copy it from share/doc/qbr/examples/node/ with a line for level " +
          level);
      return;
    }
    if (!config) return;
    bool found = false;
    int16_t allowance = 0;
    int rc = kDosOk;
    if (!ReadsLikeACall(
            [&] { rc = LookUpLevelAllowance(config->ValidatedLevel, &found, &allowance); }))
      return;
    if (rc == kDosInvalidNumber) {
      Problem("LIMITS.CTL has a line that does not begin with a number before level " + level +
              "'s: every raise stops with error 106; remove headings and comment lines");
    } else if (rc != kDosOk) {
      Problem("LIMITS.CTL cannot be read (" + ErrorText(rc) + "): every raise stops there");
    } else if (!found && maybe_no_record) {
      Fact("LIMITS.CTL has no line for level " + level +
           ": QBR_RAISE gets no QBR_ALLOWANCE, and where the BBS writes EXITINFO.BBS every raise "
           "logs \"Security Level " +
           level + " Not Found In LIMITS.CTL!\"");
    } else if (!found) {
      Problem("LIMITS.CTL has no line for level " + level +
              ", QBR.CFG's validated level: every raise logs \"Security Level " + level +
              " Not Found In LIMITS.CTL!\"; add a line \"" + level + " MINUTES\"");
    }
  }

  // The program as execvpe finds it: a name with a slash as it is, a bare
  // one in the door's PATH.
  std::optional<EntryFacts> FindProgram(const std::string& program) {
    auto exact = [](const std::string& path) -> std::optional<EntryFacts> {
      EntryFacts f = Sys().LookAtEntry(path);
      // Only the very name runs; another letter case is another program.
      if (!f.exists || f.name != path) return std::nullopt;
      return f;
    };
    if (program.find('/') != std::string::npos) return exact(program);
    std::string path = EnvEntryValue(env, "PATH").value_or(kDefaultPath);
    // The first entry of that name that cannot be run. It is returned if no later directory has a
    // runnable one, so that Raise can say what is wrong with it instead of calling it missing.
    std::optional<EntryFacts> first;
    size_t from = 0;
    for (;;) {
      size_t colon = path.find(':', from);
      // An empty part of PATH means the current directory: "/bin::/opt" is searched as /bin, then
      // ".", then /opt. Without a further colon the part reaches to the end of the text.
      std::string dir = path.substr(from, colon == std::string::npos ? colon : colon - from);
      std::optional<EntryFacts> f = exact((dir.empty() ? "." : dir) + "/" + program);
      if (f && f->regular && f->may_run) return f;
      if (f && !first) first = f;
      // Tested after the part has been searched, so the last directory, or the only one, is not
      // skipped.
      if (colon == std::string::npos) return first;
      from = colon + 1;
    }
  }

  void Raise() {
    std::vector<std::string> words = RaiseCommand();
    // Recorded before any of the returns below, so that RaiseFacts knows the variable was set even
    // when its program is unusable.
    raise_set = !words.empty();
    if (!raise_set) return;
    std::string program = Shown(words[0]);
    std::optional<EntryFacts> f = FindProgram(words[0]);
    if (!f) {
      Problem("QBR_RAISE names " + program + ", which is not there" +
              (words[0].find('/') == std::string::npos ? " on PATH" : "") +
              ": every raise fails; copy the raise program there (share/doc/qbr/examples/raise/)"
              " or name it with its whole path");
      return;
    }
    if (!f->regular) {
      Problem("QBR_RAISE names " + Shown(f->name) +
              ", which is no program file: every raise fails");
      return;
    }
    if (!f->may_run) {
      Problem("QBR_RAISE names " + Shown(f->name) +
              ", which the door's user cannot run: every raise fails; chmod 700 " + Shown(f->name));
      return;
    }
    // Reported without returning: the program does run, so the command is still kept for the
    // description of the raise.
    if ((f->mode & kOthersWrite) != 0)
      Problem("QBR_RAISE's " + Shown(f->name) + " is writable by group or others (mode " +
              Octal(f->mode) + "): they could run anything as the BBS; chmod go-w " +
              Shown(f->name));
    // Reached only by a program that can be run; after the returns above, raise stays empty. The
    // first word is then replaced by the path found, so a bare name is shown as the very file that
    // runs.
    raise = words;
    raise[0] = f->name;
  }

  // What the run script tells the door of the caller: QBR_USER_NUMBER and
  // QBR_ALIAS, his account for a DORINFO file (a user number that is no
  // number, a BBS's %1 left as it stands, would make every caller one
  // account), and QBR_CHARSET, his terminal's character set.
  void RunScriptVariables() {
    std::optional<std::string> number = EnvEntryValue(env, "QBR_USER_NUMBER");
    std::optional<std::string> alias = EnvEntryValue(env, "QBR_ALIAS");
    std::string digits = number.value_or("");
    digits.erase(0, digits.find_first_not_of(' '));
    digits.erase(digits.find_last_not_of(' ') + 1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") != std::string::npos)
      Problem("QBR_USER_NUMBER=" + Shown(*number) +
              " is no user number: every DORINFO caller would be that one account; give the "
              "BBS's user number (Synchronet's %1)");
    if (std::optional<std::string> charset = EnvEntryValue(env, "QBR_CHARSET");
        charset && CallerCharsetNamed(*charset) == CallerCharset::kUnknown)
      Problem("QBR_CHARSET=" + Shown(*charset) +
              " is neither cp437 nor utf-8: the door logs it and answers the caller in code page "
              "437; leave it unset, or write utf-8");
    if (digits.empty() && alias)
      Problem(
          "QBR_ALIAS is set without QBR_USER_NUMBER: a DORINFO caller's code is then made "
          "from his name alone, which another account may share; set QBR_USER_NUMBER too");
  }

  // What a link variable's value names, or a problem when it names nothing
  // the door can use.
  std::string LinkValue(const std::string& variable, const std::string& value) {
    std::string setting = variable + "=" + Shown(value);
    LinkAddress a = ParseLinkAddress(value);
    switch (a.form) {
      case LinkForm::kUnknown:
        Problem(setting +
                " is no link: the door stops with exit code 1; use stdio, telnet:N, fd:N, a "
                "device path or locked:PATH");
        // An empty text tells the calling step to add no fact for this link.
        return "";
      case LinkForm::kStdio:
        return "the caller on the door's standard input and output (" + setting + ")";
      case LinkForm::kDescriptor:
        return "descriptor " + std::to_string(a.fd) +
               ", which the BBS hands over, the Telnet already taken out (" + setting + ")";
      case LinkForm::kTelnet:
        return "descriptor " + std::to_string(a.fd) +
               ", which the BBS hands over, speaking Telnet (" + setting + ")";
      case LinkForm::kDevice:
      case LinkForm::kLockedDevice:
        // Only the two device forms go on to the checks below, which look at a path; the other
        // forms have returned by now.
        break;
    }
    EntryFacts f = Sys().LookAtEntry(a.path);
    // A device found under another spelling counts as missing. From here the tests go from
    // existence to kind to permission, and the first to fail is the one reported.
    if (!f.exists || f.name != a.path) {
      Problem(setting + ": there is no " + Shown(a.path) +
              ": the door stops with exit code 1; name the caller's serial device");
    } else if (!f.device) {
      Problem(setting + ": " + Shown(a.path) +
              " is no serial device or terminal: the door stops with exit code 1");
    } else if (!f.may_read || !f.may_write) {
      Problem(setting + ": the door's user cannot open " + Shown(a.path) +
              ": the door stops with exit code 1; add the BBS's account to its group (dialout "
              "for a serial port)");
    }
    // Returned after a device problem as well, so the report shows both the fault and which link
    // was meant.
    return "the serial device " + Shown(a.path) +
           (a.form == LinkForm::kLockedDevice ? " at its locked speed" : "") + " (" + setting + ")";
  }

  // Without a drop file: every link variable set must name a link.
  void LinkVariables() {
    bool any = false;
    for (const char* variable : {"QBR_LINK", "QBR_COM1", "QBR_COM2", "QBR_COM3", "QBR_COM4"}) {
      std::optional<std::string> value = EnvEntryValue(env, variable);
      if (!value) continue;
      // Set before the value is judged: a variable with a bad value is still set, and must not
      // bring the line that says none is.
      any = true;
      std::string link = LinkValue(variable, *value);
      if (!link.empty()) Fact("link: " + link);
    }
    if (!any)
      Fact(
          "link: neither QBR_LINK nor QBR_COMn is set: the drop file's port line decides "
          "(COM0 a local call)");
  }

  // The link a call of this drop file is on.
  void Link(const DropFileLink& said) {
    std::string line = "\"" + Shown(said.line) + "\"";
    // Comes before ChooseLink, so no link is chosen from a line that could not be understood.
    if (!said.known) {
      Problem(node.Door32 ? "DOOR32.SYS line 1, the comm type " + line +
                                ", is not 0 to 2: the door stops with exit code 1"
                          : "the drop file's line 4, the port " + line +
                                ", is not COM0 to COM4: the door stops with exit code 1");
      return;
    }
    // Weighs the environment against what the drop file says. A link it takes from a variable is
    // checked by LinkValue, just as it is without a drop file.
    LinkChoice link = ChooseLink(env, said.said);
    switch (link.way) {
      case LinkWay::kNamed: {
        std::string named_link = LinkValue(link.variable, link.value);
        if (!named_link.empty()) Fact("link: " + named_link);
        break;
      }
      case LinkWay::kStdio:
        Fact(
            "link: the caller on the door's standard input and output (DOOR32.SYS comm type 0, "
            "no QBR_LINK)");
        break;
      case LinkWay::kUnusable:
        Problem("DOOR32.SYS comm type " + std::to_string(said.said.number) +
                " and no QBR_LINK: the door stops with exit code 1; set QBR_LINK=stdio where the "
                "BBS runs doors on a pseudo-terminal, telnet:N for its raw socket");
        break;
      case LinkWay::kNone:
        // Port 0 is a local call and no fault. For other ports the number makes both names in the
        // message, so port 2 gives COM2 and QBR_COM2.
        if (link.port == 0) {
          Fact(
              "link: none, a local call (port COM0, no QBR_LINK): the console's keyboard is "
              "the sysop's, with his keys and a shell behind Alt-J");
        } else {
          std::string com = "COM" + std::to_string(link.port);
          Problem("the drop file's port is " + com + " and neither QBR_LINK nor QBR_" + com +
                  " is set: the door stops with exit code 1; set QBR_LINK=stdio where the BBS "
                  "runs doors on a pseudo-terminal (it writes " +
                  com + " for telnet callers too), QBR_" + com + " to the device for a modem");
        }
        break;
    }
  }

  // The caller of the drop file, as menus E and R see him.
  void Caller() {
    DropInfo drop;
    DropFileLink said;
    int rc = kDosOk;
    if (!ReadsLikeACall([&] { rc = LoadDropFile(node, &drop, &said); })) {
      Limits(false);
      return;
    }
    std::string drop_name = Shown(node.DropFileName);
    if (rc == kDosFileNotFound) {
      Problem("no drop file " + drop_name +
              ": the door stops with exit code 3; name the file "
              "the BBS writes for the node");
      Limits(false);
      return;
    }
    if (rc != kDosOk) {
      Problem("the drop file " + drop_name + " cannot be read (" + ErrorText(rc) +
              "): the door stops there");
      Limits(false);
      return;
    }
    Link(said);

    ExitInfoRecord record;
    int record_rc = PeekExitInfo(node, record);
    bool has_record = record_rc != kDosFileNotFound;
    std::string record_name = Shown(node.ExitInfoName);
    if (has_record && record_rc != kDosOk) {
      Problem(record_name + " cannot be read (" + ErrorText(record_rc) +
              "): the door stops at menus E and R");
      return;
    }
    if (has_record && !Sys().LookAtEntry(node.ExitInfoName).may_write)
      Problem("the door's user cannot write " + record_name +
              ": a correct code stops with error 5; let the BBS's account write it");
    Limits(has_record);

    std::string name = CallerWholeName(drop);
    int16_t level = has_record ? SecurityLevel(record) : drop.SecurityLevel;
    std::string source =
        has_record ? record_name : (node.Door32 ? "DOOR32.SYS line 8" : "the drop file's line 11");
    std::string caller =
        "caller: " + Shown(name) + ", level " + std::to_string(level) + " from " + source;
    if (!drop.Alias.empty()) caller += "; alias " + Shown(drop.Alias.str());
    if (!drop.UserNumber.empty()) caller += "; user number " + Shown(drop.UserNumber.str());
    Fact(caller);
    Fact(std::string("colour: ") + (drop.AnsiEnabled ? "ANSI" : "none, plain text"));
    if (!NameCanHaveCode(name))
      Problem("the drop file gives the caller no name: menus E and R refuse him");
    if (!config) return;
    std::string unvalidated = std::to_string(config->UnvalidatedLevel);
    std::string validated = std::to_string(config->ValidatedLevel);
    if (level != config->UnvalidatedLevel) {
      Problem("the caller's level " + std::to_string(level) + " (" + source +
              ") is not QBR.CFG's line 1, " + unvalidated +
              ": menus E and R are closed to him; for a new caller's drop file, set line 1 to "
              "the level the BBS gives new callers");
    } else {
      Fact("menus E and R: open to him (level " + unvalidated + ", QBR.CFG line 1)");
    }
    RaiseFacts(has_record, validated);
  }

  void RaiseFacts(bool has_record, const std::string& validated) {
    std::string flag = config->FlagToReset.str();
    std::string command;
    for (const std::string& word : raise) command += (command.empty() ? "" : " ") + Shown(word);
    if (has_record) {
      Fact("raise: a correct code sets level " + validated + " in " + Shown(node.ExitInfoName) +
           (IsFlagName(flag) ? ", clears flag " + Shown(flag) : "") +
           ", for the BBS to read back when the door ends");
      if (!raise.empty()) Fact("raise: then QBR_RAISE runs " + command);
    } else if (!raise.empty()) {
      Fact("raise: no EXITINFO.BBS; a correct code runs QBR_RAISE: " + command +
           " with QBR_NEW_LEVEL=" + validated);
    } else if (!raise_set && !node.Door32) {
      // Synchronet writes EXITINFO.BBS beside the drop file for the call and
      // deletes both after it: a drop file looked at later has none.
      Fact(
          "raise: no EXITINFO.BBS beside the drop file now, and no QBR_RAISE: where the BBS "
          "writes one there for each call (Synchronet's RBBS/QuickBBS type) it reads the raise "
          "back from it; else a correct code is logged and you raise the caller by hand, or set "
          "QBR_RAISE to the BBS's raise program (share/doc/qbr/examples/raise/)");
    } else if (!raise_set) {
      // Mystic's sysop raises callers by hand; on another BBS QBR_RAISE is missing.
      Fact(
          "raise: nowhere, no EXITINFO.BBS beside the drop file and no QBR_RAISE: a correct "
          "code is logged and you raise the caller by hand, or set QBR_RAISE to the BBS's "
          "raise program (share/doc/qbr/examples/raise/)");
    }
  }
};
}  // namespace

CheckReport CheckDoor(const NodeFiles& node, bool named, const std::string& command) {
  Check check(node, named);
  if (!check.AsTheDoorsUser(command)) return check.report;
  check.Files();
  check.Settings();
  check.Raise();
  check.RunScriptVariables();
  if (named) {
    check.Caller();
  } else {
    check.LinkVariables();
    check.Limits(false);
    check.Fact(
        "caller: no drop file named: qbr --check DROPFILE tells what the door would do "
        "for the caller of that drop file");
  }
  return check.report;
}

std::string ShellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    bool plain = !word.empty() && word.find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789-_./=:@%+,") == std::string::npos;
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string CheckReportText(const CheckReport& report) {
  std::string text;
  for (const std::string& line : report.notes) text += line + "\n";
  for (const std::string& line : report.problems) text += "problem: " + line + "\n";
  for (const std::string& line : report.facts) text += line + "\n";
  size_t n = report.problems.size();
  text += n == 0 ? "qbr --check: no problems\n"
                 : "qbr --check: " + std::to_string(n) + (n == 1 ? " problem\n" : " problems\n");
  return text;
}

}  // namespace qbr
