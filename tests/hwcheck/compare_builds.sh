#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs one set of command lines through two builds of hwcheck, an earlier
# and a later one, and insists on the same standard output, standard error,
# exit status and --output file, timings and rates apart: the check that a
# change of hwcheck's code and not of its behaviour (a move, a merge of
# two writers) changed no byte. Not a ctest entry: it needs the earlier
# build, which the developer keeps aside, e.g.
#
#   cp -a build/x86_64/hwcheck/hwcheck build/x86_64/libhwselftest.so* OLD/
#   ... change, rebuild ...
#   tests/hwcheck/compare_builds.sh OLD/hwcheck build/x86_64/hwcheck/hwcheck
#
# compare_builds.sh OLD_HWCHECK NEW_HWCHECK [WRAPPER, e.g. wine]; VERBOSE=1
# lists every command line.
set -u
old=$1 new=$2 wrap=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
n=0 bad=0
untimed() {
    sed -E -e 's/"seconds":[0-9.e+-]*/"seconds":T/g' \
        -e 's/"gbPerSecond":[0-9.e+-]*/"gbPerSecond":T/g' \
        -e 's/^(hwselftest[a-z_]*(duration_seconds|timestamp_seconds|bytes_per_second)[^ ]*) .*/\1 T/' \
        -e 's/[0-9]+\.[0-9]+ s/T s/g' -e 's/[0-9]+\.[0-9]+ GB\/s/T GB\/s/g' \
        -e 's/\([0-9.]+ ms\)/(T ms)/g' -e 's/ +T/ T/g' "$1"
}
# run BUILD WHICH ARGS...: one command line in the scratch directory (where
# --output out.prom lands), its results in WHICH.out, .err, .rc and .file.
run() {
    build=$1 which=$2
    shift 2
    rm -f "$work/out.prom" "$work/$which.file"
    # shellcheck disable=SC2086 # the wrapper is a command and its arguments
    (cd "$work" && $wrap "$build" "$@" >"$which.out" 2>"$which.err" </dev/null)
    echo $? >"$work/$which.rc"
    if [ -f "$work/out.prom" ]; then mv "$work/out.prom" "$work/$which.file"; fi
}

cmp1() {
    n=$((n + 1))
    run "$old" o "$@"
    run "$new" n "$@"
    ok=1
    for s in out err rc file; do
        [ -f "$work/o.$s" ] || [ -f "$work/n.$s" ] || continue
        untimed "$work/o.$s" >"$work/o" 2>/dev/null
        untimed "$work/n.$s" >"$work/n" 2>/dev/null
        if ! cmp -s "$work/o" "$work/n"; then
            echo "DIFF [$s] hwcheck $*"
            diff "$work/o" "$work/n" | head -10
            ok=0
        fi
    done
    [ $ok = 1 ] || bad=$((bad + 1))
    if [ -n "${VERBOSE:-}" ]; then echo "same=$ok status=$(cat "$work/o.rc") hwcheck $*"; fi
}

cmp1 --help
cmp1 -h
cmp1 --version
cmp1 ram --help
cmp1 run --help
cmp1 list --help
cmp1 list
cmp1 list --json
cmp1 list --raw
cmp1 list --format prometheus
cmp1 --format json list
cmp1 cpu
cmp1 cpu --json
cmp1 cpu --raw
cmp1 cpu --format prometheus
cmp1 --per-cpu cpu
cmp1 --per-cpu cpu --json
cmp1 --cpus 0 cpu
cmp1 --cpus 0 cpu --format prometheus
cmp1 --cpus 0,99 cpu --json
cmp1 run sse2
cmp1 run sse2 --json
cmp1 run sse2 --raw
cmp1 run sse2 --format prometheus
cmp1 run stuck-addr
cmp1 run stuck-addr --json
cmp1 run stuck-addr --format prometheus
cmp1 run stuck-addr board --raw
cmp1 run random
cmp1 run random --json
cmp1 run sse sse4.2 stuck-addr --cpus 0 --format prometheus
cmp1 run sse4.1 line-seq --repeat 2 --json
cmp1 memory
cmp1 memory --json
cmp1 memory --raw
cmp1 memory --format prometheus
cmp1 --json
cmp1
cmp1 --raw
cmp1 --format prometheus
cmp1 --repeat 2 cpu
cmp1 --repeat 2 cpu --json
cmp1 --repeat 2 --keep-going run stuck-addr
cmp1 --repeat 2 --keep-going run stuck-addr --format prometheus
cmp1 --duration 30 --repeat 3 run sse --json
cmp1 --output out.prom --format prometheus cpu
cmp1 --output out.prom run sse --json
cmp1 --output /nonexistent/dir/x cpu
cmp1 --output out.prom ram --size 8M --passes 1 --format prometheus
cmp1 --bogus
cmp1 frobnicate
cmp1 cpu extra
cmp1 run
cmp1 run nosuch
cmp1 run sse4
cmp1 run 测试
cmp1 --json --raw cpu
cmp1 --format xml cpu
cmp1 --repeat 0 cpu
cmp1 --repeat -1 cpu
cmp1 --repeat 010x cpu
cmp1 --repeat 4294967296 cpu
cmp1 --cpus "" cpu
cmp1 --cpus x cpu
cmp1 --cpus 0-65536 cpu
cmp1 --duration 0 cpu
cmp1 --duration 2e9 cpu
cmp1 --duration 1e9x cpu
cmp1 ram --size 8M --passes 1 --seed 5
cmp1 ram --size 8M --passes 1 --json --seed 0x99
cmp1 ram --size 8M --passes 1 --format prometheus
cmp1 ram --size 8M --passes 1 --threads 2 --tests own-address,march-solid --seed 0x1234
cmp1 ram --size 8M --passes 2 --threads 1 --tests all --fade-seconds 0.01 --seed 42 --json
cmp1 ram --size 8M --cpus 0 --passes 1 --tests modulo-20 --seed 7 --format prometheus
cmp1 ram --size 8M --duration 30 --passes 2 --tests own-address --seed 1 --json
cmp1 ram --size 8M --raw
cmp1 ram --size 8M --per-cpu
cmp1 ram --size 8M --repeat 2
cmp1 ram --size 8M --keep-going
cmp1 ram --size 8M --seed nope
cmp1 ram --size 8M --threads 0
cmp1 ram --size 8M --threads 100000
cmp1 ram --size 0
cmp1 ram --size 8Q
cmp1 ram --size 200%
cmp1 ram --size 8M --tests nosuch
cmp1 ram --size 8M --passes 0x2
cmp1 ram --size 8M --fade-seconds -1
cmp1 ram --size 1P
echo "$n command lines, $bad differ"
[ $bad = 0 ]
