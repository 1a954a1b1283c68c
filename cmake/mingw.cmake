# SPDX-License-Identifier: Apache-2.0
# What the MinGW-w64 toolchain files share: Debian's compilers for
# HWSELFTEST_MINGW_PREFIX in the posix thread model (the win32 model of
# GCC 12 has no std::mutex), and the target's own libraries and headers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${HWSELFTEST_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HWSELFTEST_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HWSELFTEST_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HWSELFTEST_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
