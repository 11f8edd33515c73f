#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal build and once
# under AddressSanitizer + UndefinedBehaviorSanitizer. The tests run under Xvfb servers of
# their own (the GL tests expect Mesa's llvmpipe on a 24-bit screen), whatever DISPLAY says.
#   --fuzz SECONDS      also build the libFuzzer targets and run each for SECONDS
#   --soak SECONDS      also drive the planet window with real X input for SECONDS
#   --no-sanitize       skip the sanitizer build
#   --current-display   run the GL tests on $DISPLAY instead (windows pop up there)
# The steps run side by side as far as they do not need each other (the sanitizer build
# while the normal tests run, the fuzz targets and the soak beside both). Each step's output is printed
# as one block when the step ends; a step whose step before it failed does not run; the
# run fails when any step failed, and names them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz=0; soak=0; sanitize=1; own_display=1
while (($#)); do
  case "$1" in
    --fuzz) fuzz=${2:?test.sh: --fuzz needs SECONDS}; shift 2 ;;
    --soak) soak=${2:?test.sh: --soak needs SECONDS}; shift 2 ;;
    --no-sanitize) sanitize=0; shift ;;
    --current-display)
      [[ -n "${DISPLAY:-}" ]] || { echo "test.sh: --current-display needs DISPLAY" >&2; exit 2; }
      own_display=0; shift ;;
    *) echo "test.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

groups=()
((fuzz > 0)) && groups+=(--fuzz)
((soak > 0)) && groups+=(--soak)
"$root/scripts/setup.sh" "${groups[@]}"
cd "$root"
cores=$(scripts/cores.sh)

# One build tree's tests: those without GL on all cores, the GL tests (each needs the
# screen to itself) shared out to several X servers of their own, one test at a time on
# each: every server takes the next test from one queue, the longest first where an
# earlier run measured them. Every part's output is printed, in turn, when all have ended.
run_ctest() {
  local dir=$1 logs shards k status=0 pids=()
  logs=$(mktemp -d "${TMPDIR:-/tmp}/nuv-ctest-XXXXXX")
  # The test lists are discovered from the test programs once, before the parts run: a
  # discovery of the same lists by several ctest runs at once would mix them up.
  ctest --test-dir "$dir" -N >/dev/null </dev/null
  if ((own_display)); then
    shards=$((cores / 2)); ((shards >= 1)) || shards=1; ((shards <= 6)) || shards=6
    scripts/with-xvfb.sh ctest --test-dir "$dir" --output-on-failure -j "$cores" -LE gl \
      >"$logs/0" 2>&1 </dev/null & pids+=($!)
    gl_queue "$dir" >"$logs/queue"
    for ((k = 1; k <= shards; ++k)); do
      scripts/with-xvfb.sh scripts/ctest-queue.sh "$dir" "$logs/queue" >"$logs/$k" 2>&1 </dev/null & pids+=($!)
    done
  else
    shards=0
    ctest --test-dir "$dir" --output-on-failure -j "$cores" >"$logs/0" 2>&1 </dev/null & pids+=($!)
  fi
  for k in "${!pids[@]}"; do wait "${pids[k]}" || status=1; done
  for ((k = 0; k <= shards; ++k)); do
    if ((k == 0 && shards > 0)); then echo "-- tests without GL"
    elif ((k > 0)); then echo "-- GL tests, X server $k of $shards"; fi
    cat "$logs/$k"
  done
  [[ ! -s "$logs/queue" ]] || { echo "-- GL tests left in the queue: $(wc -l <"$logs/queue")"; status=1; }
  rm -rf "$logs"
  return "$status"
}

# The GL tests' numbers, a line each: by the time an earlier run took (longest first),
# then in the order ctest lists them.
gl_queue() {
  local dir=$1
  ctest --test-dir "$dir" -N -L gl </dev/null |
    sed -n 's/^ *Test *#\([0-9]*\): \([^ ]*\).*/\1 \2/p' |
    awk -v costs="$dir/Testing/Temporary/CTestCostData.txt" '
      BEGIN { while ((getline line < costs) > 0) { split(line, f, " "); if (f[3] != "") cost[f[1]] = f[3] } }
      { printf "%s %d %s\n", ($2 in cost ? cost[$2] : 0), NR, $1 }' |
    sort -k1,1gr -k2,2n | cut -d" " -f3
}

