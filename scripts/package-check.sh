#!/usr/bin/env bash
# Checks the installed form of a build tree: builds the Debian packages with cpack, unpacks
# them into a scratch root with dpkg -x, validates the desktop entry and the AppStream
# metainfo, checks that the manual page reads without roff warnings and lists every option
# of --help, renders a snapshot with the unpacked program from outside the source tree, and
# builds the examples against the unpacked engine (CMake find_package and pkg-config, the
# shared libraries and the static archives) and runs the off-screen one.
#   package-check.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: package-check.sh BUILD_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Programs that render get an Xvfb of their own, as the tests do.
display() { "$root/scripts/with-xvfb.sh" "$@"; }

echo "-- packages"
# cpack builds the tree first: it takes its turn with other builds of it (scripts/build.sh).
(cd "$build" && flock .build.lock cpack -G DEB -B "$scratch/packages" >/dev/null)
for deb in "$scratch"/packages/*.deb; do
  dpkg-deb -f "$deb" Package Depends Suggests
  dpkg -x "$deb" "$scratch/root"
done
usr=$scratch/root/usr
# The unpacked programs find the unpacked engine libraries.
export LD_LIBRARY_PATH="$usr/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for f in bin/planet libexec/planet/planet-snapshot share/planet/Earth.jpg share/planet/EarthNight.jpg share/planet/Locations.txt share/man/man1/planet.1 \
         share/applications/org.nuv.Planet.desktop share/metainfo/org.nuv.Planet.metainfo.xml \
         share/icons/hicolor/scalable/apps/org.nuv.Planet.svg lib/cmake/Nuv/NuvConfig.cmake \
         lib/pkgconfig/nuv-platform.pc lib/pkgconfig/nuv-platform-static.pc include/Nuv/NuvScene.h \
         lib/libNuvBase.so.0 lib/libNuvEngine.so.0 lib/libNuvGLX.so.0 lib/libNuvPlatform.so.0 \
         lib/libNuvPlatform.so lib/libNuvPlatform.a; do
  [[ -e "$usr/$f" ]] || { echo "package-check: $f is not in the packages" >&2; exit 1; }
done
for h in "$root"/Source/Private/*.h; do
  [[ ! -e "$usr/include/Nuv/${h##*/}" ]] || { echo "package-check: internal header ${h##*/} installed" >&2; exit 1; }
done

echo "-- desktop entry and metainfo"
desktop-file-validate "$usr/share/applications/org.nuv.Planet.desktop"
appstreamcli validate --no-net "$usr/share/metainfo/org.nuv.Planet.metainfo.xml"

echo "-- manual page: no roff warnings, every option listed"
warnings=$(groff -man -ww -z "$usr/share/man/man1/planet.1" 2>&1)
[[ -z "$warnings" ]] || { echo "package-check: planet.1: $warnings" >&2; exit 1; }
missing=0
# Each name of each option: "  -v, --version" gives -v and --version.
for option in $("$usr/bin/planet" --help | grep -E '^  -' | sed -E 's/^  ((-[^ ,<]+(, )?)+).*/\1/' | tr ',' ' '); do
  if ! grep -qF -- "\\fB${option//-/\\-}\\fR" "$usr/share/man/man1/planet.1"; then
    echo "package-check: planet.1 does not list $option" >&2; missing=1
  fi
done
((missing == 0))

echo "-- snapshot from the unpacked program"
mkdir "$scratch/run"
(cd "$scratch/run" && display "$usr/bin/planet" --snapshot earth.png --size 160x120 --night EarthNight.jpg \
                                 --utc 2026-03-20T12:00:00)
# The run directory holds no data: the texture and markers come from the unpacked share/planet.
[[ $(identify -format '%wx%h' "$scratch/run/earth.png") == 160x120 ]] ||
  { echo "package-check: no 160x120 snapshot written" >&2; exit 1; }

echo "-- each installed header compiles on its own"
cflags=$(PKG_CONFIG_PATH="$usr/lib/pkgconfig" pkg-config --cflags nuv-platform)
export cflags
ls "$usr/include/Nuv" | xargs -P "$(nproc)" -I{} sh -c \
  'echo "#include <Nuv/{}>" | g++ -std=c++20 -fsyntax-only -x c++ $cflags - || { echo "package-check: {} does not compile alone" >&2; exit 255; }'

echo "-- the viewer's package depends on the engine's run-time library package"
planet_deb=$(ls "$scratch"/packages/planet_*.deb)
dpkg-deb -f "$planet_deb" Depends | grep -q 'libnuv0' ||
  { echo "package-check: the planet package does not depend on libnuv0" >&2; exit 1; }

echo "-- examples against the unpacked engine: find_package and pkg-config, shared and static"
programs=()
for kind in shared static; do
  static=OFF; pc=nuv-platform
  [[ $kind == static ]] && { static=ON; pc=nuv-platform-static; }
  cmake -S "$root/examples" -B "$scratch/examples-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$usr" \
        -DNUV_EXAMPLES_STATIC=$static >/dev/null
  cmake --build "$scratch/examples-$kind" >/dev/null
  mkdir "$scratch/pkg-config-$kind"
  PKG_CONFIG_PATH="$usr/lib/pkgconfig" make -s -C "$root/examples" OUT="$scratch/pkg-config-$kind" NUV_PC=$pc >/dev/null
  programs+=("$scratch/examples-$kind/sphere" "$scratch/pkg-config-$kind/sphere")
done
# The static programs need none of the engine's shared libraries.
for program in "$scratch/examples-static/sphere" "$scratch/pkg-config-static/sphere"; do
  if ldd "$program" | grep -q libNuv; then
    echo "package-check: $program links an engine shared library" >&2; exit 1
  fi
done
for program in "${programs[@]}"; do
  (cd "$scratch/run" && display "$program" sphere.png >/dev/null)
  [[ -s "$scratch/run/sphere.png" ]] || { echo "package-check: $program wrote nothing" >&2; exit 1; }
  rm "$scratch/run/sphere.png"
done
echo "package-check: packages, desktop files, manual page, snapshot and examples are fine"
