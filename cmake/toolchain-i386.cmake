# SPDX-License-Identifier: Apache-2.0
# Builds the 32-bit x86 form of the library on an x86_64 host. The baseline
# is i686 with no SSE at all: SIMD code is enabled per function only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32 -march=i686 -mno-sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686 -mno-sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Headers such as RapidJSON are architecture independent; take them from the
# host, libraries only from 32-bit locations.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(HWSELFTEST_EMULATOR qemu-i386 CACHE STRING "User-mode emulator for this architecture")
