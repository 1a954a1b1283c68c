// SPDX-License-Identifier: Apache-2.0
/* A stand-in for the random device whose cost a test chooses, for the tests
 * of what hwcheck writes and does: they run the memory check and the random
 * tests whole, or interrupt them, or watch their progress line, and where
 * those tests' seeds come from is not what they look at, while the standard
 * device costs tens of microseconds a value on some processors (2.6 million
 * values for one command that runs every test by name), and its cost is
 * each machine's own.
 *
 * Preloaded into a hwcheck process, it takes the place of the three members
 * of std::random_device that the hwselftest library and hwcheck import:
 * _M_init (which, for the default token, already executes the processor's
 * slow random instruction), _M_getval and _M_fini. No real device is opened;
 * each value comes from a SplitMix64 generator seeded from the clock and the
 * process number: different in every run, as a device's are. Each value
 * first waits HWSELFTEST_TEST_DEVICE_PACE_US microseconds, busy, as a device
 * keeps its core (none when unset): a test that needs a random test to last
 * a while makes it last the same on every machine. The tests of the device
 * itself (and the library's own tests of the checks) never load it. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static _Atomic uint64_t state;
static long pace_us;

__attribute__((constructor)) static void Seed(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    atomic_store(&state, ((uint64_t)t.tv_sec << 32) ^ (uint64_t)t.tv_nsec ^
                             ((uint64_t)getpid() << 16));
    const char* text = getenv("HWSELFTEST_TEST_DEVICE_PACE_US");
    pace_us = text != NULL ? strtol(text, NULL, 10) : 0;
    if (pace_us < 0) pace_us = 0;
}

static void Wait(void) {
    if (pace_us == 0) return;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const int64_t end = (int64_t)t.tv_sec * 1000000000 + t.tv_nsec + (int64_t)pace_us * 1000;
    do {
        clock_gettime(CLOCK_MONOTONIC, &t);
    } while ((int64_t)t.tv_sec * 1000000000 + t.tv_nsec < end);
}

/* std::random_device::_M_init(const std::string&) and _M_fini(): the
 * device's state is never looked at, so there is nothing to set up or
 * release. */
void _ZNSt13random_device7_M_initERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    void* device, const void* token);
void _ZNSt13random_device7_M_finiEv(void* device);
unsigned int _ZNSt13random_device9_M_getvalEv(void* device);

void _ZNSt13random_device7_M_initERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    void* device, const void* token) {
    (void)device;
    (void)token;
}

void _ZNSt13random_device7_M_finiEv(void* device) {
    (void)device;
}

unsigned int _ZNSt13random_device9_M_getvalEv(void* device) {
    (void)device;
    Wait();
    const uint64_t step = 0x9E3779B97F4A7C15u;
    uint64_t x = atomic_fetch_add(&state, step) + step;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return (unsigned int)(x ^ (x >> 31));
}
