#!/usr/bin/env bash
# planet --root redrawing the flat map at the screen's size every 50 ms: the resident memory
# of the program and of the X server after the first pictures and after PICTURES of them
# (default 300). Each picture replaces and frees the one before, so neither grows; fails
# when the program grows by more than 8 MB or the server by more than two pictures.
set -euo pipefail
src="@CMAKE_SOURCE_DIR@"
planet="@CMAKE_BINARY_DIR@/planet/planet"
pictures=${PICTURES:-300}
work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-bench-wallpaper-XXXXXX")
if [[ ! -x "$planet" ]]; then
  planet="$src/build/planet/planet"
  cmake --build "$src/build" --target planet planet-snapshot >/dev/null
fi
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
server=$(pgrep -f "^Xvfb ${DISPLAY%.*} " | head -1 || true)

"$planet" --root --interval 0.05 --projection rectangular --markers "$src/planet/Locations.txt" \
  --texture "$src/planet/Earth.jpg" --night "$src/planet/EarthNight.jpg" --sun true &
pid=$!
spy=
trap 'kill "$pid" $spy 2>/dev/null; rm -rf "$work"' EXIT
# Each new picture changes the root window's property once: xprop prints a line for it
# (once the property exists).
until xprop -root _XROOTPMAP_ID 2>/dev/null | grep -q PIXMAP; do
  kill -0 "$pid" 2>/dev/null || { echo "bench_wallpaper: planet --root ended early"; exit 1; }
  sleep 0.05
done
stdbuf -oL xprop -root -spy _XROOTPMAP_ID > "$work/changes" 2>/dev/null &
spy=$!
count() { wc -l < "$work/changes"; }
wait_for() {  # N: until N pictures were set (or the program ended)
  while (($(count) < $1)); do
    kill -0 "$pid" 2>/dev/null || { echo "bench_wallpaper: planet --root ended early"; exit 1; }
    sleep 0.05
  done
}
wait_for 20
p0=$(rss "$pid"); s0=$([[ -n "$server" ]] && rss "$server" || echo 0)
t0=$(date +%s.%N)
wait_for "$pictures"
t1=$(date +%s.%N)
p1=$(rss "$pid"); s1=$([[ -n "$server" ]] && rss "$server" || echo 0)
kill -TERM "$pid"
wait "$pid" && status=0 || status=$?
read -r width height < <(xdpyinfo 2>/dev/null | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }') || true
picture_kb=$(( ${width:-1920} * ${height:-1200} * 4 / 1024 ))
n=$(count)
echo "pictures: $n at $(awk -v a="$t0" -v b="$t1" -v n="$((pictures - 20))" 'BEGIN { printf "%.1f", n / (b - a) }') a second, ${width:-?}x${height:-?}"
echo "planet:   ${p0} kB after 20 pictures, ${p1} kB after ${pictures} ($((p1 - p0)) kB more)"
[[ -n "$server" ]] && echo "X server: ${s0} kB after 20 pictures, ${s1} kB after ${pictures} ($((s1 - s0)) kB more; a picture is ${picture_kb} kB)"
((status == 0)) || { echo "bench_wallpaper: SIGTERM ended the program with $status"; exit 1; }
((p1 - p0 <= 8192)) || { echo "bench_wallpaper: the program's memory grew"; exit 1; }
[[ -z "$server" ]] || ((s1 - s0 <= 2 * picture_kb)) || { echo "bench_wallpaper: the X server's memory grew"; exit 1; }
