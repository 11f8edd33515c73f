#!/usr/bin/env bash
# Runs the GL tests of the sanitizer build (build-asan, as scripts/test.sh builds it) N times
# in a row under an Xvfb of its own and counts the runs that failed. Not part of CI: it is
# how a flaky failure is shown to be gone. Usage: repeat-gl-tests.sh N
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:?usage: repeat-gl-tests.sh N}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "repeat-gl-tests.sh: N must be a positive number" >&2; exit 2; }
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DNUV_SANITIZE=ON >/dev/null
source "$root/scripts/sanitizer-env.sh"
logs="$root/build-asan/repeat-gl-tests"
rm -rf "$logs"; mkdir -p "$logs"
export root runs logs
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  failed=0
  for ((i = 1; i <= runs; ++i)); do
    log="$logs/run-$i.log"
    if ctest --test-dir "$root/build-asan" -L gl --output-on-failure </dev/null >"$log" 2>&1; then
      echo "run $i/$runs: passed"
    else
      failed=$((failed + 1))
      echo "run $i/$runs: FAILED ($log)"
      grep -E "^\s*[0-9]+ - .*\((Failed|SEGFAULT|Timeout|Subprocess aborted|Exception)" "$log" || true
    fi
  done
  echo "repeat-gl-tests: $failed of $runs runs failed"
  ((failed == 0))
'
