#!/usr/bin/env bash
# Installs what is missing, builds, and runs the planet viewer with its shipped data.
# With a display it opens the window; without one (or with one that cannot be opened) it
# renders one frame off screen under an Xvfb of its own and writes planet.png in the working directory. Options are passed on
# (see `scripts/run.sh --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# NUV_RUN_PLANET=PROGRAM runs that program as it is, with nothing installed or built.
planet=${NUV_RUN_PLANET:-}
if [[ -z "$planet" ]]; then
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
fi
# A display that is set but cannot be opened (no server behind it, no permission) counts as
# none.
if [[ -n "${DISPLAY:-}" ]]; then
  if xdpyinfo >/dev/null 2>&1; then
    exec "$planet" "$@"
  fi
  echo "run.sh: the display $DISPLAY cannot be opened"
fi
out="$PWD/planet.png"
echo "run.sh: no display; rendering one frame off screen into $out"
env -u DISPLAY xvfb-run -a -s "-screen 0 1280x1024x24" "$planet" --snapshot "$out" "$@"
echo "run.sh: wrote $out"
