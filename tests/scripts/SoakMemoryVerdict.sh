#!/usr/bin/env bash
# The soak's memory verdict on made-up samples ("SECONDS KB", every 2 s): a leak of 1 MB a
# minute fails a five-minute soak; noise, growth that stops and a run too short to judge do not.
#   SoakMemoryVerdict.sh SOAK_SCRIPT
set -uo pipefail
soak=$1
failures=0
check() {  # NAME SECONDS EXPECTED_STATUS AWK_EXPRESSION_FOR_KB_AT_t
  local status
  awk -v total="$2" "BEGIN { for (t = 4; t <= total - 4; t += 2) printf \"%d %d\\n\", t, $4 }" |
    "$soak" --judge-memory >/dev/null
  status=$?
  if ((status != $3)); then
    echo "FAILED: $1: status $status, expected $3"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
check "flat with 1.5 MB of noise" 300 0 '140000 + (t * 7919) % 1536 - 768'
check "1 MB a minute" 300 1 '140000 + t * 1024 / 60'
check "1 MB a minute with noise" 300 1 '140000 + t * 1024 / 60 + (t * 7919) % 1536 - 768'
check "8 MB once, early, then flat" 300 0 '140000 + (t > 90 ? 8192 : 0)'
check "a minute: too short to judge" 60 2 '140000 + t * 1024 / 60'
((failures == 0))
