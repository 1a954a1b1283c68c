#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library and hwcheck in build/x86_64 and runs the default checks
# on this machine. Arguments are passed on to hwcheck, whose output alone goes
# to standard output; the build's goes to build/x86_64/build.log and is shown
# only when the build fails. Needs no root once the packages for building
# hwcheck are installed (scripts/install-deps.sh --run-only installs just
# those). HWSELFTEST_JOBS sets the build's job count.
set -euo pipefail
cd "$(dirname "$0")/.." || exit 2
source scripts/common.sh
scripts/install-deps.sh --quiet --run-only || exit 2
# The tree has the tests and benchmarks too when their packages are there, so
# that scripts/test.sh builds the same tree without reconfiguring it.
tests=ON
scripts/install-deps.sh --check || tests=OFF

dir=build/x86_64
log=$dir/build.log
check_owner build || exit 2
mkdir -p "$dir"
: >"$log"
if ! build_preset x86_64 "$log" hwcheck -DHWSELFTEST_BUILD_TESTS=$tests \
       -DHWSELFTEST_BUILD_BENCHMARKS=$tests; then
  show_log "$log"
  echo "error: building hwcheck failed; the whole log is $log" >&2
  exit 2
fi
exec "$dir/hwcheck/hwcheck" "$@"
