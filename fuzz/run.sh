#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a while.
# Usage: fuzz/run.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out"
sources=$(ls common/*.cc door/*.cc terminal/*.cc sysop/*.cc validation/*.cc platform/*.cc |
  grep -v -e '_test\.cc$' -e 'door/main\.cc$')
for target in fuzz/fuzz_*.cc; do
  name=$(basename "$target" .cc)
  clang++ -std=c++20 -g -O1 -I. -fsanitize=fuzzer,address,undefined $sources "$target" \
    $(pkg-config --libs libtelnet libsodium) -o "$out/$name"
  mkdir -p "$out/$name-corpus"
  "$out/$name" -max_total_time="$seconds" -max_len=4096 "$out/$name-corpus"
done
