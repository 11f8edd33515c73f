#!/usr/bin/env bash
# One off-screen frame of the planet viewer against xplanet drawing the same texture and
# markers at the same size, and against the floor: a hand-written GLX program that uploads
# the same texture mipmapped and draws it once. Alternating; prints median wall time and
# peak memory of each and their ratios (planet / xplanet, planet / floor).
set -euo pipefail
src="@CMAKE_SOURCE_DIR@"
planet="@CMAKE_BINARY_DIR@/planet/planet"
floor="@NUV_TEXTURE_FLOOR_PROGRAM@"
runs=${RUNS:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-bench-snapshot-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ ! -x "$planet" ]]; then
  planet="$src/build/planet/planet"
  cmake --build "$src/build" --target planet >/dev/null
fi
command -v xplanet >/dev/null || { echo "bench_snapshot: xplanet is not installed (scripts/setup.sh --bench)"; exit 1; }

# The same markers in xplanet's format (latitude longitude, a colour by kind).
awk '{ printf "%s %s \"\" color=%s\n", $2, $1, ($3 % 256 == 1 ? "red" : "yellow") }' "$src/planet/Locations.txt" > "$work/markers"
cat > "$work/config" <<CFG
[earth]
map=$src/planet/Earth.jpg
marker_file=$work/markers
shade=30
CFG

measure() {  # OUTPUT.png COMMAND...: prints "seconds kilobytes"; a failed run fails the benchmark
  local out=$1; shift
  rm -f "$out"
  if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/run.log" 2>&1; then
    { echo "bench_snapshot: FAILED: $*"; cat "$work/run.log"; } >&2
    exit 1
  fi
  [[ -s "$out" ]] || { echo "bench_snapshot: FAILED: $1 wrote no picture to $out" >&2; exit 1; }
  tail -n 1 "$work/time"
}
measure_floor() {  # like measure, for the floor program (it writes no picture)
  if ! /usr/bin/time -f "%e %M" -o "$work/time" "$floor" "$src/planet/Earth.jpg" 483 462 >"$work/run.log" 2>&1; then
    { echo "bench_snapshot: FAILED: $floor"; cat "$work/run.log"; } >&2
    exit 1
  fi
  tail -n 1 "$work/time"
}
: > "$work/planet.txt"; : > "$work/xplanet.txt"; : > "$work/floor.txt"
for ((i = 0; i < runs; ++i)); do
  measure "$work/p.png" "$planet" --snapshot "$work/p.png" --markers "$src/planet/Locations.txt" --texture "$src/planet/Earth.jpg" \
    --date 2030-01-01T00:00:00 >> "$work/planet.txt"
  measure "$work/x.png" xplanet -config "$work/config" -num_times 1 -output "$work/x.png" -geometry 483x462 \
    -latitude 0 -longitude 180 -radius 45 >> "$work/xplanet.txt"
  measure_floor >> "$work/floor.txt"
done
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
pt=$(cut -d' ' -f1 "$work/planet.txt" | median); pm=$(cut -d' ' -f2 "$work/planet.txt" | median)
xt=$(cut -d' ' -f1 "$work/xplanet.txt" | median); xm=$(cut -d' ' -f2 "$work/xplanet.txt" | median)
echo "planet --snapshot: ${pt} s, ${pm} KB peak (median of $runs)"
echo "xplanet:           ${xt} s, ${xm} KB peak (median of $runs)"
awk -v a="$pt" -v b="$xt" 'BEGIN { printf "RATIO wall time planet / xplanet = %.2f (goal <= 1.0)\n", a / b }'
awk -v a="$pm" -v b="$xm" 'BEGIN { printf "RATIO peak memory planet / xplanet = %.2f (goal <= 1.5)\n", a / b }'
ft=$(cut -d' ' -f1 "$work/floor.txt" | median); fm=$(cut -d' ' -f2 "$work/floor.txt" | median)
echo "hand-written GLX floor: ${ft} s, ${fm} KB peak (median of $runs)"
awk -v a="$pt" -v b="$ft" 'BEGIN { printf "RATIO wall time planet / floor = %.2f (goal <= 1.0)\n", a / b }'
awk -v a="$pm" -v b="$fm" 'BEGIN { printf "RATIO peak memory planet / floor = %.2f (goal <= 1.1)\n", a / b }'

# The window while the globe spins: frame rate and main-thread CPU time per frame.
echo "window, spinning (500 frames):"
(cd "$src/planet" && "$planet" --measure-frames 500) >"$work/frames.log" 2>&1 || {
  { echo "bench_snapshot: FAILED: planet --measure-frames 500"; cat "$work/frames.log"; } >&2; exit 1; }
sed 's/^/  /' "$work/frames.log"
