#!/usr/bin/env bash
# A time-lapse of 100 frames through one context (--frames 100) against 100 separate
# --snapshot runs of the same frames, alternating; prints the median wall time of each and
# their ratio (frames / separate).
set -euo pipefail
src="@CMAKE_SOURCE_DIR@"
planet="@CMAKE_BINARY_DIR@/planet/planet"
runs=${RUNS:-3}
frames=${FRAMES:-100}
step=60
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ ! -x "$planet" ]]; then
  planet="$src/build/planet/planet"
  cmake --build "$src/build" --target planet >/dev/null
fi
common=(--markers "$src/planet/Locations.txt" --texture "$src/planet/Earth.jpg" --date 2030-01-01T00:00:00)
utc0=$(date -u -d 2026-06-21T00:00:00Z +%s)

seconds() { local t0 t1; t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'; }
one_run() {
  "$planet" --snapshot "$work/lapse.png" --frames "$frames" --step "$step" --utc 2026-06-21T00:00:00Z "${common[@]}" 2>/dev/null
}
separate_runs() {
  for ((k = 1; k <= frames; ++k)); do
    local utc; utc=$(date -u -d "@$((utc0 + (k - 1) * step))" +%Y-%m-%dT%H:%M:%SZ)
    "$planet" --snapshot "$work/alone-$k.png" --time $(((k - 1) * step)) --utc "$utc" "${common[@]}"
  done
}
: > "$work/one.txt"; : > "$work/separate.txt"
for ((i = 0; i < runs; ++i)); do
  seconds one_run >> "$work/one.txt"
  seconds separate_runs >> "$work/separate.txt"
done
last=$(printf "%s/lapse-%04d.png" "$work" "$frames")
[[ -s "$last" && -s "$work/alone-$frames.png" ]] || { echo "bench_timelapse: a run wrote no picture"; exit 1; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ot=$(median < "$work/one.txt"); st=$(median < "$work/separate.txt")
echo "planet --snapshot --frames $frames: ${ot} s (median of $runs)"
echo "$frames x planet --snapshot:       ${st} s (median of $runs)"
awk -v a="$ot" -v b="$st" 'BEGIN { printf "RATIO wall time frames / separate = %.3f (goal <= 0.2)\n", a / b }'
awk -v a="$ot" -v b="$st" 'BEGIN { exit !(a / b <= 0.2) }' ||
  { echo "GOAL MISSED: wall time frames / separate (goal <= 0.2)"; exit 1; }
