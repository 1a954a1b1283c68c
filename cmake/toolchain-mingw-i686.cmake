# Cross-builds the 32-bit Windows DLL with Debian's MinGW-w64 (posix thread
# model: the win32 model of GCC 12 has no std::mutex). Same baseline as the
# Linux i386 build: i686 with no SSE, SIMD enabled per function only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HWSELFTEST_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${HWSELFTEST_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HWSELFTEST_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HWSELFTEST_MINGW_PREFIX}-windres)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mno-sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mno-sse")
set(CMAKE_FIND_ROOT_PATH /usr/${HWSELFTEST_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test binaries run under wine; on an emulated processor, qemu-i386 runs
# wine's loader itself.
set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "Runs the Windows test binaries")
set(HWSELFTEST_EMULATOR qemu-i386 CACHE STRING "User-mode emulator for this architecture")
set(HWSELFTEST_WINE_LOADER /usr/lib/wine/wine CACHE FILEPATH "wine's 32-bit loader")
