#!/usr/bin/env bash
# Installs the benchmark-only references, builds the benchmarks with the project's release
# flags and runs the ones named (all when none is named). Usage: bench.sh [NAME...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --bench
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_BENCH=ON -DNUV_BUILD_TESTS=OFF
cd "$root"
names=("$@")
if ((${#names[@]} == 0)); then
  for f in build-bench/bench/*/bench_*; do [[ -x "$f" && ! -d "$f" ]] && names+=("$(basename "$f")"); done
fi
for n in "${names[@]}"; do
  exe=$(ls build-bench/bench/*/"$n" 2>/dev/null | head -n1)
  [[ -n "$exe" ]] || exe=$(ls build-bench/bench/*/bench_"$n" | head -n1)
  echo "== $(basename "$exe")"
  run=("$exe")
  [[ "$exe" == *.sh || "$(head -c2 "$exe")" == "#!" ]] && run=(bash "$exe")
  if [[ -z "${DISPLAY:-}" ]]; then xvfb-run -a -s "-screen 0 1920x1200x24" "${run[@]}"; else "${run[@]}"; fi
done
