#!/usr/bin/env bash
# Installs what building and testing hwselftest needs on Debian 12, skipping
# packages that are already there. Installing needs root: run it once as
#   sudo scripts/install-deps.sh
# then run scripts/run.sh and scripts/test.sh as yourself. Those two call it
# with --quiet, which says nothing when everything is there.
set -euo pipefail

quiet=0
[ "${1:-}" = --quiet ] && quiet=1

packages=(
  cmake g++ make pkg-config binutils   # toolchain; objdump and nm for the binary checks
  g++-multilib                         # the 32-bit (i386) build
  rapidjson-dev                        # check report
  libgtest-dev googletest              # unit tests: prebuilt for x86_64, from source for i386
  libbenchmark-dev                     # benchmarks
  libcli11-dev                         # hwcheck's command line
  qemu-user                            # tests on emulated older processors
  g++-mingw-w64-i686-posix             # the Windows DLL (posix threads: std::mutex)
  g++-mingw-w64-x86-64-posix           # the 64-bit Windows DLL
  wine wine32:i386 wine64              # runs the Windows builds' tests
  python3                              # checks of the compiled CPU tests; the C interface's ctypes test
)
next_steps="now run scripts/run.sh and scripts/test.sh as your own user (no sudo needed)"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$quiet" -eq 1 ] || echo "All packages are installed; $next_steps."
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "error: missing packages: ${missing[*]}" >&2
  echo "       install them once with: sudo scripts/install-deps.sh" >&2
  echo "       then run scripts/run.sh and scripts/test.sh as yourself" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
echo "Installing: ${missing[*]}" >&2
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
[ "$quiet" -eq 1 ] || echo "Installed; $next_steps." >&2
