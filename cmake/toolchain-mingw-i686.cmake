# SPDX-License-Identifier: Apache-2.0
# Cross-builds the 32-bit Windows DLL and hwcheck.exe with Debian's
# MinGW-w64. Same baseline as the Linux i386 build: i686 with no SSE, SIMD
# enabled per function only.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HWSELFTEST_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mno-sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mno-sse")
# Test binaries run under wine; on an emulated processor, qemu-i386 runs
# wine's loader itself.
set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "Runs the Windows test binaries")
set(HWSELFTEST_EMULATOR qemu-i386 CACHE STRING "User-mode emulator for this architecture")
set(HWSELFTEST_WINE_LOADER /usr/lib/wine/wine CACHE FILEPATH "wine's 32-bit loader")
