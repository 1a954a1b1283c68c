#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what building and testing hwselftest needs on Debian 12, skipping
# packages that are already there. Installing needs root: run it once as
#   sudo scripts/install-deps.sh
# then run scripts/run.sh and scripts/test.sh as yourself. Those two call it
# with --quiet, which says nothing when everything is there; run.sh also
# with --run-only, which asks only for what building and running hwcheck
# needs. --check installs nothing: it exits with status 1 when a package is
# missing, silently.
set -euo pipefail

quiet=0
run_only=0
check=0
for arg in "$@"; do
  case $arg in
    --quiet) quiet=1 ;;
    --run-only) run_only=1 ;;
    --check) check=1; quiet=1 ;;
    *) echo "usage: $0 [--quiet] [--run-only] [--check]" >&2; exit 2 ;;
  esac
done

# What scripts/run.sh needs: the library and hwcheck, built for this machine.
packages=(
  cmake ninja-build g++ make           # toolchain (the presets build with Ninja)
  rapidjson-dev                        # check report
  libcli11-dev                         # hwcheck's command line
)
if [ "$run_only" -eq 0 ]; then
  packages+=(
    pkg-config binutils                # the package consumers; objdump and nm for the binary checks
    g++-multilib                       # the 32-bit (i386) build
    libgtest-dev googletest            # unit tests: prebuilt for x86_64, from source for i386
    libbenchmark-dev                   # benchmarks
    libmpfr-dev                        # the stress engine's soft-float reference is checked against MPFR
    qemu-user                          # tests on emulated older processors
    g++-mingw-w64-i686-posix           # the Windows DLL (posix threads: std::mutex)
    g++-mingw-w64-x86-64-posix         # the 64-bit Windows DLL
    wine wine32:i386 wine64            # runs the Windows builds' tests
    python3                            # checks of the compiled CPU tests; the ctypes test; test results
    shellcheck                         # the scripts' check
    dpkg-dev file lintian              # the Debian packages: dpkg-shlibdeps for CPack, their checks
    mmdebstrap uidmap                  # the fresh Debian 12 root the packages are installed into
    bash-completion                    # the check of hwcheck's bash completion
    systemd                            # systemd-analyze verify of hwcheck's units
    prometheus-node-exporter prometheus  # node_exporter and promtool over hwcheck's Prometheus files
  )
fi
next_steps="now run scripts/run.sh and scripts/test.sh as your own user (no sudo needed)"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$quiet" -eq 1 ] || echo "All packages are installed; $next_steps."
  exit 0
fi

[ "$check" -eq 0 ] || exit 1
if [ "$(id -u)" -ne 0 ]; then
  echo "error: missing packages: ${missing[*]}" >&2
  echo "       install them once with: sudo scripts/install-deps.sh$([ "$run_only" -eq 0 ] || echo " --run-only")" >&2
  echo "       then run scripts/run.sh and scripts/test.sh as yourself" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# node_exporter and Prometheus are installed for the tests' use of their
# programs: no service of theirs starts during the installation (a
# policy-rc.d that says no, unless the machine has one of its own).
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Put here by hwselftest'"'"'s install-deps.sh while it installs.\nexit 101\n' >"$policy"
  chmod +x "$policy"
  trap 'rm -f "$policy"' EXIT
fi
# wine32 is an i386 package.
if [ "$run_only" -eq 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}" >&2
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
[ "$quiet" -eq 1 ] || echo "Installed; $next_steps." >&2
