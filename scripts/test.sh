#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs the whole
# test suite: x86_64, i386, x86_64 under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
configure() {  # configure DIR CMAKE-ARGS...
  # The code of the default RelWithDebInfo build, without its debug
  # information, which only slows the compiler down here.
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    "$@" >/dev/null
}
build() {  # build DIR [TARGET]
  cmake --build "$1" -j "$jobs" ${2:+--target "$2"}
}
run() {  # run DIR CTEST-ARGS...
  local dir=$1; shift
  echo "== tests in $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
}

configure build/x86_64
configure build/i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
configure build/asan -DHWSELFTEST_SANITIZE=address,undefined
configure build/tsan -DHWSELFTEST_SANITIZE=thread -DHWSELFTEST_BUILD_HWCHECK=OFF
build build/x86_64
build build/i386
build build/asan
build build/tsan concurrency_tests

run build/x86_64
run build/i386
run build/asan -LE emulated
run build/tsan -L concurrency

# --- The CPU checks of the compiled code, also at Release's -O3 -------------
# GCC compiles the CPU tests differently at -O3 than at the -O2 above, so the
# check of the vector functions' disassembly and the mutation check also run
# on builds of just the library and the mutation driver at -O3.
for arch in x86_64 i386; do
  toolchain=()
  [ "$arch" = i386 ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake)
  configure "build/$arch-O3" "${toolchain[@]}" -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" \
    -DHWSELFTEST_BUILD_HWCHECK=OFF
  build "build/$arch-O3" cpu_binary_checks
  run "build/$arch-O3" -L binary
done
