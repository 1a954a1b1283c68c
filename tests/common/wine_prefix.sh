#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes the wine prefix that the Windows tests run in: $WINEPREFIX, of the
# architecture $WINEARCH (win32 or win64). A prefix of the other
# architecture, left by an earlier run, is made anew, since wine refuses to
# start in it.
#
# wine_prefix.sh WINE
set -eu
wine=$1
reg=$WINEPREFIX/system.reg
if [ -f "$reg" ] && ! grep -qx "#arch=$WINEARCH" "$reg"; then
  echo "$WINEPREFIX is not a $WINEARCH prefix; making it anew"
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
exec "$wine" wineboot -i
