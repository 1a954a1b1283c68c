#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The fresh Debian 12 root of the package test (package_test.sh), made once
# with mmdebstrap from the Debian archive this machine's apt uses and kept as
# the tarball SOURCE_DIR/build/debian_packages/debian12.tar (its log beside
# it, mmdebstrap.log). As root it is made with --mode=root; as another user
# with --mode=unshare, in a user namespace of its subordinate ids, so that
# the tarball is the user's own file either way (scripts/test.sh's owner
# check accepts it).
#
# package_test.sh sources this file for fresh_root_mode and make_fresh_root.
# Run as a program it makes the tarball unless it is there:
#   fresh_root.sh SOURCE_DIR
# which scripts/test.sh does at its start, beside the builds, so that the
# package test at its end finds the root made. Exit status 0 when the
# tarball is there, 77 when Debian's archive cannot be reached, 3 where it
# cannot be made here (no mmdebstrap, or neither root nor a user namespace),
# 1 on another failure. Two runs at once make it once: the second waits for
# the first under the lock build/debian_packages/.lock.
set -euo pipefail

# fresh_root_mode: how the root is made and entered, in $mode (root,
# unshare or none) and $owner_namespace (the command prefix that enters the
# user namespace; empty as root).
# shellcheck disable=SC2034 # owner_namespace is package_test.sh's
fresh_root_mode() {
  owner_namespace=()
  if [ "$(id -u)" -eq 0 ]; then
    mode=root
  elif command -v unshare >/dev/null && unshare --map-auto --map-root-user true 2>/dev/null; then
    mode=unshare
    owner_namespace=(unshare --map-auto --map-root-user)
  else
    mode=none
  fi
}

# The Debian 12 archive that this machine's apt uses.
mirror() {
  { awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                      if ($(i + 1) == "bookworm") { print $i; exit } }' /etc/apt/sources.list 2>/dev/null
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = "" } /Suites:[^\n]*bookworm( |\n|$)/ && !/Suites:[^\n]*bookworm-/ || /Suites:[^\n]* bookworm( |\n|$)/ {
             if (match($0, /URIs: *[^ \n]+/)) { s = substr($0, RSTART, RLENGTH); sub(/URIs: */, "", s); print s; exit } }' "$f"
    done; } | head -n 1
}

# make_fresh_root BASE: makes the tarball BASE unless it is there, holding
# the lock of its folder; prints what went wrong. Status as above.
make_fresh_root() {
  local base=$1 dir url log
  dir=$(dirname "$base")
  log=$dir/mmdebstrap.log
  fresh_root_mode
  if [ "$mode" = none ] || ! command -v mmdebstrap >/dev/null; then
    return 3
  fi
  mkdir -p "$dir"
  exec 8>"$dir/.lock"
  flock 8
  if [ -f "$base" ]; then
    exec 8>&-
    return 0
  fi
  url=$(mirror)
  if [ -z "$url" ]; then
    echo "error: no Debian 12 archive in this machine's apt sources"
    exec 8>&-
    return 1
  fi
  # Without what the tests never read: apt's lists, and the translations,
  # manuals and documents of the root's own packages (the packages under
  # test get theirs: dpkg forgets the exclusions once the root is made).
  # shellcheck disable=SC2016 # the hook's $1 is mmdebstrap's
  if ! mmdebstrap --mode="$mode" --variant=minbase --format=tar \
         --include=gcc,libc6-dev,make,cmake,pkgconf,systemd,file \
         --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
         --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
         --customize-hook='rm -rf "$1"/var/lib/apt/lists/* "$1"/etc/dpkg/dpkg.cfg.d/99mmdebstrap' \
         bookworm "$base.part" "$url" >"$log" 2>&1; then
    rm -f "$base.part"
    exec 8>&-
    if grep -qiE 'could not resolve|temporary failure|failed to fetch|connection (failed|refused|timed out)|unable to connect|network is unreachable' \
         "$log"; then
      tail -n 5 "$log"
      echo "SKIPPED: cannot reach Debian's archive ($url), which making the fresh Debian 12 root needs"
      return 77
    fi
    tail -n 20 "$log"
    echo "error: mmdebstrap failed (log: $log)"
    return 1
  fi
  mv "$base.part" "$base"
  exec 8>&-
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  source_dir=$(cd "${1:?usage: fresh_root.sh SOURCE_DIR}" && pwd)
  make_fresh_root "$source_dir/build/debian_packages/debian12.tar"
fi
