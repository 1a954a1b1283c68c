#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# An install with a library directory given on the command line: configures
# a fresh tree of the library alone with -DCMAKE_INSTALL_LIBDIR=lib, from an
# empty working directory, twice (the second configuration must keep what the
# first took), and installs it with --prefix. The library, the CMake package
# and the .pc file must land under PREFIX/lib, the .pc must name that
# directory, and nothing may appear in the working directory or the source
# tree. The fresh tree is not compiled: the built library of the calling tree
# (same sources, compiler and flags) is copied into it, since only the
# install's layout is under test.
#
# install_libdir.sh CMAKE SOURCE_DIR LIBRARY WORK_DIR CC CXX
set -eu
cmake=$1 source=$2 library=$3 work=$4 cc=$5 cxx=$6

fail() { echo "error: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/cwd"
tree=$work/tree prefix=$work/prefix
source_before=$(find "$source" -mindepth 1 -maxdepth 1 | sort)

for run in first second; do
  echo "== configure ($run time) with -DCMAKE_INSTALL_LIBDIR=lib"
  (cd "$work/cwd" && "$cmake" -S "$source" -B "$tree" -DCMAKE_INSTALL_LIBDIR=lib \
     -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
     -DHWSELFTEST_BUILD_TESTS=OFF -DHWSELFTEST_BUILD_HWCHECK=OFF) >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log"; fail "configure failed"; }
  cached=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$tree/CMakeCache.txt")
  [ "$cached" = lib ] || fail "the $run configuration cached CMAKE_INSTALL_LIBDIR=$cached, not lib"
done

# The library file and its two links, as the build would have made them.
cp -P "$(dirname "$library")"/libhwselftest.so* "$tree/"

echo "== install into $prefix"
(cd "$work/cwd" && "$cmake" --install "$tree" --prefix "$prefix") >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; fail "cmake --install failed"; }

for file in lib/libhwselftest.so lib/libhwselftest.so.1 lib/cmake/hwselftest/hwselftestConfig.cmake \
            lib/cmake/hwselftest/hwselftestTargets.cmake lib/pkgconfig/hwselftest.pc \
            include/hwselftest.h; do
  [ -e "$prefix/$file" ] || fail "$file not installed under the prefix:
$(cd "$prefix" && find . ! -type d | sort)"
done
[ -z "$(find "$prefix/lib" -mindepth 1 -maxdepth 1 -name '*-linux-gnu')" ] ||
  fail "something went to a multiarch directory: $(find "$prefix/lib" -name '*-linux-gnu')"
# shellcheck disable=SC2016 # the .pc file's own variable
grep -qx 'libdir=${prefix}/lib' "$prefix/lib/pkgconfig/hwselftest.pc" ||
  fail "the .pc file names another libdir: $(grep '^libdir=' "$prefix/lib/pkgconfig/hwselftest.pc")"
grep -qx "prefix=$prefix" "$prefix/lib/pkgconfig/hwselftest.pc" ||
  fail "the .pc file names another prefix: $(grep '^prefix=' "$prefix/lib/pkgconfig/hwselftest.pc")"

[ -z "$(find "$work/cwd" -mindepth 1)" ] ||
  fail "the install wrote into its working directory: $(find "$work/cwd" -mindepth 1)"
[ "$(find "$source" -mindepth 1 -maxdepth 1 | sort)" = "$source_before" ] ||
  fail "the source tree's top changed: $(find "$source" -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')"
echo "installed under $prefix/lib"
