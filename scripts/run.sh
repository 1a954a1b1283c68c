#!/usr/bin/env bash
# Installs what is missing, builds the library and hwcheck, and runs the
# default checks on this machine. Arguments are passed on to hwcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/x86_64 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/x86_64 -j "$(nproc)" --target hwcheck
exec build/x86_64/hwcheck/hwcheck "$@"
