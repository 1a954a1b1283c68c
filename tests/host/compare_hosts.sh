#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the Windows report_host (under wine) and the Linux one of the same
# word size, and fails unless both wrote the same bytes.
# Usage: compare_hosts.sh WINE WINDOWS_HOST LINUX_HOST [TEST_DEVICE]
# TEST_DEVICE: the Linux tree's test device (tests/common/fast_random_device.c),
# preloaded into the Linux host so that its memory check does not take what
# the machine's random device costs; the Windows build's device is fast.
set -eu
wine=$1 windows=$2 linux=$3 device=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$wine" "$windows" >"$tmp/windows"
if [ -n "$device" ]; then
  LD_PRELOAD=$device "$linux" >"$tmp/linux"
else
  "$linux" >"$tmp/linux"
fi
if ! cmp -s "$tmp/windows" "$tmp/linux"; then
  echo "the DLL's results differ from the Linux library's:"
  diff "$tmp/linux" "$tmp/windows" || true
  exit 1
fi
echo "same $(wc -c <"$tmp/linux") bytes from both builds:"
cat "$tmp/linux"
