#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzzer for a bounded time on a copy of its seed corpus.
#   fuzz/run.sh BUILD_DIR SECONDS
# An input that makes a fuzzer fail is kept in BUILD_DIR/fuzz/findings/TIME/,
# one folder a run, where it outlives the run: fuzz_NAME FILE replays it.
set -euo pipefail
. "$(dirname "$0")/../tools/usage.bash"
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
findings=$(cd "$build" && pwd)/fuzz/findings/$(date -u +%Y%m%dT%H%M%SZ)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
# Every fuzzer that fuzz/CMakeLists.txt builds, each with the seed corpus of its name.
fuzzers=("$build"/fuzz/fuzz_*)
[ -x "${fuzzers[0]}" ] || { echo "run.sh: no fuzzer in $build/fuzz: build the fuzz preset" >&2; exit 2; }
for fuzzer in "${fuzzers[@]}"; do
  target=${fuzzer##*/fuzz_}
  cp -r "$here/corpus/$target" "$work/$target"
  mkdir -p "$findings/$target"
  echo "fuzz_$target for ${seconds}s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$target/" "$work/$target" 2>&1 |
    grep -E '^stat::(number_of_executed_units|new_units_added)|ERROR|SUMMARY|Base64|Done' || status=$?
  if [ -n "$(ls -A "$findings/$target")" ]; then
    echo "fuzz_$target failed; what it found is in $findings/$target/:"
    ls "$findings/$target"
    status=1
  else
    rmdir "$findings/$target"
  fi
done
rmdir "$findings" "$(dirname "$findings")" 2>/dev/null || true
exit "$status"
