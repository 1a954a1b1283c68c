#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The RAM test's benchmark, and the same size under two peer tools.
#
# Usage: scripts/benchmark-ram.sh [MiB|auto] [THREADS...]
#   MiB      memory to test (default auto: 1024, or 256 a thread where that
#            is more, see benchmarks/ram_benchmark.cpp); the peers get the
#            same size (1024 for auto)
#   THREADS  thread counts for our benchmark (default: 1 and every CPU)
#
# Builds the benchmark in the test script's tree build/x86_64 (its preset
# has the benchmarks on) and runs it (the bus's own speed by several methods,
# then each phase of each algorithm at each thread count, with ratios to the
# bus), then times memtester (one loop, one thread) and stressapptest (20 s,
# one copy thread per CPU) over the same number of MiB, their logs in
# build/x86_64/benchmarks/. Those two Debian packages are installed here if
# missing (apt-get, so as root or with sudo), never by the test scripts. Set
# PEERS=0 to skip them; memtester takes minutes per GiB.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

mib=${1:-auto}
shift || true
peer_mib=$mib
[ "$mib" != auto ] || peer_mib=1024
check_owner build || exit 1
dir=build/x86_64/benchmarks
log=build/x86_64/benchmark-build.log
mkdir -p "$dir"
: >"$log"
echo "building hwselftest_ram_benchmark in build/x86_64 (log: $log)"
build_preset x86_64 "$log" hwselftest_ram_benchmark || { show_log "$log"; exit 1; }

if [ "$mib" = auto ]; then
  echo "== hwselftest RAM test, 1 GiB or 256 MiB a thread =="
else
  echo "== hwselftest RAM test, $mib MiB =="
fi
"$dir/hwselftest_ram_benchmark" "$mib" "$@"

[ "${PEERS:-1}" = 0 ] && exit 0
missing=()
command -v memtester >/dev/null || missing+=(memtester)
command -v stressapptest >/dev/null || missing+=(stressapptest)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing ${missing[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "== memtester ${peer_mib}M 1 (one thread, one loop) =="
start=$(date +%s.%N)
memtester "${peer_mib}M" 1 >"$dir/memtester.log" 2>&1 || echo "memtester exited with $? (log: $dir/memtester.log)"
end=$(date +%s.%N)
grep -iE 'got|locked|fail' "$dir/memtester.log" | head -5 || true
awk -v s="$start" -v e="$end" -v m="$peer_mib" \
  'BEGIN { t = e - s; printf "memtester: %.1f s, %.3f GB/s of memory per loop\n", t, m * 1048576 / t / 1e9 }'

echo "== stressapptest -M $peer_mib -s 20 -m $(nproc) =="
stressapptest -M "$peer_mib" -s 20 -m "$(nproc)" >"$dir/stressapptest.log" 2>&1 ||
  echo "stressapptest exited with $? (log: $dir/stressapptest.log)"
grep -E 'Stats:|Status:' "$dir/stressapptest.log" || true
