// SPDX-License-Identifier: Apache-2.0
/* A fast stand-in for the random device, for the tests of what hwcheck
 * writes: they run the memory check and the random tests whole, and where
 * those tests' seeds come from is not what they look at, while the standard
 * device can cost tens of microseconds a value (2.6 million values for one
 * command that runs every test by name).
 *
 * Preloaded into a hwcheck process, it takes the place of
 * std::random_device::_M_getval(), the C++ library's member behind every
 * read of a std::random_device, which the hwselftest library imports, and
 * returns the values of a SplitMix64 generator seeded from the clock and
 * the process number: different in every run, as a device's are, and a few
 * nanoseconds each. The tests of the device itself (and the library's own
 * tests of the checks) never load it. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

static _Atomic uint64_t state;

__attribute__((constructor)) static void Seed(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    atomic_store(&state, ((uint64_t)t.tv_sec << 32) ^ (uint64_t)t.tv_nsec ^
                             ((uint64_t)getpid() << 16));
}

unsigned int _ZNSt13random_device9_M_getvalEv(void* device);

unsigned int _ZNSt13random_device9_M_getvalEv(void* device) {
    (void)device;
    const uint64_t step = 0x9E3779B97F4A7C15u;
    uint64_t x = atomic_fetch_add(&state, step) + step;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return (unsigned int)(x ^ (x >> 31));
}
