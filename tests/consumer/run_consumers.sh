#!/bin/sh
# Installs a build of hwselftest into a fresh prefix and uses it from
# outside the source tree, three ways: a CMake project through
# find_package(hwselftest CONFIG), a plain compiler command through
# pkg-config, and a program that dlopens the library by its SONAME.
#
# run_consumers.sh CMAKE BUILD_DIR WORK_DIR CXX CXXFLAGS [TOOLCHAIN_FILE]
set -eu
cmake=$1 build=$2 work=$3 cxx=$4 cxxflags=$5 toolchain=${6:-}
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

if [ -x "$prefix/bin/hwcheck" ]; then
  step "installed hwcheck"
  "$prefix/bin/hwcheck" run sse >/dev/null || fail "the installed hwcheck does not run"
fi
echo "all consumers built and ran"
