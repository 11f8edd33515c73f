#!/usr/bin/env bash
# Installs every Debian package the project needs; skips what is already installed.
# The one place that names the project's packages.
set -euo pipefail

PACKAGES=(
  # build and test
  g++ cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  # OpenGL through Mesa, an X server without a screen for tests and headless runs
  libgl1-mesa-dri libglx-mesa0 xvfb xauth libgl-dev libglu1-mesa-dev libx11-dev libxrandr-dev
  # pictures, window system
  libjpeg62-turbo-dev libpng-dev qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  # locale-free number parsing reference, locales for the locale tests
  libfast-float-dev locales
  # fuzzing: clang with its sanitizer runtimes
  clang libclang-rt-14-dev
  # test-only: the reference decoder the picture tests compare against
  imagemagick
  # packaging checks and API documentation: Debian packages (cpack needs dpkg-dev's
  # dpkg-shlibdeps), desktop entry and AppStream validators, Doxygen
  dpkg-dev make desktop-file-utils appstream doxygen
)
# Benchmark-only references (installed by scripts/bench.sh, not needed to build or test).
BENCH_PACKAGES=(libglm-dev libeigen3-dev libturbojpeg0-dev xplanet libopenscenegraph-dev time)

want=("${PACKAGES[@]}")
if [[ "${1:-}" == "--bench" ]]; then want+=("${BENCH_PACKAGES[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
