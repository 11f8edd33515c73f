#!/usr/bin/env bash
# Runs a command under an Xorg of its own with the dummy video driver (a real X server with
# several display modes, no hardware), on a free display number, and stops the server after.
#   with-xorg-dummy.sh COMMAND [ARGS...]
# The server never touches a virtual terminal or a device, and reads no system config.
# A server that does not start is a failure (exit 1, with the end of its log).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
conf=${NUV_XORG_DUMMY_CONF:-$root/tests/Source/Platform/xorg/dummy.conf}
xorg=$(command -v Xorg || true)
[[ -x /usr/lib/xorg/Xorg ]] && xorg=/usr/lib/xorg/Xorg  # the server itself, not the wrapper
if [[ -z "$xorg" ]]; then
  echo "with-xorg-dummy: Xorg is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
work=$(mktemp -d)
mkdir "$work/conf.d"
exec 3>"$work/display"
"$xorg" -displayfd 3 -noreset -novtswitch -sharevts -keeptty -nolisten tcp -config "$conf" \
  -configdir "$work/conf.d" -logfile "$work/Xorg.log" </dev/null >"$work/out" 2>&1 &
pid=$!
exec 3>&-
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT
for _ in $(seq 200); do
  [[ -s "$work/display" ]] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ ! -s "$work/display" ]]; then
  echo "with-xorg-dummy: Xorg with the dummy driver did not start; its log ends:" >&2
  tail -n 30 "$work/Xorg.log" "$work/out" >&2 2>/dev/null || true
  exit 1
fi
display=:$(head -n1 "$work/display")
set +e
DISPLAY=$display XAUTHORITY= "$@"
status=$?
set -e
exit "$status"
