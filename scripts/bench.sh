#!/usr/bin/env bash
# Installs the benchmark-only references, builds the benchmarks with the project's release
# flags (build-bench/) and runs the ones named, each under an Xvfb of its own; with no name,
# every benchmark of bench/. A name is a folder of bench/ (planet) or its program
# (bench_planet). Fails when a benchmark fails (its check of the result included).
# Usage: bench.sh [NAME...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Every benchmark is a folder bench/<name>/ whose program is bench_<name>.
all=()
for d in bench/*/; do [[ -f "$d/CMakeLists.txt" ]] && all+=("$(basename "$d")"); done
names=()
for n in "$@"; do
  short=${n#bench_}
  if [[ ! -f "bench/$short/CMakeLists.txt" ]]; then
    echo "bench.sh: no benchmark \"$n\"; the benchmarks are: ${all[*]}" >&2
    exit 2
  fi
  names+=("$short")
done
((${#names[@]})) || names=("${all[@]}")

"$root/scripts/setup.sh" --bench
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_BENCH=ON -DNUV_BUILD_TESTS=OFF

failed=()
for n in "${names[@]}"; do
  exe="build-bench/bench/$n/bench_$n"
  echo "== bench_$n"
  if [[ ! -f "$exe" ]]; then
    echo "bench.sh: $exe was not built" >&2
    failed+=("$n")
    continue
  fi
  run=("$exe")
  [[ "$(head -c2 "$exe")" == "#!" ]] && run=(bash "$exe")
  if ! scripts/with-xvfb.sh -s 1920x1200x24 "${run[@]}"; then
    echo "bench.sh: bench_$n FAILED" >&2
    failed+=("$n")
  fi
done
if ((${#failed[@]})); then
  echo "bench.sh: ${#failed[@]} benchmark(s) failed: ${failed[*]}" >&2
  exit 1
fi
