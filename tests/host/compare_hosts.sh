#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the Windows report_host (under wine) and the Linux one of the same
# word size, and fails unless both wrote the same bytes.
# Usage: compare_hosts.sh WINE WINDOWS_HOST LINUX_HOST
set -eu
wine=$1 windows=$2 linux=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$wine" "$windows" >"$tmp/windows"
"$linux" >"$tmp/linux"
if ! cmp -s "$tmp/windows" "$tmp/linux"; then
  echo "the DLL's results differ from the Linux library's:"
  diff "$tmp/linux" "$tmp/windows" || true
  exit 1
fi
echo "same $(wc -c <"$tmp/linux") bytes from both builds:"
cat "$tmp/linux"
