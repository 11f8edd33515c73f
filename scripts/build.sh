#!/usr/bin/env bash
# Configures (once) and builds one build tree. Usage: build.sh DIR [cmake -D options...]
# NUV_BUILD_TARGET=name builds just that target. Builds of one tree started side by side
# (scripts/test.sh's steps) take turns.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
mkdir -p "$dir"
exec 9>"$dir/.build.lock"
flock 9
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
elif (($#)); then
  cmake "$dir" "$@" >/dev/null
fi
cmake --build "$dir" --parallel "$("$root/scripts/cores.sh")" ${NUV_BUILD_TARGET:+--target "$NUV_BUILD_TARGET"}
