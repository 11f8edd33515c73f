#!/usr/bin/env bash
# Configures (once) and builds one build tree. Usage: build.sh DIR [cmake -D options...]
# NUV_BUILD_TARGET=name builds just that target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
elif (($#)); then
  cmake "$dir" "$@" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" ${NUV_BUILD_TARGET:+--target "$NUV_BUILD_TARGET"}
