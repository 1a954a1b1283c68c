#!/usr/bin/env bash
# Builds the library and hwcheck in build/x86_64 and runs the default checks
# on this machine. Arguments are passed on to hwcheck, whose output alone goes
# to standard output; the build's goes to build/x86_64/build.log and is shown
# only when the build fails. Needs no root once scripts/install-deps.sh has
# installed the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/install-deps.sh --quiet || exit 2

dir=build/x86_64
log=$dir/build.log
check_owner build || exit 2
mkdir -p "$dir"
: >"$log"
if ! { configure "$dir" "$log" && cmake --build "$dir" -j "$jobs" --target hwcheck >>"$log" 2>&1; }; then
  show_log "$log"
  echo "error: building hwcheck failed; the whole log is $log" >&2
  exit 2
fi
exec "$dir/hwcheck/hwcheck" "$@"
