#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds configurations and runs the test suite in them. With no arguments it
# runs every configuration; arguments name the ones to run, e.g.
#   scripts/test.sh x86_64 asan+ubsan
# --quick runs a developer's tier: the tests without the labels emulated,
# package, benchmark, alloc_failure and mutation, in x86_64 alone unless
# configurations are named.
#
# The configurations, each built from its preset in CMakePresets.json:
#   x86_64      everything, on this machine's processor and emulated ones
#   i386        everything, for i686 without SSE
#   asan+ubsan  x86_64 under AddressSanitizer and UndefinedBehaviorSanitizer,
#               with assertions on (no emulated processors)
#   tsan        the concurrency tests under ThreadSanitizer
#   x86_64-O3   the checks of the compiled CPU tests at -O3
#   i386-O3     the same for i386
#   windows     the Windows DLL's and hwcheck.exe's suite under wine, compared
#               with report_host of build/i386 and hwcheck of build/x86_64
#               (built here when those configurations are not chosen)
#   windows-x86_64  the same for the 64-bit DLL and hwcheck.exe under 64-bit
#               wine, compared with build/x86_64
#   debian_packages  the Debian packages packed from build/x86_64 and
#               build/i386 (after those configurations), installed into a
#               fresh Debian 12 root (needs Debian's archive once; a run that
#               finds none under build/ makes it beside its builds)
#
# HWSELFTEST_TEST_DEVICE_US=N runs the Linux configurations' tests as on a
# processor whose random device costs N microseconds more a value (some
# cloud processors take about 70 in all): every test process gets the slow
# device of tests/common/slow_random_device.c preloaded.
#
# HWSELFTEST_JOBS (default: one per processor) sets how many compiler and
# test processes run at once. With 8 or more, configurations run side by
# side, one for every 4 (each with its share of the jobs); with fewer, one
# after the other. Tests labelled "timing" (they measure how soon something
# happens) or "package" run after a configuration's other tests, under a lock
# that no two configurations hold at once.
#
# Each configuration's build output goes to build/DIR/build.log, ctest's to
# build/DIR/ctest.log and its results to build/DIR/ctest.xml (the tests run
# under the lock: ctest-timing.log and ctest-timing.xml; debian_packages's
# are ctest-packages*.log and .xml in build/x86_64). At the end come the logs of
# failed builds and the output of failed tests, then one line per
# configuration and one for all of them, in this form:
#   x86_64: N passed, 0 failed, 1 skipped (StackAlignment.Misaligned...)
#   all: N passed, 0 failed, 1 skipped (T s)
# (T: the whole run's seconds). The script exits with status 1 when a test failed or a configuration did
# not build, 2 on a wrong argument.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
source scripts/common.sh

# NAME PRESET: the configurations, in the order they start. Each one's steps
# are in run_configuration below.
configurations=(
  "x86_64 x86_64" "i386 i386" "asan+ubsan asan" "tsan tsan"
  "x86_64-O3 x86_64-O3" "i386-O3 i386-O3" "windows windows"
  "windows-x86_64 windows-x86_64" "debian_packages x86_64")
quick_exclude="emulated|package|benchmark|alloc_failure|mutation"
# The labels of the tests that run under the timing lock: those that measure
# how soon something happens, and the package tests, which build trees with
# every processor.
locked="timing|package"