# The steps: NAME, the steps it needs, and the command (a function below).
# The planet program is built first and alone at full priority: the soak, the longest step,
# needs only it. The other builds run niced until then (and are given full priority back
# when it is done, where the system allows it).
step_build_planet() { NUV_BUILD_TARGET=planet scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo; }
step_build() { scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo; }
step_tests() { run_ctest build; }
step_packages() { scripts/package-check.sh build; }
step_docs() { NUV_BUILD_TARGET=docs scripts/build.sh build; }
# The sanitizer build optimises a little (-O1, as the sanitizers' authors advise): the
# point-composition tests run several times faster than unoptimised, with every check kept.
step_build_asan() {
  nice -n 10 scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DNUV_SANITIZE=ON -DNUV_SHARED=OFF \
    "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1"
}
step_tests_asan() { (source scripts/sanitizer-env.sh && run_ctest build-asan); }
step_fuzz() { nice -n 10 scripts/fuzz.sh "$fuzz"; }
# The soak takes the program its step before built (a build of its own would wait for the
# rest of the tree's build, which holds the tree's lock).
step_soak() { NUV_SOAK_PLANET="$root/build/planet/planet" scripts/soak.sh "$soak"; }

names=(); declare -A needs=() titles=()
add_step() { names+=("$1"); needs[$1]=$2; titles[$1]=$3; }
add_step build_planet "" "build of the planet program (RelWithDebInfo)"
add_step build "build_planet" "build (RelWithDebInfo)"
add_step tests "build" "tests"
add_step packages "build" "packages, installed program and examples"
add_step docs "build" "API reference"
if ((sanitize)); then
  add_step build_asan "" "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
  add_step tests_asan "build_asan" "tests under sanitizers"
fi
((fuzz > 0)) && add_step fuzz "" "fuzz targets (${fuzz}s each)"
((soak > 0)) && add_step soak "build_planet" "soak (${soak}s)"

logs=$(mktemp -d "${TMPDIR:-/tmp}/nuv-test-XXXXXX")
declare -A state=() pid_of=() started=() took=()  # state: waiting, running, passed, FAILED, skipped
declare -A step_of=()
for n in "${names[@]}"; do state[$n]=waiting; done
set -m  # each step in a process group of its own, so that an interrupt stops all of it
cleanup() {
  local p
  for p in "${!step_of[@]}"; do kill -- "-$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
t0=$SECONDS

start_ready() {
  local n d ready
  for n in "${names[@]}"; do
    [[ ${state[$n]} == waiting ]] || continue
    ready=1
    for d in ${needs[$n]}; do
      case ${state[$d]} in
        passed) ;;
        FAILED|skipped)
          state[$n]=skipped
          echo "== ${titles[$n]}: not run, it needs ${titles[$d]}"
          ready=0; break ;;
        *) ready=0 ;;
      esac
    done
    ((ready)) && [[ ${state[$n]} == waiting ]] || continue
    "step_$n" >"$logs/$n" 2>&1 </dev/null &
    pid_of[$n]=$!; step_of[$!]=$n; started[$n]=$SECONDS; state[$n]=running
    echo "== ${titles[$n]}: started at $((SECONDS - t0))s"
  done
}

start_ready
while ((${#step_of[@]})); do
  status=0
  wait -n -p pid "${!step_of[@]}" || status=$?
  n=${step_of[$pid]}
  unset "step_of[$pid]"
  took[$n]=$((SECONDS - started[$n]))
  if ((status == 0)); then state[$n]=passed; else state[$n]=FAILED; fi
  if [[ $n == build_planet ]]; then  # the niced steps get their priority back
    for p in "${!step_of[@]}"; do renice -n 0 -g "$p" >/dev/null 2>&1 || true; done
  fi
  echo "== ${titles[$n]}"
  cat "$logs/$n"
  if ((status == 0)); then
    echo "== ${titles[$n]}: passed in ${took[$n]}s"
  else
    echo "== ${titles[$n]}: FAILED (exit status $status) after ${took[$n]}s"
  fi
  start_ready
done

failed=()
echo "== summary, $((SECONDS - t0))s in all"
for n in "${names[@]}"; do
  printf '   %-8s %5s  %s\n' "${state[$n]}" "${took[$n]:+${took[$n]}s}" "${titles[$n]}"
  [[ ${state[$n]} == passed ]] || failed+=("${titles[$n]}")
done
if ((${#failed[@]})); then
  printf 'test.sh: failed or not run: %s\n' "$(IFS=';'; echo "${failed[*]}" | sed 's/;/; /g')" >&2
  exit 1
fi
