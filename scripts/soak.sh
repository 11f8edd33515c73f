#!/usr/bin/env bash
# Soak run of the planet window: starts it under an Xvfb of its own and drives it with real X
# input (xdotool) for SECONDS (default 360): drags with each mouse button, the wheel both
# ways, the menus (opened at their titles, items chosen with the keyboard), date changes
# through the picker (arrow keys on its first field, and a day chosen with the keyboard in
# its calendar), window resizes. The controls are found where the running window says they
# are (NUV_PLANET_CONTROLS), so the style, the font and the toolkit's version do not matter.
# Every few seconds it samples the program's resident memory and checks that the window
# still shows new frames (two screenshots of the spinning globe a second apart must differ).
# Fails when the program dies, when the window stops rendering, or when memory grows after
# the warm-up at 0.5 MB a minute or more (judged over 160 s or more after a two-minute
# warm-up, so a leak of 1 MB a minute fails it); at the end it leaves through File > Exit and the program must
# exit with status 0.
# Usage: soak.sh [SECONDS]        (30 or more; below 290 the memory is not judged)
#        soak.sh --judge-memory [WARMUP]   reads "SECONDS KB" samples on standard input and
#                                 gives the memory verdict alone (exit 1: growing), the warm-up
#                                 WARMUP seconds (default 120)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Memory: the samples after the warm-up (two minutes: caches, the calendar's first popup, each
# of the window sizes, the allocator settling) must span 160 s or more; a least-squares line through them rising by
# 0.5 MB a minute or more is a leak. Prints the verdict; exit 1 for a leak, 2 when the
# samples are too few or too short to judge. Growth that stops (a cache filled once, more
# markers shown as the date passes theirs) is no leak: each third of the samples must also be
# above the one before by half of what 0.5 MB a minute adds over a third (a single step with
# the sampling's noise on either side of it is not).
# The warm-up also lasts until the input has gone round every combination once (marker style,
# window size and the date's advance repeat every twelve cycles; the markers shown grow with
# the date): a slow machine takes longer to get there, and its growth until then is no leak.
warmup=120
warmup_cycles=13
judged=160
judge_memory() {
  awk -v warmup="$warmup" -v judged="$judged" '
    $1 >= warmup { t[++n] = $1; kb[n] = $2 }
    END {
      if (n < 10 || t[n] - t[1] < judged) {
        printf "soak: memory not judged: %d samples over %d s after the warm-up (needs %d s)\n", n, n ? t[n] - t[1] : 0, judged
        exit 2
      }
      for (i = 1; i <= n; ++i) { st += t[i]; sk += kb[i] }
      mt = st / n; mk = sk / n
      for (i = 1; i <= n; ++i) { num += (t[i] - mt) * (kb[i] - mk); den += (t[i] - mt) ^ 2 }
      slope = num / den * 60 / 1024  # MB a minute
      third = int(n / 3)
      for (i = 1; i <= third; ++i) a += kb[i] / third
      for (i = third + 1; i <= 2 * third; ++i) b += kb[i] / third
      for (i = n - third + 1; i <= n; ++i) c += kb[i] / third
      printf "soak: RSS after the warm-up: %.0f kB on average, growing %.2f MB a minute over %d s (thirds %.0f, %.0f, %.0f kB)\n", mk, slope, t[n] - t[1], a, b, c
      step = 0.25 * 1024 * (t[n] - t[1]) / 3 / 60  # kB
      if (slope >= 0.5 && c > b + step && b > a + step) exit 1
    }'
}
if [[ "${1:-}" == --judge-memory ]]; then
  warmup=${2:-$warmup}
  judge_memory
  exit
fi

seconds=${1:-360}
[[ "$seconds" =~ ^[0-9]+$ ]] && ((seconds >= 30)) || { echo "soak.sh: SECONDS must be a number >= 30" >&2; exit 2; }

# NUV_SOAK_PLANET=PROGRAM soaks that program as it is, with nothing installed or built.
if [[ -z "${NUV_SOAK_XVFB:-}" ]]; then
  if [[ -z "${NUV_SOAK_PLANET:-}" ]]; then
    "$root/scripts/setup.sh" --soak
    NUV_BUILD_TARGET=planet "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  # No window manager: the window keeps the position and size the program gives it.
  exec env NUV_SOAK_XVFB=1 "$root/scripts/with-xvfb.sh" "$0" "$@"
