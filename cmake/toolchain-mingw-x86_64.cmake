# SPDX-License-Identifier: Apache-2.0
# Cross-builds the 64-bit Windows DLL and hwcheck.exe with Debian's
# MinGW-w64. A 64-bit process can address all of a machine's memory, which a
# 32-bit one cannot (2 GiB, or 4 GiB large address aware on 64-bit Windows).
# The baseline is x86_64's own, with SSE2, as in the Linux x86_64 build.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HWSELFTEST_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# Test binaries run under wine's 64-bit loader, in a 64-bit prefix; on an
# emulated processor, qemu-x86_64 runs that loader itself.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64 CACHE STRING "Runs the Windows test binaries")
set(HWSELFTEST_EMULATOR qemu-x86_64 CACHE STRING "User-mode emulator for this architecture")
set(HWSELFTEST_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "wine's 64-bit loader")
