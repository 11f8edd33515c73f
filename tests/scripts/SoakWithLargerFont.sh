#!/usr/bin/env bash
# A short soak of the built program with the font half as large again: the menus, the picker
# and the viewer are elsewhere, and the soak must still reach them and leave through
# File > Exit. Skipped (77) without the soak's X tools.
#   SoakWithLargerFont.sh SOAK_SCRIPT PLANET_PROGRAM
set -euo pipefail
for tool in xdotool xwd xvfb-run; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh --soak)"; exit 77; }
done
exec env NUV_SOAK_PLANET="$2" QT_FONT_DPI=144 "$1" 40
