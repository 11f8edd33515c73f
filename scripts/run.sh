#!/usr/bin/env bash
# Installs what is missing, builds, and runs the planet viewer with its shipped data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cd "$root/planet"
exec "$root/build/planet/planet" "$@"