quick=0
chosen=()
for arg in "$@"; do
  if [ "$arg" = --quick ]; then
    quick=1
    continue
  fi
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
[ "$quick" -eq 0 ] || [ ${#chosen[@]} -gt 0 ] || chosen=(x86_64)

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
mkdir -p build
run_dir=$(mktemp -d build/.test-run.XXXXXX) || exit 1
# The package test's fresh Debian 12 root (tests/packaging/fresh_root.sh),
# when no earlier run left it: made beside the builds, at the lowest
# priority (about a minute of mmdebstrap, the archive's downloads among it),
# so that debian_packages at the end finds it, or waits for the rest.
prefetch=""
if is_chosen debian_packages && [ ! -f build/debian_packages/debian12.tar ]; then
  setsid nice -n 19 bash tests/packaging/fresh_root.sh "$PWD" >/dev/null 2>&1 &
  prefetch=$!
fi
trap '[ -z "$prefetch" ] || kill -- -"$prefetch" 2>/dev/null; rm -rf "$run_dir"' EXIT

order=()
for entry in "${configurations[@]}"; do
  is_chosen "${entry%% *}" && order+=("$entry")
done
lanes=$((jobs / 4))
[ "$lanes" -ge 1 ] || lanes=1
[ "$lanes" -le ${#order[@]} ] || lanes=${#order[@]}
all_jobs=$jobs
jobs=$(((all_jobs + lanes - 1) / lanes))

# timing_lock COMMAND...: runs COMMAND (a program or a function) holding the
# lock of the timing tests, which every run of this script in this tree
# shares.
timing_lock() {
  { flock 9 && "$@"; } 9>"$PWD/build/.timing.lock"
}

# The steps below run inside one configuration's process; they record its
# summary line and counts in $run_dir/NAME.summary and what a failure showed
# in $run_dir/NAME.report.

# build_config NAME PRESET TARGET [CMAKE-ARGS...]: builds TARGET in
# build/PRESET (everything when TARGET is empty). The first build of a tree in
# this run starts its log afresh; a failure records the log.
build_config() {
  local name=$1 preset=$2 target=$3; shift 3
  local log=build/$preset/build.log start=$SECONDS
  mkdir -p "build/$preset"
  if mkdir "$run_dir/log-$preset" 2>/dev/null; then
    : >"$log"
  fi
  echo "$name: building ${target:-everything} in build/$preset (log: $log)"
  if build_preset "$preset" "$log" "$target" "$@"; then
    echo "$name: built ${target:-everything} in build/$preset, $((SECONDS - start)) s"
    return 0
  fi
  echo "$name: build failed"
  { echo "==== $name: build of ${target:-everything} in build/$preset failed"; show_log "$log" 2>&1; } \
    >>"$run_dir/$name.report"
  echo "$name: not built, see $log" >"$run_dir/$name.summary"
  echo "0 0 0 1" >>"$run_dir/$name.summary"
  return 1
}

# ctest_pass DIR LOG RESULTS CTEST-ARGS...: one ctest run; prints its status.
# With HWSELFTEST_TEST_DEVICE_US set, a Linux tree's tests run with its slow
# random device preloaded (tests/common/slow_random_device.c), unless
# slow_device is 0: the package test's fresh Debian root has no such file.
ctest_pass() {
  local dir=$1 log=$2 results=$3 status=0; shift 3
  local -a slow=()
  if [ -n "${HWSELFTEST_TEST_DEVICE_US:-}" ] && [ -d "$dir/slow_device" ] && [ "${slow_device:-1}" = 1 ]; then
    # shellcheck disable=SC2016 # $LIB is the dynamic loader's to expand
    slow=(env "LD_PRELOAD=$PWD/$dir/slow_device/"'$LIB'"/slow_random_device.so"
          "ASAN_OPTIONS=verify_asan_link_order=0")
  fi
  rm -f "$results"
  "${slow[@]}" ctest --test-dir "$dir" -j "$jobs" --output-junit "$results" "$@" >"$log" 2>&1 ||
    status=$?
  echo "$status"
}

# wait_for NAME...: waits until each of the configurations NAME that runs in
# this invocation has finished. A configuration that builds in another's tree
# waits for it, so that no configure regenerates a tree's test files while its
# ctest reads them.
wait_for() {
  local other
  for other in "$@"; do
    if is_chosen "$other"; then
      while [ ! -f "$run_dir/$other.summary" ]; do sleep 5; done
    fi
  done
}

# run_tests NAME PRESET INCLUDE EXCLUDE [NO-TESTS]: runs ctest in build/PRESET
# on the tests whose labels match INCLUDE and not EXCLUDE (regular
# expressions; empty: no restriction), those with the labels in $locked last
# and under the timing lock, and records NAME's line for the summary from the
# JUnit results. NO-TESTS: ctest's --no-tests for the unlocked pass (error).
run_tests() {
  local name=$1 dir=build/$2 include=$3 exclude=$4 no_tests=${5:-error}
  local start=$SECONDS status timing_status passed=0 failed=0 skipped=0
  local failed_names="" skipped_names="" line results=()
  local -a select=()
  # debian_packages tests in x86_64's tree: its logs and results beside that
  # configuration's, not over them.
  local stem=ctest slow_device=1
  [ "$name" != debian_packages ] || { stem=ctest-packages; slow_device=0; }
  [ -z "$include" ] || select+=(-L "$include")
  [ "$quick" -eq 0 ] || exclude=${exclude:+$exclude|}$quick_exclude
  echo "$name: testing (log: $dir/$stem.log)"
  status=$(ctest_pass "$dir" "$dir/$stem.log" "$PWD/$dir/$stem.xml" --no-tests="$no_tests" \
           "${select[@]}" -LE "${exclude:+$exclude|}$locked")
  [ -s "$dir/$stem.xml" ] && results+=("$dir/$stem.xml")
  timing_status=$(timing_lock ctest_pass "$dir" "$dir/$stem-timing.log" "$PWD/$dir/$stem-timing.xml" \
                  --no-tests=ignore "${select[@]}" -L "$locked" ${exclude:+-LE "$exclude"})
  [ -s "$dir/$stem-timing.xml" ] && results+=("$dir/$stem-timing.xml")
  echo "$name: tested, $((SECONDS - start)) s"
  if [ ${#results[@]} -gt 0 ]; then
    { read -r passed failed skipped; read -r failed_names; read -r skipped_names; } \
      < <(python3 scripts/ctest_results.py "${results[@]}")
  fi
  if [ "$failed" -eq 0 ] && { [ "$status" -ne 0 ] || [ "$timing_status" -ne 0 ]; }; then
    # ctest failed without a failed test: no tests found, or it could not run.
    failed=1
    failed_names="ctest exited with status $status (timing tests: $timing_status)"
    { echo "==== $name: ctest failed"; tail -n 20 "$dir/$stem.log" "$dir/$stem-timing.log"; } \
      >>"$run_dir/$name.report" 2>&1
  elif [ "$failed" -ne 0 ]; then
    { echo "==== $name: failed tests"; python3 scripts/ctest_results.py --failed-output "${results[@]}"; } \
      >>"$run_dir/$name.report"
  fi
  line="$name: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] || line+=" ($failed_names)"
  [ "$skipped" -eq 0 ] || line+=", $skipped skipped ($skipped_names)"
  printf '%s\n%s %s %s 0\n' "$line" "$passed" "$failed" "$skipped" >"$run_dir/$name.summary"
}

# run_configuration NAME PRESET: builds and tests one configuration.
run_configuration() {
  local name=$1 preset=$2
  case $name in
    x86_64)
      build_config "$name" "$preset" "" && run_tests "$name" "$preset" "" debian_packages ;;
    i386)
      build_config "$name" "$preset" "" && run_tests "$name" "$preset" "" "" ;;
    # The packages of the x86_64 and i386 trees: after the configurations
    # that build in those trees when they run too (it packs the trees), its
    # one test under the lock (with the test device its services' command
    # lines run on).
    debian_packages)
      wait_for x86_64 i386 windows windows-x86_64
      build_config "$name" "$preset" "hwcheck fast_random_device" &&
        run_tests "$name" "$preset" debian_packages "" ignore ;;
    asan+ubsan)
      build_config "$name" "$preset" "" && run_tests "$name" "$preset" "" emulated ;;
    tsan)
      build_config "$name" "$preset" concurrency_tests &&
        run_tests "$name" "$preset" concurrency "" ;;
    # GCC compiles the CPU tests differently at Release's -O3 than at the -O2
    # above, so the check of the vector functions' disassembly and the
    # mutation check also run on builds of just the library and the mutation
    # driver.
    x86_64-O3|i386-O3)
      build_config "$name" "$preset" cpu_binary_checks && run_tests "$name" "$preset" binary "" ;;
    # The Windows DLL and hwcheck.exe, cross-built with MinGW-w64; their
    # tests run under wine in the prefix build/PRESET/wineprefix. The 32-bit
    # DLL's reports are compared with the Linux i386 library's on this
    # machine, the 64-bit one's with the x86_64 library's, and each
    # hwcheck.exe's output with the Linux hwcheck of its word size (the
    # stress kernels' instructions differ between the two). The Linux
    # programs are built after the
    # Windows tree (at once when their configuration has built them; after
    # it when that is building them beside this one).
    windows|windows-x86_64)
      local linux=i386
      [ "$name" = windows ] || linux=x86_64
      build_config "$name" "$preset" "" \
          -DHWSELFTEST_LINUX_REPORT_HOST="$PWD/build/$linux/tests/host/report_host" \
          -DHWSELFTEST_LINUX_HWCHECK="$PWD/build/$linux/hwcheck/hwcheck" \
          -DHWSELFTEST_LINUX_TEST_DEVICE="$PWD/build/$linux/tests/common/fast_random_device.so" &&
        wait_for "$linux" &&
        build_config "$name" "$linux" "report_host hwcheck fast_random_device" &&
        run_tests "$name" "$preset" "" ""
      WINEPREFIX="$PWD/build/$preset/wineprefix" wineserver -k 2>/dev/null || true ;;
    *)
      echo "error: no steps for configuration $name" >&2
      return 2 ;;
  esac
}

