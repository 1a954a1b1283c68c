#!/usr/bin/env bash
# Builds every configuration and runs the whole test suite: x86_64, i386,
# x86_64 under AddressSanitizer and UndefinedBehaviorSanitizer, the
# concurrency tests under ThreadSanitizer, the checks of the compiled CPU
# tests at -O3, and the 32-bit and 64-bit Windows DLLs' suites under wine.
#
# Each configuration's build output goes to build/NAME/build.log and ctest's
# to build/NAME/ctest.log; a failed build shows its log, failed tests show
# their output. The script ends with one line per configuration and one for
# all of them, for example
#   x86_64: 290 passed, 0 failed, 1 skipped (StackAlignment.Misaligned...)
#   all: 1130 passed, 0 failed, 3 skipped
# and exits with status 1 when a test failed or a configuration did not build.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/install-deps.sh --quiet || exit 1
check_owner build || exit 1

summary=()
not_built=()
total_passed=0
total_failed=0
total_skipped=0

# build_config NAME DIR TARGET CMAKE-ARGS...: configures DIR and builds
# TARGET in it (everything when TARGET is empty). A failure shows the log and
# goes into the summary.
build_config() {
  local name=$1 dir=$2 target=$3; shift 3
  local log=$dir/build.log start=$SECONDS
  mkdir -p "$dir"
  : >"$log"
  printf '%s: building (log: %s) ... ' "$name" "$log"
  if configure "$dir" "$log" "$@" &&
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

# ctest_counts LOG: from ctest's status lines, prints three lines: the
# passed, failed and skipped counts; the failed tests' names; the skipped
# ones'. A disabled test counts as skipped; a test that could not be started
# (its binary missing) as failed.
ctest_counts() {
  awk '
  function join(names, n,    text, i) {
    for (i = 1; i <= n && i <= 8; i++) text = text (i > 1 ? ", " : "") names[i]
    if (n > 8) text = text ", and " (n - 8) " more"
    return text
  }
  /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
    line = $0
    sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /, "", line)
    sub(/ +[0-9.]+ sec$/, "", line)
    if (match(line, /\*\*\*.*$/)) status = substr(line, RSTART + 3)
    else if (match(line, /Passed$/)) status = "Passed"
    else status = line
    name = substr(line, 1, RSTART - 1)
    sub(/ *\.* *$/, "", name)
    if (status == "Passed") passed++
    else if (status == "Skipped" || status == "Not Run (Disabled)") skipped_names[++skipped] = name
    else failed_names[++failed] = name
  }
  END {
    print passed + 0, failed + 0, skipped + 0
    print join(failed_names, failed)
    print join(skipped_names, skipped)
  }' "$1"
}

# failed_output LOG: the status line and output of every failed test.
failed_output() {
  awk '
  /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
    show = /\*\*\*/ && !/\*\*\*(Skipped|Not Run \(Disabled\)) /
  }
  /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { show = 0 }
  show' "$1"
}

# run_tests NAME DIR CTEST-ARGS...: runs ctest in DIR and records NAME's line
# for the summary. Any later configuration gets its line by calling this.
run_tests() {
  local name=$1 dir=$2; shift 2
  local log=$dir/ctest.log start=$SECONDS status=0
  local passed failed skipped failed_names skipped_names line
  printf '%s: testing (log: %s) ... ' "$name" "$log"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@" >"$log" 2>&1 ||
    status=$?
  echo "$((SECONDS - start)) s"
  { read -r passed failed skipped; read -r failed_names; read -r skipped_names; } \
    < <(ctest_counts "$log")
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    # ctest failed without a failed test: no tests found, or it could not run.
    failed=1
    failed_names="ctest exited with status $status"
    tail -n 20 "$log"
  elif [ "$failed" -ne 0 ]; then
    failed_output "$log"
  fi
  line="$name: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] || line+=" ($failed_names)"
  [ "$skipped" -eq 0 ] || line+=", $skipped skipped ($skipped_names)"
  summary+=("$line")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
}

build_config x86_64 build/x86_64 "" &&
  run_tests x86_64 build/x86_64
build_config i386 build/i386 "" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake &&
  run_tests i386 build/i386
build_config asan+ubsan build/asan "" -DHWSELFTEST_SANITIZE=address,undefined &&
  run_tests asan+ubsan build/asan -LE emulated
build_config tsan build/tsan concurrency_tests \
    -DHWSELFTEST_SANITIZE=thread -DHWSELFTEST_BUILD_HWCHECK=OFF &&
  run_tests tsan build/tsan -L concurrency

# GCC compiles the CPU tests differently at Release's -O3 than at the -O2
# above, so the check of the vector functions' disassembly and the mutation
# check also run on builds of just the library and the mutation driver.
build_config x86_64-O3 build/x86_64-O3 cpu_binary_checks \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" -DHWSELFTEST_BUILD_HWCHECK=OFF &&
  run_tests x86_64-O3 build/x86_64-O3 -L binary
build_config i386-O3 build/i386-O3 cpu_binary_checks \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" -DHWSELFTEST_BUILD_HWCHECK=OFF &&
  run_tests i386-O3 build/i386-O3 -L binary

# The Windows DLL and hwcheck.exe, cross-built with MinGW-w64; their tests
# run under wine in the prefix build/windows/wineprefix. The DLL's reports
# are compared with the Linux i386 library's on this machine, hwcheck.exe's
# output with the Linux hwcheck's.
build_config windows build/windows "" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
    -DHWSELFTEST_LINUX_REPORT_HOST="$PWD/build/i386/tests/host/report_host" \
    -DHWSELFTEST_LINUX_HWCHECK="$PWD/build/x86_64/hwcheck/hwcheck" &&
  run_tests windows build/windows
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true

# The 64-bit DLL and hwcheck.exe, which can address all of a machine's memory,
# under 64-bit wine; compared with the Linux x86_64 build, compiled for the
# same baseline.
build_config windows-x86_64 build/windows-x86_64 "" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
    -DHWSELFTEST_LINUX_REPORT_HOST="$PWD/build/x86_64/tests/host/report_host" \
    -DHWSELFTEST_LINUX_HWCHECK="$PWD/build/x86_64/hwcheck/hwcheck" &&
  run_tests windows-x86_64 build/windows-x86_64
WINEPREFIX="$PWD/build/windows-x86_64/wineprefix" wineserver -k 2>/dev/null || true

echo
printf '%s\n' "${summary[@]}"
all="all: $total_passed passed, $total_failed failed"
[ "$total_skipped" -eq 0 ] || all+=", $total_skipped skipped"
[ ${#not_built[@]} -eq 0 ] || all+=", not built: ${not_built[*]}"
echo "$all"
[ "$total_failed" -eq 0 ] && [ ${#not_built[@]} -eq 0 ]
