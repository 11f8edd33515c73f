#!/usr/bin/env bash
# Installs what is missing, builds, and runs the planet viewer with its shipped data.
# With a display it opens the window; without one it renders one frame off screen under an
# Xvfb of its own and writes planet.png in the working directory. Options are passed on
# (see `scripts/run.sh --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
planet="$root/build/planet/planet"
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$planet" "$@"
fi
out="$PWD/planet.png"
echo "run.sh: no display; rendering one frame off screen into $out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$planet" --snapshot "$out" "$@"
echo "run.sh: wrote $out"
