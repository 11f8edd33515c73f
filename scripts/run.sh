#!/usr/bin/env bash
# Installs what is missing, builds, and runs the planet viewer with its shipped data.
# With a display it opens the window; without one it renders one frame off screen under an
# Xvfb of its own and writes planet.png in the working directory. Options are passed on
# (see `scripts/run.sh --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Only the program and what it links; the build's messages are shown when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/nuv-run-build-XXXXXX")
if ! NUV_BUILD_TARGET=planet "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "run.sh: the build failed (messages above)" >&2
  exit 1
fi
rm -f "$log"
planet="$root/build/planet/planet"
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$planet" "$@"
fi
out="$PWD/planet.png"
echo "run.sh: no display; rendering one frame off screen into $out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$planet" --snapshot "$out" "$@"
echo "run.sh: wrote $out"
