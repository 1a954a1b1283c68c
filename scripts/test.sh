#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs the whole
# test suite: x86_64, i386, x86_64 under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
build() {  # build DIR CMAKE-ARGS...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run() {  # run DIR CTEST-ARGS...
  local dir=$1; shift
  echo "== tests in $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
}

build build/x86_64
build build/i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
build build/asan -DHWSELFTEST_SANITIZE=address,undefined
build build/tsan -DHWSELFTEST_SANITIZE=thread -DHWSELFTEST_BUILD_HWCHECK=OFF

run build/x86_64
run build/i386
run build/asan -LE emulated
run build/tsan -L concurrency
