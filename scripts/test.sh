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
