#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs a build of hwselftest into a fresh prefix and uses it from
# outside the source tree, three ways: a CMake project through
# find_package(hwselftest CONFIG), a plain compiler command through
# pkg-config, and a program that dlopens the library by its SONAME; and the
# C and Python examples of docs/api.md, built and run as that page says for
# a prefix outside the loader's search path.
#
# run_consumers.sh CMAKE BUILD_DIR WORK_DIR CXX CXXFLAGS TOOLCHAIN_FILE CC CFLAGS
set -eu
cmake=$1 build=$2 work=$3 cxx=$4 cxxflags=$5 toolchain=${6:-} cc=$7 cflags=$8
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix

step() { echo "== $*"; }
fail() { echo "error: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"

step "install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log"; fail "cmake --install failed"; }

pc=$(find "$prefix" -name hwselftest.pc)
[ -n "$pc" ] || fail "no hwselftest.pc installed"
libdir=$(dirname "$(dirname "$pc")")
# The multiarch directory, so that the other word size's build can share
# the prefix.
case $libdir in
  "$prefix"/lib/x86_64-linux-gnu|"$prefix"/lib/i386-linux-gnu) ;;
  *) fail "the library went to $libdir, not to lib/<multiarch tuple>" ;;
esac
[ -f "$prefix/include/hwselftest.h" ] || fail "header not installed"
package=$libdir/cmake/hwselftest
[ -f "$package/hwselftestConfig.cmake" ] || fail "CMake package not installed"
[ -f "$package/hwselftestConfigVersion.cmake" ] || fail "package version file missing"
[ -L "$libdir/libhwselftest.so" ] || fail "no development link libhwselftest.so"
[ -L "$libdir/libhwselftest.so.1" ] || fail "no SONAME link libhwselftest.so.1"
real=$(readlink -f "$libdir/libhwselftest.so")
case $(basename "$real") in libhwselftest.so.1.*) ;; *) fail "library file is $real";; esac
objdump=$(command -v objdump || true)
if [ -n "$objdump" ]; then
  "$objdump" -p "$real" | grep -q 'SONAME *libhwselftest\.so\.1$' ||
    fail "SONAME is not libhwselftest.so.1"
fi

step "find_package consumer"
set -- -S "$here/find_package" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx"
if [ -n "$toolchain" ]; then
  set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
else
  set -- "$@" -DCMAKE_CXX_FLAGS="$cxxflags"
fi
"$cmake" "$@" >"$work/find_package.log" 2>&1 || {
  cat "$work/find_package.log"; fail "configure failed"; }
"$cmake" --build "$work/find_package" >>"$work/find_package.log" 2>&1 || {
  cat "$work/find_package.log"; fail "build failed"; }
"$work/find_package/consumer"

step "pkg-config consumer"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
[ "$(pkg-config --modversion hwselftest)" = "$(sed -n 's/^Version: //p' "$pc")" ] ||
  fail "pkg-config cannot read hwselftest.pc"
# shellcheck disable=SC2046,SC2086
"$cxx" $cxxflags -o "$work/pkg_config_consumer" "$here/check_cpu.cpp" \
  $(pkg-config --cflags --libs hwselftest)
LD_LIBRARY_PATH="$libdir" "$work/pkg_config_consumer"

step "dlopen consumer"
# shellcheck disable=SC2086
"$cxx" $cxxflags -o "$work/dlopen_consumer" "$here/dlopen/load_by_soname.cpp" -ldl
LD_LIBRARY_PATH="$libdir" "$work/dlopen_consumer" libhwselftest.so.1

step "the C example of docs/api.md"
# Built with that page's command line; this prefix is not in the loader's
# search path, so it runs with LD_LIBRARY_PATH, or is linked with a run path.
sh "$here/../packaging/readme_example.sh" "$here/../../docs/api.md" c "## The C interface" >"$work/host.c"
# shellcheck disable=SC2046,SC2086
(cd "$work" &&
  "$cc" $cflags -std=c11 -o host host.c $(pkg-config --cflags --libs hwselftest) &&
  LD_LIBRARY_PATH="$libdir" ./host >host.out &&
  "$cc" $cflags -std=c11 -o host_rpath host.c $(pkg-config --cflags --libs hwselftest) \
    -Wl,-rpath,"$(pkg-config --variable=libdir hwselftest)" &&
  ./host_rpath >>host.out) || { cat "$work/host.out" 2>/dev/null; fail "the C example of docs/api.md failed"; }
[ "$(grep -c '^board: 0x0 {MEMORY_MSG_SUCCESS}$' "$work/host.out")" -eq 2 ] || {
  cat "$work/host.out"; fail "the C example of docs/api.md printed something else"; }

if "$objdump" -f "$real" 2>/dev/null | grep -q "file format elf$(python3 -c 'import struct; print(struct.calcsize("P") * 8)' 2>/dev/null)-"; then
  step "the Python example of docs/api.md"
  sh "$here/../packaging/readme_example.sh" "$here/../../docs/api.md" python "## The C interface" >"$work/example.py"
  LD_LIBRARY_PATH="$libdir" python3 "$work/example.py" >"$work/example.out" || {
    cat "$work/example.out"; fail "the Python example of docs/api.md failed"; }
  if ! grep -q '"class":"CPUCheck"' "$work/example.out" ||
     ! grep -qx '0x0 {MEMORY_MSG_SUCCESS}' "$work/example.out"; then
    cat "$work/example.out"; fail "the Python example of docs/api.md printed something else"
  fi
fi

if [ -x "$prefix/bin/hwcheck" ]; then
  step "installed hwcheck"
  "$prefix/bin/hwcheck" run sse >/dev/null || fail "the installed hwcheck does not run"
fi
echo "all consumers built and ran"
