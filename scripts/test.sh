#!/usr/bin/env bash
# Builds configurations and runs the test suite in them. With no arguments it
# runs every configuration; arguments name the ones to run, e.g.
#   scripts/test.sh x86_64 asan+ubsan
# The configurations, each built from its preset in CMakePresets.json:
#   x86_64      everything, on this machine's processor and emulated ones
#   i386        everything, for i686 without SSE
#   asan+ubsan  x86_64 under AddressSanitizer and UndefinedBehaviorSanitizer,
#               with assertions on (no emulated processors)
#   tsan        the concurrency tests under ThreadSanitizer
#   x86_64-O3   the checks of the compiled CPU tests at -O3
#   i386-O3     the same for i386
#   windows     the Windows DLL's and hwcheck.exe's suite under wine; builds
#               what it compares with (report_host in build/i386, hwcheck in
#               build/x86_64) when those configurations are not chosen
#   windows-x86_64  the same for the 64-bit DLL and hwcheck.exe under 64-bit
#               wine, compared with build/x86_64
#   debian_packages  the Debian packages made from build/x86_64 and
#               build/i386, installed into a fresh Debian 12 root
# HWSELFTEST_JOBS sets how many compiler and test processes run at once.
#
# Each configuration's build output goes to build/DIR/build.log, ctest's to
# build/DIR/ctest.log and its results to build/DIR/ctest.xml; a failed build
# shows its log, failed tests show their output. The script ends with one
# line per configuration and one for all of them, in this form:
#   x86_64: N passed, 0 failed, 1 skipped (StackAlignment.Misaligned...)
#   all: N passed, 0 failed, 1 skipped
# and exits with status 1 when a test failed or a configuration did not
# build, 2 on a wrong argument.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
source scripts/common.sh

# NAME PRESET: the configurations in the order they run.
configurations=(
  "x86_64 x86_64" "i386 i386" "asan+ubsan asan" "tsan tsan"
  "x86_64-O3 x86_64-O3" "i386-O3 i386-O3" "windows windows"
  "windows-x86_64 windows-x86_64" "debian_packages x86_64")
chosen=()
for arg in "$@"; do
  known=0
  for entry in "${configurations[@]}"; do
    [ "${entry%% *}" = "$arg" ] && known=1
  done
  if [ "$known" -eq 0 ]; then
    echo "error: no configuration '$arg'; the configurations are:" \
         "$(printf '%s ' "${configurations[@]%% *}")" >&2
    exit 2
  fi
  chosen+=("$arg")
done

