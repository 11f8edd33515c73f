#!/usr/bin/env bash
# One off-screen frame of the planet viewer against xplanet drawing the same texture and
# markers at the same size (without DISPLAY: it needs no X connection to write a file), and
# against the floor: a hand-written GLX program that uploads the same texture with mipmaps
# built on the CPU, draws it once and writes the PNG. Alternating; prints median wall time
# and peak memory of each and their ratios (planet / xplanet, planet / floor), and fails
# when a ratio misses its goal.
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
missed=()
goal() {  # WHAT VALUE LIMIT: the ratio VALUE against its goal (at most LIMIT)
  printf 'RATIO %s = %.2f (goal <= %s)\n' "$1" "$2" "$3"
  if ! awk -v v="$2" -v g="$3" 'BEGIN { exit !(v <= g) }'; then
    echo "GOAL MISSED: $1 = $2 (goal <= $3)"
    missed+=("$1")
  fi
}
: > "$work/planet.txt"; : > "$work/xplanet.txt"; : > "$work/floor.txt"
for ((i = 0; i < runs; ++i)); do
  measure "$work/p.png" "$planet" --snapshot "$work/p.png" --markers "$src/planet/Locations.txt" --texture "$src/planet/Earth.jpg" \
    --date 2030-01-01T00:00:00 >> "$work/planet.txt"
  measure "$work/x.png" env -u DISPLAY xplanet -config "$work/config" -num_times 1 -output "$work/x.png" -geometry 483x462 \
    -latitude 0 -longitude 180 -radius 45 >> "$work/xplanet.txt"
  measure "$work/f.png" "$floor" "$src/planet/Earth.jpg" 483 462 "$work/f.png" >> "$work/floor.txt"
done
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
pt=$(cut -d' ' -f1 "$work/planet.txt" | median); pm=$(cut -d' ' -f2 "$work/planet.txt" | median)
xt=$(cut -d' ' -f1 "$work/xplanet.txt" | median); xm=$(cut -d' ' -f2 "$work/xplanet.txt" | median)
echo "planet --snapshot: ${pt} s, ${pm} KB peak (median of $runs)"
echo "xplanet:           ${xt} s, ${xm} KB peak (median of $runs)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
# Each run's ratios, for the spread the shared machine gives them.
spread() {  # FILE_A FILE_B FIELD
  paste -d' ' "$1" "$2" | awk -v f="$3" '{ r = $(f) / $(f + 2); if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
    END { printf "runs %.2f-%.2f", lo, hi }'
}
goal "wall time planet / xplanet" "$(ratio "$pt" "$xt")" 1.0
echo "  ($(spread "$work/planet.txt" "$work/xplanet.txt" 1))"
goal "peak memory planet / xplanet" "$(ratio "$pm" "$xm")" 1.5
ft=$(cut -d' ' -f1 "$work/floor.txt" | median); fm=$(cut -d' ' -f2 "$work/floor.txt" | median)
echo "hand-written GLX floor: ${ft} s, ${fm} KB peak (median of $runs)"
goal "wall time planet / floor" "$(ratio "$pt" "$ft")" 1.0
echo "  ($(spread "$work/planet.txt" "$work/floor.txt" 1))"
goal "peak memory planet / floor" "$(ratio "$pm" "$fm")" 1.05
echo "  ($(spread "$work/planet.txt" "$work/floor.txt" 2))"

# The window while the globe spins: frame rate and main-thread CPU time per frame.
echo "window, spinning (500 frames):"
(cd "$src/planet" && "$planet" --measure-frames 500) >"$work/frames.log" 2>&1 || {
  { echo "bench_snapshot: FAILED: planet --measure-frames 500"; cat "$work/frames.log"; } >&2; exit 1; }
sed 's/^/  /' "$work/frames.log"
if ((${#missed[@]})); then
  echo "bench_snapshot: ${#missed[@]} goal(s) MISSED: $(IFS=';'; echo "${missed[*]}" | sed 's/;/; /g')"
  exit 1
fi
echo "bench_snapshot: every goal met"
