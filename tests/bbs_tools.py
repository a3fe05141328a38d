"""Stand-ins for the BBSes' own tools that the raise programs in
examples/raise/ run, for the tests: each keeps the BBS's users in a file of
its directory and records every call in `called` there, and its `mode` file
makes it work, say it worked and change nothing, or fail."""

import json
import os

# The door's exit status of a raise the BBS only has from the caller's next call.
PENDING = 99


def set_mode(directory, mode):
    """"works", "nothing" or "fails"."""
    with open(os.path.join(directory, "mode"), "w") as f:
        f.write(mode)


def install(directory, name, text, mode="works"):
    """The stand-in `text` as `name` in `directory`, ready to run."""
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    set_mode(directory, mode)
    return path


def save(directory, name, data):
    """A stand-in's users, as JSON."""
    with open(os.path.join(directory, name), "w") as f:
        json.dump(data, f)


def load(directory, name):
    with open(os.path.join(directory, name)) as f:
        return json.load(f)


# What every Python stand-in does first: record where it ran and its
# arguments, and read its mode.
PROLOGUE = r'''#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
args = sys.argv[1:]
with open(os.path.join(here, "called"), "a") as f:
    f.write(json.dumps({"cwd": os.getcwd(), "argv": args}) + "\n")
mode = open(os.path.join(here, "mode")).read().strip()
'''

# oputil.js as far as enigma-raise uses it: `user info WHO` and `user group
# WHO +GROUP`, WHO a user number or a user name (any letter case, as
# ENiGMA½'s lookup is), `--config DIR` anywhere. The users are users.json.
OPUTIL = PROLOGUE + r'''if "--config" in args:
    at = args.index("--config")
    del args[at:at + 2]
if mode == "fails":
    print("Error: SQLITE_CANTOPEN: unable to open database file", file=sys.stderr)
    sys.exit(1)
path = os.path.join(here, "users.json")
users = json.load(open(path))
who = args[2]
found = [u for u in users if (str(u["id"]) == who if who.isdigit() else u["name"].lower() == who.lower())]
if not found:
    print("No matching username", file=sys.stderr)
    sys.exit(1)
user = found[0]
if args[:2] == ["user", "info"]:
    print("User information:")
    print("Username     : %s%s" % (user["name"], " (root/SysOp)" if user["id"] == 1 else ""))
    print("Real name    : N/A")
    print("ID           : %d" % user["id"])
    print("Status       : active")
    print("Groups       : %s" % ", ".join(user["groups"]))
elif args[:2] == ["user", "group"]:
    if mode == "works" and args[3][1:] not in user["groups"]:
        user["groups"].append(args[3][1:])
        json.dump(users, open(path, "w"))
    print("User groups modified")
'''

# wwivutil as far as wwiv-raise uses it: `users asv --user=N --asv=K`, which
# raises the SL to preset K's (never lowers it), and `acs --user=N "user.sl
# == X"`. The users' SLs and the presets are state.json.
WWIVUTIL = PROLOGUE + r'''import re
path = os.path.join(here, "state.json")
state = json.load(open(path))
opts = dict(a[2:].split("=", 1) for a in args if a.startswith("--"))
user = opts["user"]
if mode == "fails" or user not in state["sl"]:
    print("Unable to find user number: %s" % user)
    sys.exit(1)
if args[:2] == ["users", "asv"]:
    preset = state["presets"].get(opts["asv"], 10)
    if mode == "works" and preset > state["sl"][user]:
        state["sl"][user] = preset
        json.dump(state, open(path, "w"))
    print("Done!", end="")
elif args[0] == "acs":
    expr = args[-1]
    wanted = int(re.fullmatch(r"user\.sl == (\d+)", expr).group(1))
    print("Evaluate: '%s' %s" % (expr, "evaluated to TRUE" if state["sl"][user] == wanted
                                   else "evaluated to FALSE"))
    print()
'''

# sqlite3 for magicka-raise and envy-raise: the real one, recorded; one that drops every
# UPDATE and says nothing; one that fails.
SQLITE = r'''#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/called"
case $(cat "$here/mode") in
    fails) echo "Error: unable to open database" >&2; exit 1 ;;
    nothing) case $* in *UPDATE*) exit 0 ;; esac ;;
esac
exec /usr/bin/sqlite3 "$@"
'''
