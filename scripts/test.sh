#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal build and once
# under AddressSanitizer + UndefinedBehaviorSanitizer. The tests run under an Xvfb of their
# own (the GL tests expect Mesa's llvmpipe on a 24-bit screen), whatever DISPLAY says.
#   --fuzz SECONDS      also build the libFuzzer targets and run each for SECONDS
#   --soak SECONDS      also drive the planet window with real X input for SECONDS
#   --no-sanitize       skip the sanitizer build
#   --current-display   run the GL tests on $DISPLAY instead (windows pop up there)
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

"$root/scripts/setup.sh"
cd "$root"

run_ctest() {
  local dir=$1
  if ((own_display)); then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
  else
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
  fi
}

echo "== build (RelWithDebInfo)"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
run_ctest build
echo "== packages, installed program and examples"
scripts/package-check.sh build
echo "== API reference"
cmake --build build --target docs

if ((sanitize)); then
  echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DNUV_SANITIZE=ON -DNUV_SHARED=OFF
  echo "== tests under sanitizers"
  (source scripts/sanitizer-env.sh && run_ctest build-asan)
fi

if ((fuzz > 0)); then
  echo "== fuzz targets (${fuzz}s each)"
  scripts/fuzz.sh "$fuzz"
fi

if ((soak > 0)); then
  echo "== soak (${soak}s)"
  scripts/soak.sh "$soak"
fi
