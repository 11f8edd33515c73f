#!/usr/bin/env bash
# The planet window's frame rate (--measure-frames) with the declared lighting and with the
# realistic lighting and city lights, alternating, with the shipped markers at the declared
# size and at 1920x1000, and with a million markers at 1920x1000; prints the median rate of
# each and checks the goals (realistic: above 60 frames a second with the shipped markers,
# above 30 with a million).
set -euo pipefail
src="@CMAKE_SOURCE_DIR@"
planet="@CMAKE_BINARY_DIR@/planet/planet"
runs=${RUNS:-3}
frames=${FRAMES:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ ! -x "$planet" ]]; then
  planet="$src/build/planet/planet"
  cmake --build "$src/build" --target planet >/dev/null
fi
# A million markers spread over the globe, all shown.
awk 'BEGIN { srand(20030704); for (i = 0; i < 1000000; ++i)
  printf "%.4f %.4f %d 01/01/2000\n", rand() * 360 - 180, rand() * 180 - 90, i % 2 }' > "$work/million.txt"

rate() {  # options... -> frames per second
  local out
  out=$(ASAN_OPTIONS=detect_leaks=0 "$planet" --measure-frames "$frames" "$@" 2>/dev/null)
  awk '/^frames per second:/ { print $4; found = 1 } END { if (!found) exit 1 }' <<< "$out"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
failed=0
measure() {  # name goal options...
  local name=$1 goal=$2; shift 2
  : > "$work/declared.txt"; : > "$work/realistic.txt"
  for ((i = 0; i < runs; ++i)); do
    rate "$@" >> "$work/declared.txt" || { echo "bench_lighting: no frame rate ($name, declared)"; exit 1; }
    rate "$@" --lighting realistic --night EarthNight.jpg >> "$work/realistic.txt" ||
      { echo "bench_lighting: no frame rate ($name, realistic)"; exit 1; }
  done
  local d r
  d=$(median < "$work/declared.txt"); r=$(median < "$work/realistic.txt")
  echo "$name: declared ${d} fps, realistic with city lights ${r} fps (medians of $runs)"
  if awk -v r="$r" -v g="$goal" 'BEGIN { exit !(r > g) }'; then
    echo "RATE realistic $name = $r fps (goal > $goal)"
  else
    echo "RATE realistic $name = $r fps (goal > $goal): MISSED"
    failed=1
  fi
}
measure "shipped markers, 483x462" 60
measure "shipped markers, 1920x1000" 60 --size 1920x1000
measure "a million markers, 1920x1000" 30 --size 1920x1000 --markers "$work/million.txt" --date 2030-01-01T00:00:00
exit $failed
