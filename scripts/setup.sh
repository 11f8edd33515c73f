#!/usr/bin/env bash
# Installs every Debian package the project needs; skips what is already installed.
# The one place that names the project's packages.
#   setup.sh           what building, testing and running need
#   setup.sh --bench   also the benchmark-only references (scripts/bench.sh)
#   setup.sh --fuzz    also clang and its sanitizer runtimes (scripts/fuzz.sh, test.sh --fuzz)
#   setup.sh --soak    also the X input driver of the soak run (scripts/soak.sh)
set -euo pipefail

PACKAGES=(
  # build and test
  g++ cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  # OpenGL through Mesa, an X server without a screen for tests and headless runs
  libgl1-mesa-dri libglx-mesa0 xvfb xauth libgl-dev libglu1-mesa-dev libx11-dev libxrandr-dev
  # whether a display can be opened (xdpyinfo, scripts/run.sh)
  x11-utils
  # pictures, window system
  libjpeg62-turbo-dev libpng-dev qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  # labels: fonts found through fontconfig, rasterised by FreeType
  libfreetype-dev libfontconfig-dev
  # the true sun's position
  libnova-dev
  # locale-free number parsing (CSV cells, and the benchmark reference), locales for the locale tests
  libfast-float-dev locales
  # marker files from other tools: CSV and GeoJSON parsers
  libcsv-dev libsimdjson-dev
  # test-only: the reference decoder the picture tests compare against
  imagemagick
  # test-only: a real X server with several display modes, for the mode-switching tests
  xserver-xorg-core xserver-xorg-video-dummy
  # packaging checks and API documentation: Debian packages (cpack needs dpkg-dev's
  # dpkg-shlibdeps), desktop entry, AppStream and manual page checkers, Doxygen
  dpkg-dev make desktop-file-utils appstream groff-base doxygen
)
# Benchmark-only references (installed by scripts/bench.sh, not needed to build or test).
BENCH_PACKAGES=(libglm-dev libeigen3-dev libturbojpeg0-dev xplanet libopenscenegraph-dev time)
# Fuzzing: clang with its sanitizer and libFuzzer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The soak run: real X input, window queries and screenshots.
SOAK_PACKAGES=(xdotool x11-apps)

want=("${PACKAGES[@]}")
for group in "$@"; do
  case "$group" in
    --bench) want+=("${BENCH_PACKAGES[@]}") ;;
    --fuzz) want+=("${FUZZ_PACKAGES[@]}") ;;
    --soak) want+=("${SOAK_PACKAGES[@]}") ;;
    *) echo "setup.sh: unknown option $group (--bench, --fuzz, --soak)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: these packages are missing: ${missing[*]}" >&2
    echo "setup: as root, run:  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
