#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (build-fuzz/), checks that the generated
# seed corpora are what fuzz/tools/make_seeds writes, then runs every target: its seeds
# first, then SECONDS of fuzzing. The targets run side by side, one a core (NUV_FUZZ_JOBS
# bounds them otherwise), each printing its result when it ends. Any crash, sanitizer
# report (undefined behaviour, leaks, memory faults in the fuzzed libraries), timeout or
# out-of-memory fails the run; the inputs that caused it are kept under
# build-fuzz/artefacts/<target>/ and their paths printed.
# Usage: fuzz.sh SECONDS [TARGET...]   (TARGET: fuzz_bmp or bmp; default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2; }
build="$root/build-fuzz"

"$root/scripts/setup.sh" --fuzz
# The static archives: the instrumented code and the fuzzer runtime link into one program.
NUV_BUILD_TARGET=fuzzers "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUV_BUILD_FUZZ=ON -DNUV_BUILD_TESTS=OFF -DNUV_SHARED=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-fuzz-XXXXXX")
declare -A running=()  # pid -> target, the targets being fuzzed
cleanup() {
  local pid
  for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Every report a sanitizer or libFuzzer prints, even one that did not end the process.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
reports='ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|SUMMARY: |deadly signal|out-of-memory|Test unit written'

echo "-- seeds: comparing fuzz/corpus with what make_seeds writes"
"$build/fuzz/make_seeds" "$work/seeds" >"$work/make_seeds.log" 2>&1 || {
  cat "$work/make_seeds.log"; echo "fuzz: make_seeds failed" >&2; exit 1; }
stale=0
while IFS= read -r f; do
  seed=${f#"$work/seeds/"}
  if ! cmp -s "$f" "$root/fuzz/corpus/$seed"; then
    echo "fuzz: fuzz/corpus/$seed is not what make_seeds writes" >&2
    stale=1
  fi
done < <(find "$work/seeds" -type f | sort)
if ((stale)); then
  echo "fuzz: refresh the seeds with: $build/fuzz/make_seeds $root/fuzz/corpus" >&2
  exit 1
fi

targets=()
if (($#)); then
  for n in "$@"; do targets+=("$build/fuzz/fuzz_${n#fuzz_}"); done
else
  for t in "$build"/fuzz/fuzz_*; do [[ -x "$t" && ! -d "$t" ]] && targets+=("$t"); done
fi

# One target: its seeds, then SECONDS of fuzzing, all output in its own log. The verdict
# and what to show of the log go to $work/<target>.result, printed as one block when the
# target ends, so the targets can run side by side.
fuzz_one() {
  local target=$1 name seeds corpus artefacts log result status=0
  name=$(basename "$target")
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  corpus="$work/$name"
  artefacts="$build/artefacts/$name"
  log="$work/$name.log"
  result="$work/$name.result"
  # Every target has a memory limit (a single allocation of more than it is a fault, so a
  # header that makes a reader allocate what it claims is found at once) and a largest
  # input; fuzz/<target>.options (libFuzzer options on one line) sets its own.
  local options="-malloc_limit_mb=512 -max_len=65536"
  [[ -f "$root/fuzz/$name.options" ]] && options=$(<"$root/fuzz/$name.options")
  {
    echo "-- $name: replaying $(find "$seeds" -type f | wc -l) seeds, then ${seconds}s ($options)"
    # Seeds first, on their own: a seed that fails is a fault even with SECONDS 0.
    # shellcheck disable=SC2086
    "$target" -runs=0 $options -artifact_prefix="$artefacts/" "$seeds" >"$log" 2>&1 || status=$?
    if ((status == 0 && seconds > 0)); then
      # New inputs go to the scratch corpus; the committed seeds are only read. The default
      # RSS limit (2048 MB) stays.
      # shellcheck disable=SC2086
      "$target" -max_total_time="$seconds" -timeout=30 $options -print_final_stats=1 \
        -artifact_prefix="$artefacts/" "$corpus" "$seeds" >>"$log" 2>&1 || status=$?
    fi
    if ((status != 0)) || grep -qE "$reports" "$log"; then
      grep -nE -A12 "$reports" "$log" | head -n 80 || tail -n 40 "$log"
      echo "fuzz: $name FAILED (exit status $status); log: $artefacts/fuzz.log"
      cp "$log" "$artefacts/fuzz.log"
      while IFS= read -r f; do
        echo "fuzz: failing input $f (replay: $target $f)"
      done < <(find "$artefacts" -type f ! -name fuzz.log)
      status=1
    else
      grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" | tr '\n' ' ' || true
      echo
      rmdir "$artefacts" 2>/dev/null || true
    fi
  } >"$result" 2>&1
  return "$status"
}

for target in "${targets[@]}"; do
  name=$(basename "$target")
  [[ -x "$target" ]] || { echo "fuzz: no target $name (fuzz/$name.cpp)" >&2; exit 2; }
  [[ -d "$root/fuzz/corpus/${name#fuzz_}" ]] ||
    { echo "fuzz: $name has no seed corpus (fuzz/corpus/${name#fuzz_}/)" >&2; exit 1; }
  rm -rf "$build/artefacts/$name"
  mkdir -p "$work/$name" "$build/artefacts/$name"
done

# Every target is one process on one core: at most NUV_FUZZ_JOBS run at once, each for its
# full SECONDS. By default as many as the cores this process may use, and no more than
# gigabytes of memory available (a target seldom passes 1 GB; its limit is 2 GB).
if [[ -n "${NUV_FUZZ_JOBS:-}" ]]; then
  jobs=$NUV_FUZZ_JOBS
else
  jobs=$("$root/scripts/cores.sh")
  memory_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
  ((memory_gb >= jobs)) || jobs=$((memory_gb > 1 ? memory_gb : 1))
fi
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: NUV_FUZZ_JOBS must be a positive number" >&2; exit 2; }
echo "-- ${#targets[@]} targets, up to $jobs at once"
failed=()
finish_one() {  # waits for any running target, prints its block, records a failure
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local name
  name=$(basename "${running[$pid]}")
  unset "running[$pid]"
  cat "$work/$name.result"
  ((status == 0)) || failed+=("$name")
}
for target in "${targets[@]}"; do
  ((${#running[@]} < jobs)) || finish_one
  fuzz_one "$target" &
  running[$!]=$target
done
while ((${#running[@]})); do finish_one; done

if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets passed"
