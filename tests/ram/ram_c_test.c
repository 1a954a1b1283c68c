// SPDX-License-Identifier: Apache-2.0
/* The RAM test's interface as a C host sees it: compiled as C11, linked with
 * the C compiler against the shared library. A clean region passes with the
 * bytes it promised, a bit flipped by the host's barrier callback (declared
 * with the interface's calling convention) comes back as one fault at its
 * address and bit, and a cleared run flag stops the run. */
#include <stdint.h>
#include <string.h>

#include "hwselftest_ram.h"
#include "../c_interface/c_expect.h"

/* A fault keeps its size on every platform and in later versions. */
_Static_assert(sizeof(hwselftest_ram_fault) == 96, "fault record of 96 bytes");

#define WORDS 32768 /* 256 KiB */
static _Alignas(64) uint64_t region[WORDS];

typedef struct {
    unsigned calls;
    unsigned flip_after;
    size_t word;
} Flip;

static void HWSELFTEST_RAM_CALL FlipAtBarrier(void* user) {
    Flip* f = (Flip*)user;
    if (f->calls++ == f->flip_after) ((volatile uint64_t*)region)[f->word] ^= (uint64_t)1 << 33;
}

int main(void) {
    hwselftest_ram_fault faults[4];
    hwselftest_ram_result result;
    hwselftest_ram_options options;
    int a, run = 1;

    memset(&options, 0, sizeof options);
    options.tests = HWSELFTEST_RAM_ALL;
    options.seed = hwselftest_ram_pass_seed(1, 0);
    options.bit_fade_ms = 1;
    hwselftest_ram_result_init(&result, faults, 4);
    EXPECT(hwselftest_ram_run(region, sizeof region, &options, &result) == HWSELFTEST_RAM_OK, "clean run");
    EXPECT(result.total == 0, "%llu faults on clean memory", (unsigned long long)result.total);
    EXPECT(result.bytes == hwselftest_ram_planned_bytes(HWSELFTEST_RAM_ALL, sizeof region),
           "%llu bytes covered", (unsigned long long)result.bytes);
    for (a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        EXPECT(hwselftest_ram_name(a) != NULL && hwselftest_ram_phases(a) > 0, "algorithm %d", a);
    }

    {
        Flip flip = {0, 0, 1000};
        options.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS);
        options.barrier = FlipAtBarrier;
        options.user = &flip;
        hwselftest_ram_result_init(&result, faults, 4);
        EXPECT(hwselftest_ram_run(region, sizeof region, &options, &result) == HWSELFTEST_RAM_OK, "run");
        EXPECT(result.total == 1 && result.stored == 1, "%llu faults", (unsigned long long)result.total);
        EXPECT(faults[0].address == (uint64_t)(uintptr_t)&region[1000], "address %llx",
               (unsigned long long)faults[0].address);
        EXPECT(faults[0].bits == (uint64_t)1 << 33 && result.bit_faults[33] == 1, "bits %llx",
               (unsigned long long)faults[0].bits);
        EXPECT(faults[0].algorithm == HWSELFTEST_RAM_OWN_ADDRESS && faults[0].phase == 1,
               "algorithm %u phase %u", faults[0].algorithm, faults[0].phase);
    }

    run = 0;
    options.barrier = NULL;
    options.run_flag = &run;
    EXPECT(hwselftest_ram_run(region, sizeof region, &options, &result) == HWSELFTEST_RAM_STOPPED,
           "stopped run");
    EXPECT(hwselftest_ram_run(region + 1, sizeof region - 64, &options, &result) ==
               HWSELFTEST_RAM_INVALID_ARGUMENT,
           "region off its boundary");
    return EXPECT_SUMMARY();
}
