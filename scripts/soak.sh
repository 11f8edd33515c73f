#!/usr/bin/env bash
# Soak run of the planet window: starts it under an Xvfb of its own and drives it with real X
# input (xdotool) for SECONDS (default 60): drags with each mouse button, the wheel both
# ways, the menus by mouse, date changes through the picker (arrow keys on its day field and
# a day clicked in its calendar), window resizes. Every few seconds it samples the program's
# resident memory and checks that the window still shows new frames (two screenshots of the
# spinning globe a second apart must differ). Fails when the program dies, when the window
# stops rendering, or when memory keeps growing after the warm-up; at the end it leaves
# through File > Exit and the program must exit with status 0.
# Usage: soak.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] && ((seconds >= 30)) || { echo "soak.sh: SECONDS must be a number >= 30" >&2; exit 2; }

if [[ -z "${NUV_SOAK_XVFB:-}" ]]; then
  "$root/scripts/setup.sh" --soak
  NUV_BUILD_TARGET=planet "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # No window manager: the window keeps the position and size the program gives it.
  exec env NUV_SOAK_XVFB=1 "$root/scripts/with-xvfb.sh" "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-soak-XXXXXX")
planet_pid=
cleanup() {
  if [[ -n "$planet_pid" ]] && kill -0 "$planet_pid" 2>/dev/null; then kill "$planet_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "soak: FAILED: $*" >&2
  if [[ -s "$work/planet.log" ]]; then echo "soak: the program's output:" >&2; tail -n 30 "$work/planet.log" >&2; fi
  exit 1
}

cd "$root/planet"  # the shipped data
"$root/build/planet/planet" >"$work/planet.log" 2>&1 &
planet_pid=$!
wid=$(timeout 60 xdotool search --sync --name '^NuvScenePlanet$' 2>/dev/null | head -n 1) || true
[[ -n "$wid" ]] || fail "the window did not appear within 60 s"
xdotool windowfocus "$wid" 2>/dev/null || true

events=0
cycle=0
x() {  # one xdotool command; every mouse, wheel and key action counts as an event
  local n
  n=$(printf '%s\n' "$@" | grep -cE '^(click|mousedown|mouseup|key|mousemove|windowsize)$' || true)
  events=$((events + n))
  xdotool "$@" >/dev/null 2>&1 || fail "xdotool $* failed"
}
alive() { kill -0 "$planet_pid" 2>/dev/null || { wait "$planet_pid" || true; fail "the program died"; }; }
geometry() { eval "$(xdotool getwindowgeometry --shell "$wid")"; }  # X Y WIDTH HEIGHT
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$planet_pid/status"; }
shot() { xwd -id "$wid" -silent | md5sum | cut -c1-16; }

# The window's layout: a menu bar (19 px), the tool bar with the date picker (29 px), then the
# viewer. Menu items are 22 px high, starting 2 px below the bar.
menu() {  # TITLE_X ITEM: opens a menu by its title and clicks item ITEM (0-based)
  geometry
  x mousemove $((X + $1)) $((Y + 9)) click 1
  sleep 0.4
  x mousemove $((X + $1 + 35)) $((Y + 19 + 11 + 22 * $2)) click 1
  sleep 0.3
}
spin_toggle() { menu 15 0; }

# Frames: two screenshots a second apart must differ while the globe spins. A still
# window gets a second chance after a short settle (a popup or resize may just have ended).
check_frames() {
  local a b
  for attempt in 1 2; do
    a=$(shot); sleep 1; b=$(shot)
    [[ "$a" != "$b" ]] && return 0
    sleep 2
  done
  fail "the window stopped rendering new frames (two screenshots a second apart are the same)"
}

drag() {  # BUTTON DX DY
  geometry
  local cx=$((X + WIDTH / 2)) cy=$((Y + 48 + (HEIGHT - 48) / 2))
  x mousemove "$cx" "$cy" mousedown "$1"
  for step in 1 2 3 4 5 6; do x mousemove $((cx + $2 * step / 6)) $((cy + $3 * step / 6)); sleep 0.03; done
  x mouseup "$1"
}

wheel() {  # BUTTON (4 up, 5 down) COUNT
  geometry
  x mousemove $((X + WIDTH / 2)) $((Y + 48 + (HEIGHT - 48) / 2))
  for ((i = 0; i < $2; ++i)); do x click "$1"; sleep 0.05; done
}