start=$SECONDS
echo "${#order[@]} configurations, $lanes at a time, $jobs jobs each"
for entry in "${order[@]}"; do
  while [ "$(jobs -rp | grep -cvx "${prefetch:-none}")" -ge "$lanes" ]; do
    wait -n
  done
  # shellcheck disable=SC2086 # NAME PRESET
  run_configuration $entry &
done
wait

summary=()
not_built=()
total_passed=0
total_failed=0
total_skipped=0
for entry in "${order[@]}"; do
  name=${entry%% *}
  [ -f "$run_dir/$name.report" ] && cat "$run_dir/$name.report"
  if [ ! -f "$run_dir/$name.summary" ]; then
    summary+=("$name: did not finish")
    not_built+=("$name")
    continue
  fi
  { read -r line; read -r passed failed skipped unbuilt; } <"$run_dir/$name.summary"
  summary+=("$line")
  [ "$unbuilt" -eq 0 ] || not_built+=("$name")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
done

echo
printf '%s\n' "${summary[@]}"
all="all: $total_passed passed, $total_failed failed"
[ "$total_skipped" -eq 0 ] || all+=", $total_skipped skipped"
[ ${#not_built[@]} -eq 0 ] || all+=", not built: ${not_built[*]}"
echo "$all ($((SECONDS - start)) s)"
[ "$total_failed" -eq 0 ] && [ ${#not_built[@]} -eq 0 ]
