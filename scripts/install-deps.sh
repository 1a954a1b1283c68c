#!/usr/bin/env bash
# Installs what building and testing hwselftest needs on Debian 12, skipping
# packages that are already there. Needs root (apt-get).
set -euo pipefail

packages=(
  cmake g++ make pkg-config binutils   # toolchain; objdump and nm for the binary checks
  g++-multilib                         # the 32-bit (i386) build
  rapidjson-dev                        # check report
  libgtest-dev googletest              # unit tests: prebuilt for x86_64, from source for i386
  libbenchmark-dev                     # benchmarks
  libcli11-dev                         # hwcheck's command line
  qemu-user                            # tests on emulated older processors
  g++-mingw-w64-i686-posix             # the Windows DLL (posix threads: std::mutex)
  wine wine32:i386                     # runs the Windows build's tests
  python3                              # checks of the compiled CPU tests; the C interface's ctypes test
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "error: missing packages: ${missing[*]}" >&2
  echo "       run this command as root (for example with sudo) so that apt-get can install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
