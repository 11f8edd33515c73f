#!/usr/bin/env bash
# The soak's memory verdict on made-up samples ("SECONDS KB", every 2 s): a leak of 1 MB a
# minute fails a soak of five minutes or more; noise, growth that stops and a run too short to
# judge do not.
#   SoakMemoryVerdict.sh SOAK_SCRIPT
set -uo pipefail
soak=$1
failures=0
check() {  # NAME SECONDS EXPECTED_STATUS AWK_EXPRESSION_FOR_KB_AT_t [WARMUP]
  local status
  awk -v total="$2" "BEGIN { for (t = 4; t <= total - 4; t += 2) printf \"%d %d\\n\", t, $4 }" |
    "$soak" --judge-memory ${5:-} >/dev/null
  status=$?
  if ((status != $3)); then
    echo "FAILED: $1: status $status, expected $3"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
check "flat with 1.5 MB of noise" 360 0 '140000 + (t * 7919) % 1536 - 768'
check "1 MB a minute" 360 1 '140000 + t * 1024 / 60'
check "1 MB a minute with noise" 360 1 '140000 + t * 1024 / 60 + (t * 7919) % 1536 - 768'
check "8 MB once, early, then flat" 360 0 '140000 + (t > 150 ? 8192 : 0)'
check "growth that slows down, then noise" 360 0 '140000 + (t < 110 ? t * 60 : 6600) + (t * 7919) % 1024 - 512'
check "1 MB a minute over five minutes" 300 1 '140000 + t * 1024 / 60 + (t * 7919) % 1536 - 768'
check "flat with noise over five minutes" 300 0 '140000 + (t * 7919) % 1536 - 768'
check "four and a half minutes: too short to judge" 270 2 '140000 + t * 1024 / 60'
check "growth until a late warm-up's end, then flat" 580 0 '140000 + (t < 400 ? t * 20 : 8000) + (t * 7919) % 1024 - 512' 400
check "the same judged from two minutes on" 580 1 '140000 + (t < 400 ? t * 20 : 8000) + (t * 7919) % 1024 - 512'
check "a late warm-up leaving too little to judge" 400 2 '140000 + t * 1024 / 60' 250
# A real five-minute run (SoakStepSamples.txt, its warm-up 133 s): flat, one step of 1 MB
# at 184 s as more markers came into view, flat again.
status=0
"$soak" --judge-memory 133 <"$(dirname "$0")/SoakStepSamples.txt" >/dev/null || status=$?
if ((status != 0)); then
  echo "FAILED: one step of 1 MB mid-way, as a real run sampled it: status $status, expected 0"
  failures=$((failures + 1))
else
  echo "ok: one step of 1 MB mid-way, as a real run sampled it"
fi
((failures == 0))
