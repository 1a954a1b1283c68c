#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails unless the PE executable is marked large address aware: without the
# mark Windows gives a 32-bit process 2 GiB of address space even on a 64-bit
# system, where it could have 4 GiB.
#
# large_address_aware.sh OBJDUMP EXECUTABLE
set -eu
objdump=$1 exe=$2
characteristics=$("$objdump" -p "$exe" | sed -n '/^Characteristics /,/^$/p')
[ -n "$characteristics" ] || { echo "$exe: no PE characteristics in objdump -p"; exit 2; }
echo "$characteristics"
if ! printf '%s\n' "$characteristics" | grep -q '^[[:space:]]*large address aware$'; then
  echo "$exe: not large address aware"
  exit 1
fi
