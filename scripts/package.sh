#!/usr/bin/env bash
# Builds the Debian packages into build/packages/, for amd64 and i386:
#   libhwselftest1_VERSION_ARCH.deb     the shared library
#   libhwselftest-dev_VERSION_ARCH.deb  headers, CMake package, .pc file
#   hwcheck_VERSION_ARCH.deb            hwcheck, hwcheck.service, hwcheck.timer
# from the build trees build/package-x86_64 and build/package-i386 (their
# presets in CMakePresets.json: the library and hwcheck only, installed under
# /usr), with CPack's DEB generator. Prints the packages' paths. Needs no root.
#
# scripts/package.sh [x86_64|i386|windows]...   (default: x86_64 and i386)
#
# windows makes the Windows ZIP, hwselftest-VERSION-win32.zip, from the
# Release tree build/package-windows (MinGW-w64, stripped).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/install-deps.sh --quiet || exit 2
check_owner build || exit 2

out=build/packages
mkdir -p "$out"
[ $# -gt 0 ] || set -- x86_64 i386
for arch in "$@"; do
  case $arch in
    x86_64|i386|windows) ;;
    *) echo "error: unknown architecture $arch (x86_64, i386 or windows)" >&2; exit 2 ;;
  esac
  # Each from its preset in CMakePresets.json, package-ARCH.
  preset=package-$arch
  dir=build/$preset
  log=$dir/build.log
  mkdir -p "$dir"
  : >"$log"
  generator=DEB
  [ "$arch" = windows ] && generator=ZIP
  if ! { configure "$preset" "$log" &&
         cmake --build "$dir" -j "$jobs" >>"$log" 2>&1 &&
         (cd "$dir" && cpack -G "$generator" -B "$PWD/cpack") >>"$log" 2>&1; }; then
    show_log "$log"
    echo "error: making the $arch packages failed; the whole log is $log" >&2
    exit 2
  fi
  if [ "$arch" = windows ]; then
    cp "$dir"/cpack/hwselftest-*-win32.zip "$out/"
    ls "$out"/hwselftest-*-win32.zip
    continue
  fi
  # CPack writes no Multi-Arch field: the library and its development files
  # are "same" (one per architecture, side by side), hwcheck is "foreign"
  # (one for the machine, and it serves any architecture's packages).
  for deb in "$dir"/cpack/*.deb; do
    name=$(dpkg-deb -f "$deb" Package)
    case $name in
      lib*) multiarch=same ;;
      *) multiarch=foreign ;;
    esac
    tree=$dir/cpack/unpacked-$name
    rm -rf "$tree"
    dpkg-deb -R "$deb" "$tree"
    sed -i "/^Architecture:/a Multi-Arch: $multiarch" "$tree/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz -b "$tree" "$out/$(basename "$deb")" >/dev/null
    rm -rf "$tree"
    echo "$out/$(basename "$deb")"
  done
done