picker_keys() {  # KEY COUNT: steps the picker's day field with the arrow keys
  geometry
  x mousemove $((X + 12)) $((Y + 33)) click 1
  for ((i = 0; i < $2; ++i)); do x key "$1"; sleep 0.05; done
}

picker_calendar() {  # CELL: opens the calendar popup and clicks one of its day cells
  geometry
  x mousemove $((X + 97)) $((Y + 33)) click 1
  sleep 0.5
  # The calendar opens below the picker: days in a 7 x 6 grid (33 x 18 px cells) under its
  # navigation bar; the second to fifth rows are days of the month shown.
  x mousemove $((X + 19 + 33 * ($1 % 7))) $((Y + 111 + 18 * ($1 / 7 % 4))) click 1
  sleep 0.3
  x key Escape  # closes the popup when the click landed on its frame
}

resize() {  # WIDTH HEIGHT
  x windowsize "$wid" "$1" "$2"
  sleep 0.5
}

samples=()
last_sample=0
sample() {  # every 2 s at most
  alive
  local now=$(($(date +%s) - start))
  ((now - last_sample >= 2 || ${#samples[@]} == 0)) || return 0
  samples+=("$now $(rss_kb)")
  last_sample=$now
  if ((now - last_report >= 30)); then
    echo "soak: ${now}s: ${cycle} cycles, ${events} input events, RSS ${samples[-1]#* } kB"
    last_report=$now
  fi
}
last_report=0

start=$(date +%s)
sleep 3
alive
check_frames
sample
echo "soak: window $wid, ${seconds}s of input; RSS at start $(rss_kb) kB"

while (($(date +%s) - start < seconds - 5)); do
  cycle=$((cycle + 1))
  drag 1 120 40; drag 1 -80 -60; sample
  drag 2 60 -30; drag 3 -50 70; sample
  wheel 4 3; wheel 5 3; sample
  menu 60 $((cycle % 4)); sample     # Markers: Round, Smooth, Smooth Additive, Square in turn
  spin_toggle; sleep 0.5; spin_toggle; sample
  picker_keys Up 2; picker_keys Down 1; sample
  picker_calendar $((cycle * 5)); sample
  case $((cycle % 3)) in
    0) resize 640 560 ;;
    1) resize 400 380 ;;
    2) resize 483 510 ;;
  esac
  sample
  check_frames
  sample
done

# Leave through the menu: File > Exit (the second item, below a separator).
geometry
x mousemove $((X + 15)) $((Y + 9)) click 1
sleep 0.4
x mousemove $((X + 50)) $((Y + 54)) click 1
for ((i = 0; i < 100; ++i)); do kill -0 "$planet_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$planet_pid" 2>/dev/null; then fail "File > Exit did not end the program"; fi
status=0
wait "$planet_pid" || status=$?
planet_pid=
((status == 0)) || fail "the program exited with status $status"

# Memory: after the warm-up (the longer of 40 s and the first third: caches, the calendar's
# first popup, each of the window sizes), the samples fall in three groups; growing from
# group to group, by more than 8 MB and 5% overall, is a leak.
echo "soak: RSS samples (seconds kB): ${samples[*]}" | fold -s -w 120
n=${#samples[@]}
first_kb=${samples[0]#* }
last_kb=${samples[n - 1]#* }
printf '%s\n' "${samples[@]}" | awk -v total="$seconds" '
  $1 >= (total / 3 > 40 ? total / 3 : 40) { kb[++n] = $2 }
  END {
    if (n < 3) exit 0
    third = int(n / 3)
    for (i = 1; i <= third; ++i) a += kb[i]
    for (i = third + 1; i <= 2 * third; ++i) b += kb[i]
    for (i = n - third + 1; i <= n; ++i) c += kb[i]
    a /= third; b /= third; c /= third
    printf "soak: RSS after warm-up, mean of each third: %.0f, %.0f, %.0f kB\n", a, b, c
    if (c > b && b > a && c - a > 8192 && c - a > 0.05 * a) exit 1
  }' || fail "resident memory keeps growing after the warm-up"
echo "soak: passed: ${cycle} cycles, ${events} input events, RSS ${first_kb} kB at start, ${last_kb} kB at the end"
