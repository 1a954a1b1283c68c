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
# The prefix's server stays up through short gaps between the tests (its
# default is to end 3 s after its last client): a client that connects just
# as it ends gets "recvmsg: Connection reset by peer". The test script stops
# it at the end. The server works in the prefix, so that comes first. A
# server still up from the tier of tests before is kept (it refuses a
# second one).
# The server and the services wineboot starts outlive this script; they must
# not hold its standard output and error, since ctest waits for those to
# close: holding them, they kept this test waiting for the server to end
# (a minute) after the prefix was ready. What wineboot says comes after it.
mkdir -p "$WINEPREFIX"
wineserver -p30 </dev/null >/dev/null 2>&1 || true
log=$WINEPREFIX/wineboot.log
status=0
"$wine" wineboot -i </dev/null >"$log" 2>&1 || status=$?
cat "$log"
exit "$status"
