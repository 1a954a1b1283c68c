#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the same command lines through two builds of hwcheck, the Linux one
# and the Windows one (under wine), and insists on the same standard output,
# standard error and exit status. The only lines allowed to differ are
# timings: soak summaries' "seconds" and the Prometheus duration and
# timestamp samples.
#
# compare_hwcheck.sh LINUX_HWCHECK WINE WINDOWS_HWCHECK [TEST_DEVICE]
# TEST_DEVICE: the Linux tree's test device (tests/common/fast_random_device.c),
# preloaded into the Linux hwcheck so that its memory checks do not take what
# the machine's random device costs; the Windows build's device is fast.
set -u
linux=$1 wine=$2 windows=$3 device=${4:-}
# The locale the comparison needs, whatever the caller's (a fresh root may
# have none, and wine then mangles the non-ASCII argument below).
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Blanks the timings of one output.
untimed() {
    sed -e 's/"seconds":[0-9.e+-]*/"seconds":T/' \
        -e 's/^\(hwselftest_duration_seconds[^ ]*\) .*/\1 T/' \
        -e 's/^\(hwselftest_last_run_timestamp_seconds[^ ]*\) .*/\1 T/' \
        -e 's/([0-9]*\.[0-9]* s)/(T s)/' "$1"
}

compare() {
    if [ -n "$device" ]; then
        LD_PRELOAD=$device "$linux" "$@" >"$work/linux.out" 2>"$work/linux.err"
    else
        "$linux" "$@" >"$work/linux.out" 2>"$work/linux.err"
    fi
    linux_status=$?
    "$wine" "$windows" "$@" >"$work/windows.out" 2>"$work/windows.err"
    windows_status=$?
    for stream in out err; do
        untimed "$work/linux.$stream" >"$work/l"
        untimed "$work/windows.$stream" >"$work/w"
        if ! cmp -s "$work/l" "$work/w"; then
            echo "hwcheck $*: standard $stream differs (Linux, then Windows):"
            diff "$work/l" "$work/w" | head -20
            failed=1
        fi
    done
    if [ "$linux_status" != "$windows_status" ]; then
        echo "hwcheck $*: exit status $linux_status on Linux, $windows_status on Windows"
        failed=1
    else
        echo "hwcheck $*: exit status $linux_status on both"
    fi
}

# Every test by name but the three that draw a value of the random device
# for each word (seconds each, tens where the device is slow): their lines
# are written as every other test's, the memory check's random item is in
# the --json comparison, and hwcheck_process_test runs each of them by name
# on Windows too.
tests=$("$linux" list --json | sed -n 's/^{"test":"\([^"]*\)".*/\1/p' | grep -v random)
compare --json
compare --raw
compare list --json
compare list
# shellcheck disable=SC2086 # one argument per test name
compare run $tests --json
compare cpu --per-cpu --json
compare cpu --cpus 0,99 --json
compare cpu --repeat 2 --json
compare --format prometheus cpu
compare run sse sse2 stuck-addr
compare --repeat 0
compare run sse41
# Bad values, each in the same words on both: the run count's limit (the
# count is 32 bits there), octal-looking counts, an empty CPU list, the
# duration's limit, a test name two tests begin with, a non-ASCII name.
compare --repeat 4294967296 cpu
compare --repeat 1000000001 cpu
compare --repeat 010x cpu
compare --repeat 09 run sse --json
compare ram --size 1M --passes 0x2
compare --cpus "" cpu
compare --cpus "" list
compare --cpus 0-65536 cpu
compare --duration 2e9 cpu
compare --duration 1e9x cpu
compare run sse4
compare run "测试"
compare --format xml --repeat 0 --cpus x cpu
# The stress command's refusals (its runs' counts differ from run to run).
compare stress --kernels int-carry,nonesuch
compare stress --batch 65537
compare stress --first-batch 0x10
compare stress --raw
exit $failed
