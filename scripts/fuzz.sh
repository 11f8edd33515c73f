#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, after
# replaying its seed corpus. Usage: fuzz.sh SECONDS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
NUV_BUILD_TARGET=fuzzers "$root/scripts/build.sh" "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUV_BUILD_FUZZ=ON -DNUV_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
shopt -s nullglob
for target in "$root"/build-fuzz/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus="$root/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "-- $name: replaying seeds, then ${seconds}s"
  "$target" -runs=0 "$corpus"
  log="$work.log"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 "$work" >"$log" 2>&1; then
    tail -n 60 "$log"; echo "fuzz: $name failed" >&2; exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss" "$log" || true
  rm -f "$log"
  rm -rf "$work"
done