fi
planet=${NUV_SOAK_PLANET:-$root/build/planet/planet}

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
NUV_PLANET_CONTROLS="$work/controls" "$planet" >"$work/planet.log" 2>&1 &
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
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$planet_pid/status"; }
shot() { xwd -id "$wid" -silent | md5sum | cut -c1-16; }

# Where a control is now, as the window writes it: sets CX CY (its centre) and CL CT CW CH.
control() {  # NAME
  local line
  line=$(grep -m1 "^$1 " "$work/controls" 2>/dev/null) || fail "the window does not say where \"$1\" is"
  read -r _ CL CT CW CH <<<"$line"
  CX=$((CL + CW / 2)) CY=$((CT + CH / 2))
}
menu() {  # TITLE ITEM: opens a menu at its title and chooses item ITEM (0-based, separators skipped)
  control "$1"
  x mousemove "$CX" "$CY" click 1
  sleep 0.4
  for ((i = 0; i <= $2; ++i)); do x key Down; done
  x key Return
  sleep 0.3
}
spin_toggle() { menu File 0; }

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
  control viewer
  x mousemove "$CX" "$CY" mousedown "$1"
  for step in 1 2 3 4 5 6; do x mousemove $((CX + $2 * step / 6)) $((CY + $3 * step / 6)); sleep 0.03; done
  x mouseup "$1"
}

wheel() {  # BUTTON (4 up, 5 down) COUNT
  control viewer
  x mousemove "$CX" "$CY"
  for ((i = 0; i < $2; ++i)); do x click "$1"; sleep 0.05; done
}

picker_keys() {  # KEY COUNT: steps the picker's first field with the arrow keys
  control picker
  x mousemove $((CL + 4)) "$CY" click 1
  for ((i = 0; i < $2; ++i)); do x key "$1"; sleep 0.05; done
}

picker_calendar() {  # CELL: opens the calendar at the picker's drop-down button and moves to a day
  control picker
  x mousemove $((CL + CW - 6)) "$CY" click 1
  sleep 0.5
  local i
  for ((i = 0; i < $1 % 7; ++i)); do x key Right; done
  for ((i = 0; i < $1 / 7 % 4; ++i)); do x key Down; done
  x key Return  # chooses the day and closes the calendar
  sleep 0.3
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

warm_at=
while (($(date +%s) - start < seconds - 5)); do
  cycle=$((cycle + 1))
  ((cycle != warmup_cycles + 1)) || warm_at=$(($(date +%s) - start))
  drag 1 120 40; drag 1 -80 -60; sample
  drag 2 60 -30; drag 3 -50 70; sample
  wheel 4 3; wheel 5 3; sample
  menu Markers $((cycle % 4)); sample  # Round, Smooth, Smooth Additive, Square in turn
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
menu File 1
for ((i = 0; i < 100; ++i)); do kill -0 "$planet_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$planet_pid" 2>/dev/null; then fail "File > Exit did not end the program"; fi
status=0
wait "$planet_pid" || status=$?
planet_pid=
((status == 0)) || fail "the program exited with status $status"

echo "soak: RSS samples (seconds kB): ${samples[*]}" | fold -s -w 120
n=${#samples[@]}
first_kb=${samples[0]#* }
last_kb=${samples[n - 1]#* }
verdict=0
if [[ -z "$warm_at" ]]; then
  echo "soak: memory not judged: the input went round only $cycle of the $warmup_cycles cycles of the warm-up"
else
  ((warm_at <= warmup)) || { echo "soak: the warm-up lasted ${warm_at}s, until the input had gone round $warmup_cycles cycles"; warmup=$warm_at; }
  printf '%s\n' "${samples[@]}" | judge_memory || verdict=$?
fi
((verdict != 1)) || fail "resident memory keeps growing after the warm-up"
echo "soak: passed: ${cycle} cycles, ${events} input events, RSS ${first_kb} kB at start, ${last_kb} kB at the end"
