#!/usr/bin/env bash
# Builds the benchmarks and measures MemCheck and the random tests against
# their random device's own cost, on Linux (x86_64) and for the Windows DLL
# under wine, each pinned to one CPU. Every figure comes from device_floor
# (benchmarks/device_floor.cpp): the floor is the random device alone,
# constructed and read once per value the test draws, and the ratio is the
# test's time over it.
#
#   scripts/benchmark.sh [--cpu N] [DEVICE_FLOOR-ARGS...]
#
# --cpu picks the CPU (default: the last this process may use); the other
# arguments go to device_floor, e.g. --rounds 11 --singles. The trees are
# build/bench/x86_64 and build/bench/windows, built like the test script's.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/install-deps.sh --quiet || exit 2
check_owner build || exit 2

cpu=$(taskset -cp $$ | sed 's/.*[,: -]//')
if [ "${1:-}" = --cpu ]; then
  cpu=${2:?--cpu needs a CPU number}
  shift 2
fi

# build NAME CMAKE-ARGS...: the library and device_floor in build/bench/NAME.
build() {
  local name=$1 dir=build/bench/$1; shift
  local log=$dir/build.log
  mkdir -p "$dir"
  : >"$log"
  if ! { configure "$dir" "$log" -DHWSELFTEST_BUILD_TESTS=OFF -DHWSELFTEST_BUILD_HWCHECK=OFF \
           -DHWSELFTEST_BUILD_BENCHMARKS=ON "$@" &&
         cmake --build "$dir" -j "$jobs" --target device_floor >>"$log" 2>&1; }; then
    show_log "$log"
    echo "error: building the $name benchmarks failed; the whole log is $log" >&2
    exit 2
  fi
}

build x86_64
build windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake

echo "Linux x86_64, CPU $cpu:"
taskset -c "$cpu" build/bench/x86_64/benchmarks/device_floor "$@"

export WINEPREFIX=$PWD/build/bench/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
echo
echo "Windows DLL under wine, CPU $cpu:"
status=0
taskset -c "$cpu" wine build/bench/windows/bin/device_floor.exe "$@" || status=$?
wineserver -k 2>/dev/null || true
exit "$status"
