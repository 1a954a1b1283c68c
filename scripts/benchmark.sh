#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmarks and measures MemCheck and the random tests against
# their random device's own cost, on Linux (x86_64) and for the Windows DLL
# under wine, each pinned to one CPU. Every figure comes from device_floor
# (benchmarks/device_floor.cpp): the floor is the random device alone,
# constructed and read once per value the test draws, and the ratio is the
# test's time over it.
#
#   scripts/benchmark.sh [--cpu N] [--only linux|windows] [DEVICE_FLOOR-ARGS...]
#
# --cpu picks the CPU (default: the last this process may use); --only runs
# one of the two; the other arguments go to device_floor, e.g. --rounds 11
# --singles. device_floor is built in the test script's trees, build/x86_64
# and build/windows, from their presets. wine runs in the prefix $WINEPREFIX
# (default: build/windows/wineprefix, the Windows tests' own), made when
# missing; its server is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/install-deps.sh --quiet || exit 2
check_owner build || exit 2

cpu=$(taskset -cp $$ | sed 's/.*[,: -]//')
platforms="linux windows"
while [ $# -gt 0 ]; do
  case $1 in
    --cpu) cpu=${2:?--cpu needs a CPU number}; shift 2 ;;
    --only)
      case ${2:-} in
        linux|windows) platforms=$2 ;;
        *) echo "error: --only takes linux or windows" >&2; exit 2 ;;
      esac
      shift 2 ;;
    *) break ;;
  esac
done

# build PRESET: device_floor in build/PRESET.
build() {
  local log=build/$1/benchmark-build.log
  mkdir -p "build/$1"
  : >"$log"
  if ! build_preset "$1" "$log" device_floor; then
    show_log "$log"
    echo "error: building device_floor in build/$1 failed; the whole log is $log" >&2
    exit 2
  fi
}

status=0
if [[ " $platforms " == *" linux "* ]]; then
  build x86_64
  echo "Linux x86_64, CPU $cpu:"
  taskset -c "$cpu" build/x86_64/benchmarks/device_floor "$@" || status=$?
fi
if [[ " $platforms " == *" windows "* ]]; then
  build windows
  export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows/wineprefix}
  export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
  [ "$platforms" = windows ] || echo
  echo "Windows DLL under wine, CPU $cpu:"
  taskset -c "$cpu" wine build/windows/bin/device_floor.exe "$@" || status=$?
  wineserver -k 2>/dev/null || true
fi
exit "$status"
