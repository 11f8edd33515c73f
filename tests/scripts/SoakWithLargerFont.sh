#!/usr/bin/env bash
# A short soak of the built program with the font half as large again: the menus, the picker
# and the viewer are elsewhere, and the soak must still reach them and leave through
# File > Exit. Skipped (77) without the soak's X tools.
#   SoakWithLargerFont.sh SOAK_SCRIPT PLANET_PROGRAM
set -euo pipefail
for tool in xdotool xwd xvfb-run; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh --soak)"; exit 77; }
done
# Under the sanitizers the toolkit's and the driver's allocations at exit are not this test's
# concern (the window's code is leak-checked in process by the MainWindow tests).
exec env NUV_SOAK_PLANET="$2" QT_FONT_DPI=144 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$1" 40
