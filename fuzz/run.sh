#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzzer for a bounded time on a copy of its seed corpus.
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in reads dialogue; do
  cp -r "$here/corpus/$target" "$work/$target"
  echo "fuzz_$target for ${seconds}s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/$target" 2>&1 | grep -E '^stat::(number_of_executed_units|new_units_added)|ERROR|SUMMARY|Base64|Done'
  # A fuzzer that found a fault exits non-zero; pipefail passes that on.
done