# is_chosen NAME: whether NAME runs (all of them when none was named).
is_chosen() {
  [ ${#chosen[@]} -eq 0 ] && return 0
  local name
  for name in "${chosen[@]}"; do
    [ "$name" = "$1" ] && return 0
  done
  return 1
}

scripts/install-deps.sh --quiet || exit 1
check_owner build || exit 1

summary=()
not_built=()
total_passed=0
total_failed=0
total_skipped=0

# build_config NAME PRESET TARGET: configures build/PRESET from its preset and
# builds TARGET in it (everything when TARGET is empty). A failure shows the
# log and goes into the summary.
build_config() {
  local name=$1 preset=$2 target=$3
  local dir=build/$preset
  local log=$dir/build.log start=$SECONDS
  mkdir -p "$dir"
  : >"$log"
  printf '%s: building (log: %s) ... ' "$name" "$log"
  if configure "$preset" "$log" &&
     cmake --build "$dir" -j "$jobs" ${target:+--target "$target"} >>"$log" 2>&1; then
    echo "$((SECONDS - start)) s"
    return 0
  fi
  echo "failed:"
  show_log "$log"
  summary+=("$name: not built, see $log")
  not_built+=("$name")
  return 1
}

# run_tests NAME PRESET CTEST-ARGS...: runs ctest in build/PRESET and records
# NAME's line for the summary from ctest's JUnit results.
run_tests() {
  local name=$1 dir=build/$2; shift 2
  local log=$dir/ctest.log results=$PWD/$dir/ctest.xml start=$SECONDS status=0
  local passed=0 failed=0 skipped=0 failed_names="" skipped_names="" line
  printf '%s: testing (log: %s) ... ' "$name" "$log"
  rm -f "$results"
  ctest --test-dir "$dir" -j "$jobs" --no-tests=error --output-junit "$results" "$@" \
    >"$log" 2>&1 || status=$?
  echo "$((SECONDS - start)) s"
  if [ -s "$results" ]; then
    { read -r passed failed skipped; read -r failed_names; read -r skipped_names; } \
      < <(python3 scripts/ctest_results.py "$results")
  fi
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    # ctest failed without a failed test: no tests found, or it could not run.
    failed=1
    failed_names="ctest exited with status $status"
    tail -n 20 "$log"
  elif [ "$failed" -ne 0 ]; then
    python3 scripts/ctest_results.py --failed-output "$results"
  fi
  line="$name: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] || line+=" ($failed_names)"
  [ "$skipped" -eq 0 ] || line+=", $skipped skipped ($skipped_names)"
  summary+=("$line")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
}

if is_chosen x86_64; then
  build_config x86_64 x86_64 "" && run_tests x86_64 x86_64 -LE debian_packages
fi
if is_chosen i386; then
  build_config i386 i386 "" && run_tests i386 i386
fi
if is_chosen asan+ubsan; then
  build_config asan+ubsan asan "" && run_tests asan+ubsan asan -LE emulated
fi
if is_chosen tsan; then
  build_config tsan tsan concurrency_tests && run_tests tsan tsan -L concurrency
fi

# GCC compiles the CPU tests differently at Release's -O3 than at the -O2
# above, so the check of the vector functions' disassembly and the mutation
# check also run on builds of just the library and the mutation driver.
if is_chosen x86_64-O3; then
  build_config x86_64-O3 x86_64-O3 cpu_binary_checks && run_tests x86_64-O3 x86_64-O3 -L binary
fi
if is_chosen i386-O3; then
  build_config i386-O3 i386-O3 cpu_binary_checks && run_tests i386-O3 i386-O3 -L binary
fi

# The Windows DLL and hwcheck.exe, cross-built with MinGW-w64; their tests
# run under wine in the prefix build/windows/wineprefix. The DLL's reports
# are compared with the Linux i386 library's on this machine, hwcheck.exe's
# output with the Linux hwcheck's.
if is_chosen windows; then
  is_chosen i386 || build_config "i386 (for windows)" i386 report_host
  is_chosen x86_64 || build_config "x86_64 (for windows)" x86_64 hwcheck
  build_config windows windows "" && run_tests windows windows
  WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true
fi

# The 64-bit DLL and hwcheck.exe, which can address all of a machine's memory,
# under 64-bit wine; compared with the Linux x86_64 build, compiled for the
# same baseline.
if is_chosen windows-x86_64; then
  if ! is_chosen x86_64; then
    build_config "x86_64 (for windows-x86_64)" x86_64 report_host
    build_config "x86_64 (for windows-x86_64)" x86_64 hwcheck
  fi
  build_config windows-x86_64 windows-x86_64 "" && run_tests windows-x86_64 windows-x86_64
  WINEPREFIX="$PWD/build/windows-x86_64/wineprefix" wineserver -k 2>/dev/null || true
fi

# The Debian packages from the x86_64 and i386 trees, installed into a fresh
# Debian 12 root (tests/packaging/package_test.sh; needs Debian's archive once).
if is_chosen debian_packages; then
  build_config debian_packages x86_64 hwcheck && run_tests debian_packages x86_64 -L debian_packages
fi

echo
printf '%s\n' "${summary[@]}"
all="all: $total_passed passed, $total_failed failed"
[ "$total_skipped" -eq 0 ] || all+=", $total_skipped skipped"
[ ${#not_built[@]} -eq 0 ] || all+=", not built: ${not_built[*]}"
echo "$all"
[ "$total_failed" -eq 0 ] && [ ${#not_built[@]} -eq 0 ]
