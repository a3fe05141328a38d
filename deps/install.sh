#!/bin/sh
# deps/install.sh LIST...: installs the Debian packages named in deps/LIST (or
# in the file LIST, given by its absolute path) that are missing, and says
# nothing when none is. As root through apt-get, else
# through sudo where there is one; otherwise it prints the apt-get line to run
# and fails.
set -eu
cd "$(dirname "$0")"

packages=
for list in "$@"; do
  if [ ! -f "$list" ]; then
    echo "deps/install.sh: no package list $list in deps/" >&2
    exit 2
  fi
  packages="$packages $(sed -e 's/#.*//' "$list")"
done

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "Not a Debian system (no dpkg-query): make sure these, or their equivalents, are" \
    "installed:" $packages >&2
  exit 0
fi

missing=
for p in $packages; do
  case " $missing " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed ||
    missing="$missing $p"
done
missing=${missing# }
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=
elif command -v sudo >/dev/null 2>&1; then
  as_root=sudo
  echo "Installing through sudo: $missing"
else
  echo "These Debian packages are missing: $missing" >&2
  echo "Install them as root, then run this again:" >&2
  echo "  apt-get install $missing" >&2
  exit 1
fi

echo "Installing the missing Debian packages: $missing"
# A lock held by another apt is waited for rather than failed on.
apt="$as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300"
# shellcheck disable=SC2086 # one word per package
if ! { $apt update && $apt -y install $missing; }; then
  echo "Could not install them; as root: apt-get install $missing" >&2
  exit 1
fi
