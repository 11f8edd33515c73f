#!/usr/bin/env bash
# Runs tests of a build tree one at a time, taking each from a queue that several of these
# runs share (each under an X server of its own), so that the runs end together however
# long each test takes. Prints a line a test passed, and the whole output of a test that
# failed; fails when any test it ran failed.
#   ctest-queue.sh BUILD_DIR QUEUE_FILE     (QUEUE_FILE: a test number a line)
set -uo pipefail
dir=${1:?usage: ctest-queue.sh BUILD_DIR QUEUE_FILE}
queue=${2:?usage: ctest-queue.sh BUILD_DIR QUEUE_FILE}
out=$(mktemp "${TMPDIR:-/tmp}/nuv-ctest-queue-XXXXXX")
trap 'rm -f "$out"' EXIT
# Takes the first number off the queue (empty when none is left).
take() {
  (
    flock 9
    local n
    IFS= read -r n <"$queue" || n=
    [[ -n "$n" ]] && sed -i 1d "$queue"
    printf '%s' "$n"
  ) 9>>"$queue.lock"
}
passed=0 failed=0
while n=$(take) && [[ -n "$n" ]]; do
  if ctest --test-dir "$dir" --output-on-failure -I "$n,$n" >"$out" 2>&1 </dev/null; then
    passed=$((passed + 1))
    grep -m1 -E '^ *1/1 Test +#' "$out" | sed 's/^ *1\/1 //'
  else
    failed=$((failed + 1))
    cat "$out"
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
