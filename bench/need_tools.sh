#!/usr/bin/env bash
# What the bench needs beyond the build's own tools: Debian's strace counts
# the door's system calls. Installed when missing and run as root.
set -euo pipefail

need=()
for tool in strace; do
  command -v "$tool" >/dev/null || need+=("$tool")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "The bench needs: ${need[*]} (apt-get install -y ${need[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${need[@]}"
