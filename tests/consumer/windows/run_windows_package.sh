#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The Windows package as a user gets it: installs the MinGW build into a
# fresh prefix and checks its layout, builds a consumer against it with
# find_package, runs that consumer under wine from the installed bin/, and
# makes the ZIP with cpack and checks that it holds the same files, stripped,
# with a .pc file that finds the place the ZIP was unpacked to, and that
# hwcheck.exe runs from it.
#
# run_windows_package.sh CMAKE CPACK BUILD_DIR WORK_DIR TOOLCHAIN_FILE WINE OBJDUMP
set -eu
cmake=$1 cpack=$2 build=$3 work=$4 toolchain=$5 wine=$6 objdump=$7
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=$work/prefix

step() { echo "== $*"; }
fail() { echo "error: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"

step "install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log"; fail "cmake --install failed"; }
(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
for file in bin/hwselftest.dll bin/libstdc++-6.dll \
            bin/libwinpthread-1.dll lib/libhwselftest.dll.a include/hwselftest.h \
            lib/cmake/hwselftest/hwselftestConfig.cmake lib/pkgconfig/hwselftest.pc; do
  grep -qx "$file" "$work/installed" || fail "$file not installed"
done
# libgcc: DWARF unwinding in the 32-bit runtime, SEH in the 64-bit one.
grep -Eqx 'bin/libgcc_s_(dw2|seh)-1\.dll' "$work/installed" || fail "libgcc's DLL not installed"
if [ -f "$build/bin/hwcheck.exe" ]; then
  grep -qx bin/hwcheck.exe "$work/installed" || fail "bin/hwcheck.exe not installed"
fi

step "find_package consumer"
if ! { "$cmake" -S "$here/find_package" -B "$work/find_package" \
         -Dhwselftest_DIR="$prefix/lib/cmake/hwselftest" \
         -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$work/find_package.log" 2>&1 &&
       "$cmake" --build "$work/find_package" >>"$work/find_package.log" 2>&1; }; then
  cat "$work/find_package.log"; fail "the consumer does not build"
fi
cp "$work/find_package/consumer.exe" "$prefix/bin/"
"$wine" "$prefix/bin/consumer.exe"

step "ZIP"
(cd "$build" && "$cpack" -G ZIP -B "$work/zip" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"; fail "cpack failed"; }
zip=$(find "$work/zip" -maxdepth 1 -name 'hwselftest-*-win32.zip' -o -name 'hwselftest-*-win64.zip')
[ -n "$zip" ] || fail "no ZIP made"
(cd "$work" && mkdir unzipped && cd unzipped && "$cmake" -E tar xf "$zip")
top=$(ls "$work/unzipped")
(cd "$work/unzipped/$top" && find . -type f | sed 's|^\./||' | sort) >"$work/zipped"
grep -vx bin/consumer.exe "$work/installed" | cmp -s - "$work/zipped" || {
  diff "$work/installed" "$work/zipped" || true; fail "the ZIP differs from the install"; }
unzipped=$work/unzipped/$top
# The licences: the project's, and those of the runtime DLLs with where
# their source is.
for file in LICENSE.txt THIRD-PARTY-NOTICES.txt licenses/GPL-3.txt licenses/GCC-exception-3.1.txt \
            licenses/winpthreads.txt; do
  [ -s "$unzipped/$file" ] || fail "the ZIP has no $file"
done
grep -q 'Apache License' "$unzipped/LICENSE.txt" || fail "LICENSE.txt is not the Apache License"
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  grep -q "$dll" "$unzipped/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt does not name $dll"
done
grep -q 'source package gcc-mingw-w64' "$unzipped/THIRD-PARTY-NOTICES.txt" ||
  fail "THIRD-PARTY-NOTICES.txt does not say where libgcc's and libstdc++'s source is"
grep -E '\.(exe|dll)$' "$work/zipped" | while read -r file; do
  if "$objdump" -h "$unzipped/$file" | grep -q '\.debug'; then
    fail "$file in the ZIP has debug sections"
  fi
done
# The .pc file names no directory of the build machine: its prefix is where
# it lies, wherever the ZIP went.
pc=$unzipped/lib/pkgconfig/hwselftest.pc
if grep -q "$work\|$build" "$pc"; then
  cat "$pc"; fail "hwselftest.pc names a build directory"
fi
mv "$work/unzipped" "$work/moved"
unzipped=$work/moved/$top
cflags=$(PKG_CONFIG_LIBDIR="$unzipped/lib/pkgconfig" pkg-config --cflags hwselftest | sed "s/ *$//")
[ -f "${cflags#-I}/hwselftest.h" ] || fail "pkg-config's $cflags does not lead to the header"
libs=$(PKG_CONFIG_LIBDIR="$unzipped/lib/pkgconfig" pkg-config --libs-only-L hwselftest | sed "s/ *$//")
[ -f "${libs#-L}/libhwselftest.dll.a" ] || fail "pkg-config's $libs does not lead to the import library"
if [ -f "$unzipped/bin/hwcheck.exe" ]; then
  "$wine" "$unzipped/bin/hwcheck.exe" run sse >"$work/hwcheck.out" 2>&1 || {
    cat "$work/hwcheck.out"; fail "hwcheck.exe does not run from the unpacked ZIP"; }
fi
echo "package: $(wc -l <"$work/zipped") files in $(basename "$zip"), $(du -sk "$unzipped" | cut -f1) KiB unpacked"
