#!/usr/bin/env bash
# Runs a command under an Xvfb of its own and stops the server after. The server picks a
# free display number itself (-displayfd), so servers started side by side never race for
# one, as xvfb-run -a's guessed numbers do.
#   with-xvfb.sh [-s WIDTHxHEIGHTxDEPTH] COMMAND [ARGS...]   (default screen 1280x1024x24)
# A server that does not start is a failure (exit 1, with its output).
set -euo pipefail
screen=1280x1024x24
if [[ "${1:-}" == -s ]]; then screen=${2:?with-xvfb.sh: -s needs WIDTHxHEIGHTxDEPTH}; shift 2; fi
(($#)) || { echo "usage: with-xvfb.sh [-s WIDTHxHEIGHTxDEPTH] COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-xvfb-XXXXXX")
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset </dev/null >"$work/out" 2>&1 &
pid=$!
exec 3>&-
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
for _ in $(seq 300); do
  [[ -s "$work/display" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s "$work/display" ]]; then
  echo "with-xvfb: Xvfb did not start; its output:" >&2
  cat "$work/out" >&2 || true
  exit 1
fi
set +e
DISPLAY=:$(head -n1 "$work/display") XAUTHORITY= "$@"
status=$?
set -e
exit "$status"
