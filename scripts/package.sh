#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages into build/packages/, for amd64 and i386:
#   libhwselftest1_VERSION_ARCH.deb     the shared library
#   libhwselftest-dev_VERSION_ARCH.deb  headers, CMake package, .pc file
#   hwcheck_VERSION_ARCH.deb            hwcheck, its units, man page, bash
#                                       completion, alert rules, documents
# from the build trees that scripts/test.sh and scripts/run.sh use,
# build/x86_64 and build/i386 (their presets in CMakePresets.json): only the
# library and hwcheck are built in them here, and what is built already is
# not built again. Prints the packages' paths. Needs no root.
#
# scripts/package.sh [--version VERSION[-REVISION]] [x86_64|i386|windows]...
#                    (default: x86_64 and i386)
#
# --version 1.0.1-2 builds version 1.0.1, Debian revision 2 (the revision
# defaults to 1); without it, the version of the source tree
# (cmake/version.cmake). The changelog entry is dated by SOURCE_DATE_EPOCH,
# which defaults to the last commit's time.
#
# windows makes the Windows ZIP, hwselftest-VERSION-win32.zip, from the tree
# build/windows (stripped).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

version_args=(-UHWSELFTEST_VERSION -UHWSELFTEST_DEB_REVISION)
architectures=()
while [ $# -gt 0 ]; do
  case $1 in
    --version)
      [ $# -ge 2 ] || { echo "error: --version needs VERSION[-REVISION]" >&2; exit 2; }
      if ! [[ $2 =~ ^([0-9]+\.[0-9]+\.[0-9]+)(-([0-9][0-9A-Za-z.+~]*))?$ ]]; then
        echo "error: --version takes MAJOR.MINOR.PATCH[-REVISION], like 1.0.1-2, not '$2'" >&2
        exit 2
      fi
      version_args=(-DHWSELFTEST_VERSION="${BASH_REMATCH[1]}"
                    -DHWSELFTEST_DEB_REVISION="${BASH_REMATCH[3]:-1}")
      shift 2 ;;
    x86_64|i386|windows) architectures+=("$1"); shift ;;
    *) echo "error: unknown architecture $1 (x86_64, i386 or windows)" >&2; exit 2 ;;
  esac
done
[ ${#architectures[@]} -gt 0 ] || architectures=(x86_64 i386)

scripts/install-deps.sh --quiet || exit 2
check_owner build || exit 2
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

out=build/packages
mkdir -p "$out"

# finish_deb DEB: what CPack leaves to do, done on an unpacked copy that is
# packed again into build/packages/:
# - the Multi-Arch field: the library and its development files are "same"
#   (one per architecture, side by side), hwcheck is "foreign" (one for the
#   machine, and it serves any architecture's packages);
# - the sections that Debian's strip takes out as well (.comment, .note);
# - the library's symbols file, and none of the postinst and postrm that
#   CPack writes to call ldconfig (the package's trigger does);
# - md5sums of the files as they are now.
finish_deb() {
  local deb=$1 name version tree multiarch elf
  name=$(dpkg-deb -f "$deb" Package)
  version=$(dpkg-deb -f "$deb" Version)
  tree=$(dirname "$deb")/unpacked-$name
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  case $name in
    lib*) multiarch=same ;;
    *) multiarch=foreign ;;
  esac
  sed -i "/^Architecture:/a Multi-Arch: $multiarch" "$tree/DEBIAN/control"
  while IFS= read -r -d '' elf; do
    if [ "$(head -c 4 "$elf" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
      strip --remove-section=.comment --remove-section=.note "$elf"
    fi
  done < <(find "$tree" -path "$tree/DEBIAN" -prune -o -type f -print0)
  if [ -f "$tree/DEBIAN/shlibs" ]; then
    local script
    for script in postinst postrm; do
      [ -f "$tree/DEBIAN/$script" ] || continue
      # shellcheck disable=SC2016 # the script's own $1
      grep -vqE '^(#!/bin/sh|set -e|if \[ "\$1" = "(configure|remove)" \]; then|[[:space:]]*ldconfig|fi|)$' \
        "$tree/DEBIAN/$script" && { echo "error: $name's $script does more than call ldconfig" >&2; return 1; }
      rm "$tree/DEBIAN/$script"
    done
    local libraries=()
    mapfile -t libraries < <(find "$tree" -name '*.so.*' -type f -printf '-e%p\n')
    dpkg-gensymbols -q -p"$name" -v"${version%-*}" -P"$tree" -O"$tree/DEBIAN/symbols" \
      "${libraries[@]}" >/dev/null
    # Which package's version a program built against the library depends
    # on, for dpkg-shlibdeps.
    sed -i '1a * Build-Depends-Package: libhwselftest-dev' "$tree/DEBIAN/symbols"
  fi
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
     xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz -b "$tree" "$out/$(basename "$deb")" >/dev/null
  rm -rf "$tree"
  echo "$out/$(basename "$deb")"
}

for arch in "${architectures[@]}"; do
  # The tree of the configuration of the same name (scripts/test.sh).
  dir=build/$arch
  log=$dir/package.log
  mkdir -p "$dir"
  : >"$log"
  generator=DEB
  [ "$arch" = windows ] && generator=ZIP
  rm -rf "$dir/cpack"
  if ! { configure "$arch" "$log" "${version_args[@]}" &&
         cmake --build "$dir" -j "$jobs" --target hwselftest hwcheck >>"$log" 2>&1 &&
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
  for deb in "$dir"/cpack/*.deb; do
    finish_deb "$deb"
  done
done
