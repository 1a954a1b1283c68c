// SPDX-License-Identifier: Apache-2.0
/* A slow random device, to run the test suite as it runs on processors whose
 * random device costs tens of microseconds a value (some cloud processors
 * take about 70 us for each std::random_device read).
 *
 * Preloaded into a process, this library takes the place of
 * std::random_device::_M_getval(), the C++ library's member behind every
 * read of a std::random_device, which the hwselftest library imports (see
 * `nm -D --undefined-only libhwselftest.so`). Each read first waits
 * HWSELFTEST_TEST_DEVICE_US microseconds, busy, as a slow device keeps its
 * core, and then reads the real device. Only this shim reads that variable;
 * the library itself reads no settings. A process that does not read a
 * random device is not affected at all.
 *
 * The Linux builds make it as slow_device/lib/MULTIARCH/slow_random_device.so
 * in their tree, for both word sizes; LD_PRELOAD's $LIB, which the dynamic
 * loader expands to lib/MULTIARCH, picks the one of each process. A whole
 * tree under it, from the source directory:
 *
 *   LD_PRELOAD="$PWD/build/x86_64/slow_device/\$LIB/slow_random_device.so" \
 *       HWSELFTEST_TEST_DEVICE_US=70 ctest --test-dir build/x86_64
 *
 * ($LIB itself must reach the loader unexpanded), and the same with i386
 * for the 32-bit tree. The sanitizer builds need
 * ASAN_OPTIONS=verify_asan_link_order=0 besides, since their runtime wants to
 * be loaded first. Windows programs under wine read the device of their own
 * C++ runtime and are not slowed. The test slow_random_device_probe shows
 * that the shim slows the library's device. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* std::random_device::_M_getval(): a member without arguments, called with
 * the object as its first argument. */
#define HWSELFTEST_GETVAL "_ZNSt13random_device9_M_getvalEv"

typedef unsigned int (*GetVal)(void* device);

static long WaitMicroseconds(void) {
    static atomic_long cached = -1;
    long us = atomic_load(&cached);
    if (us < 0) {
        const char* text = getenv("HWSELFTEST_TEST_DEVICE_US");
        us = text != NULL ? strtol(text, NULL, 10) : 0;
        if (us < 0) us = 0;
        atomic_store(&cached, us);
    }
    return us;
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

unsigned int _ZNSt13random_device9_M_getvalEv(void* device);

unsigned int _ZNSt13random_device9_M_getvalEv(void* device) {
    static _Atomic(GetVal) real = NULL;
    GetVal next = atomic_load(&real);
    if (next == NULL) {
        next = (GetVal)dlsym(RTLD_NEXT, HWSELFTEST_GETVAL);
        if (next == NULL) {
            /* A C++ library that came in with dlopen (a Python host's ctypes,
             * say) is not in the global scope RTLD_NEXT searches; it is
             * loaded all the same, since its caller is running. */
            void* const cxx = dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_NOLOAD);
            if (cxx != NULL) next = (GetVal)dlsym(cxx, HWSELFTEST_GETVAL);
        }
        if (next == NULL) {
            fputs("slow_random_device: no " HWSELFTEST_GETVAL " in this process\n", stderr);
            abort();
        }
        atomic_store(&real, next);
    }
    const long us = WaitMicroseconds();
    if (us > 0) {
        const double end = Now() + (double)us * 1e-6;
        while (Now() < end) {
        }
    }
    return next(device);
}
