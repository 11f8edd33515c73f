#!/usr/bin/env bash
# One off-screen frame of the planet viewer against xplanet drawing the same texture and
# markers at the same size (without DISPLAY: it needs no X connection to write a file), and
# against the floor: a hand-written GLX program that uploads the same texture with mipmaps
# built on the CPU, draws it once on a globe of the same size and writes the PNG. Every side
# is timed the same way (wall clock around the same /usr/bin/time wrapper, which gives the
# peak memory) with the sun and the date fixed, so that each run draws the same picture;
# the rounds alternate, each round starting with the next side. Prints every side's median
# wall time and peak memory, the ratios of the medians and the range of the ratios within
# a round, and fails when a ratio misses its goal.
set -euo pipefail
src="@CMAKE_SOURCE_DIR@"
planet="@CMAKE_BINARY_DIR@/planet/planet"
floor="@NUV_TEXTURE_FLOOR_PROGRAM@"
runs=${RUNS:-15}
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

measure() {  # OUTPUT.png COMMAND...: prints "milliseconds kilobytes"; a failed run fails the benchmark
  local out=$1; shift
  rm -f "$out"
  local start=$EPOCHREALTIME
  if ! /usr/bin/time -f "%M" -o "$work/time" "$@" >"$work/run.log" 2>&1; then
    { echo "bench_snapshot: FAILED: $*"; cat "$work/run.log"; } >&2
    exit 1
  fi
  local stop=$EPOCHREALTIME
  [[ -s "$out" ]] || { echo "bench_snapshot: FAILED: $1 wrote no picture to $out" >&2; exit 1; }
  awk -v a="$start" -v b="$stop" -v m="$(tail -n 1 "$work/time")" 'BEGIN { printf "%.2f %s\n", (b - a) * 1000, m }'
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
# Midnight UTC puts the noon sun over longitude 180, the side both programs show.
run_side() {
  case $1 in
    planet) measure "$work/p.png" "$planet" --snapshot "$work/p.png" --markers "$src/planet/Locations.txt" \
              --texture "$src/planet/Earth.jpg" --date 2030-01-01T00:00:00 --utc 2030-01-01T00:00:00 >> "$work/planet.txt" ;;
    xplanet) measure "$work/x.png" env -u DISPLAY xplanet -config "$work/config" -num_times 1 -output "$work/x.png" \
               -geometry 483x462 -latitude 0 -longitude 180 -radius 45 -date 20300101.000000 >> "$work/xplanet.txt" ;;
    floor) measure "$work/f.png" "$floor" "$src/planet/Earth.jpg" 483 462 "$work/f.png" >> "$work/floor.txt" ;;
  esac
}
# One warm-up run of each (file cache, shader cache), not counted.
for side in planet xplanet floor; do run_side "$side" > /dev/null; done
: > "$work/planet.txt"; : > "$work/xplanet.txt"; : > "$work/floor.txt"
sides=(planet xplanet floor)
for ((i = 0; i < runs; ++i)); do
  for ((j = 0; j < 3; ++j)); do run_side "${sides[(i + j) % 3]}"; done
done
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
spread() {  # FILE_A FILE_B FIELD: the range of the ratio A / B over the rounds
  paste -d' ' "$1" "$2" | awk -v f="$3" '{ r = $(f) / $(f + 2); if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
    END { printf "rounds %.2f-%.2f", lo, hi }'
}
for side in planet xplanet floor; do
  printf '%-24s median %7.1f ms (%s-%s), peak memory median %s KB (%s-%s), %d rounds\n' "$side:" \
    "$(cut -d' ' -f1 "$work/$side.txt" | median)" "$(cut -d' ' -f1 "$work/$side.txt" | sort -n | head -1)" \
    "$(cut -d' ' -f1 "$work/$side.txt" | sort -n | tail -1)" "$(cut -d' ' -f2 "$work/$side.txt" | median)" \
    "$(cut -d' ' -f2 "$work/$side.txt" | sort -n | head -1)" "$(cut -d' ' -f2 "$work/$side.txt" | sort -n | tail -1)" "$runs"
done
pt=$(cut -d' ' -f1 "$work/planet.txt" | median); pm=$(cut -d' ' -f2 "$work/planet.txt" | median)
xt=$(cut -d' ' -f1 "$work/xplanet.txt" | median); xm=$(cut -d' ' -f2 "$work/xplanet.txt" | median)
ft=$(cut -d' ' -f1 "$work/floor.txt" | median); fm=$(cut -d' ' -f2 "$work/floor.txt" | median)
goal "wall time planet / xplanet" "$(ratio "$pt" "$xt")" 1.0
echo "  ($(spread "$work/planet.txt" "$work/xplanet.txt" 1))"
# xplanet draws with its own software renderer, without OpenGL's driver in memory: a
# reference, not a goal.
printf 'REFERENCE peak memory planet / xplanet = %.2f (%s)\n' "$(ratio "$pm" "$xm")" \
  "$(spread "$work/planet.txt" "$work/xplanet.txt" 2)"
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
