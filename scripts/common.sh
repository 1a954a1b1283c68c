# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Sourced by run.sh and test.sh, from the top of the source tree.
#
# Every build tree is configured from its preset in CMakePresets.json, in
# build/PRESET. Both scripts build build/x86_64 from the same preset, so
# neither rebuilds what the other has built, and the hwcheck in
# build/x86_64/hwcheck/ is the one both leave.
#
# HWSELFTEST_JOBS sets how many compiler and test processes run at once
# (default: one per processor).

jobs=${HWSELFTEST_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "error: HWSELFTEST_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi

# check_owner DIR: a build tree that holds files of another user (typically
# root, after the scripts were run with sudo) cannot be rebuilt by this one;
# say so plainly instead of letting CMake fail on a permission error.
check_owner() {
  local dir=$1 foreign
  [ "$(id -u)" -eq 0 ] && return 0
  [ -e "$dir" ] || return 0
  foreign=$(find "$dir" ! -user "$(id -u)" -print -quit 2>/dev/null)
  [ -z "$foreign" ] && return 0
  echo "error: $dir holds files of user $(stat -c %U "$foreign") (from a run with sudo?)," >&2
  echo "       which $(id -un) cannot rebuild. Remove them once with: sudo rm -rf $dir" >&2
  echo "       Only scripts/install-deps.sh needs root; run the other scripts as yourself." >&2
  return 1
}

# configure PRESET LOG [CMAKE-ARGS...]: configures build/PRESET from its
# preset, appending CMake's output to LOG. A tree made with another generator
# (the presets named none before they took Ninja) is configured afresh:
# CMake refuses to change a tree's generator.
configure() {
  local preset=$1 log=$2; shift 2
  local cache=build/$preset/CMakeCache.txt
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    echo "build/$preset: made with another generator, configured afresh for Ninja" >>"$log"
    rm -rf "$cache" "build/$preset/CMakeFiles"
  fi
  cmake --preset "$preset" "$@" >>"$log" 2>&1
}

# build_preset PRESET LOG TARGET [CMAKE-ARGS...]: configures build/PRESET from
# its preset (with CMAKE-ARGS) and builds TARGET in it (names separated by
# spaces; everything when TARGET is empty), appending to LOG. Holds the tree's lock throughout, so
# that scripts running side by side (the test script's configurations, a
# benchmark script run by a test) never build in one tree at once.
# shellcheck disable=SC2086 # TARGET split into its names
build_preset() {
  local preset=$1 log=$2 target=$3; shift 3
  mkdir -p "build/$preset"
  {
    flock 9 &&
      configure "$preset" "$log" "$@" &&
      cmake --build "build/$preset" -j "$jobs" ${target:+--target $target} >>"$log" 2>&1
  } 9>"build/$preset/.lock"
}

# show_log LOG: a build log without its progress lines, for when a step failed.
show_log() {
  grep -Ev '^(\[ *[0-9]+%\]|-- |Consolidate compiler generated dependencies)' "$1" >&2 || true
}
