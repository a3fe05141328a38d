#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/fuzz_*.cc) with clang in a build
# directory of their own and runs each for a while over its corpus there,
# then prints each target's executions and coverage. A target that fails to
# build, or an input that breaks one, fails the run; the input is saved in
# the build directory as <target>-crash-*.
# Usage: fuzz/run.sh [seconds per target] [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${2:-build/fuzz}

mkdir -p "$dir"
cmake -S . -B "$dir" -DQBR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log" >&2; exit 1; }
cmake --build "$dir" --target fuzz_targets

summary=()
status=0
for source in fuzz/fuzz_*.cc; do
  name=$(basename "$source" .cc)
  mkdir -p "$dir/corpus/$name"
  echo "== $name: ${seconds}s"
  if "$dir/$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$dir/$name-" "$dir/corpus/$name" > "$dir/$name.log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$dir/$name.log"
  fi
  # libFuzzer's last status line and its count of runs.
  last=$(grep -E '^#[0-9]+' "$dir/$name.log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' || true)
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$dir/$name.log" | grep -oE '[0-9]+$' || echo '?')
  summary+=("$(printf '%-18s %-6s %10s execs  %s' "$name" "$result" "$runs" "$last")")
done
printf '%s\n' "${summary[@]}"
exit $status
