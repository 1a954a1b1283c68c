// SPDX-License-Identifier: Apache-2.0
/* The stress interface as a C host sees it: compiled as C11, linked with the
 * C compiler against the shared library. Every kernel the processor has runs
 * a short batch clean; the others are refused, never run. With an argument
 * (a comma-separated list of extensions, as the emulated processors' tests
 * give it), exactly the kernels of those extensions must be supported: under
 * an emulator without an extension, a kernel run anyway would end the
 * program with SIGILL. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "hwselftest_stress.h"
#include "../c_interface/c_expect.h"

static int Listed(const char* list, const char* extension) {
    size_t n = strlen(extension);
    const char* p = list;
    while (p != NULL && *p != '\0') {
        const char* end = strchr(p, ',');
        size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
        if (len == n && strncmp(p, extension, n) == 0) return 1;
        p = end != NULL ? end + 1 : NULL;
    }
    return 0;
}

int main(int argc, char** argv) {
    hwselftest_stress_failure kept[4];
    hwselftest_stress_result result;
    hwselftest_stress_options options;
    int k, ran = 0;
    const char* expected = argc > 1 ? argv[1] : NULL;

    EXPECT(hwselftest_stress_kernels() > 0, "no kernels");
    EXPECT(hwselftest_stress_table_version() > 0, "table version 0");
    for (k = 0; k < hwselftest_stress_kernels(); ++k) {
        const char* name = hwselftest_stress_name(k);
        const char* extension = hwselftest_stress_extension(k);
        int status;
        EXPECT(name != NULL && extension != NULL && hwselftest_stress_instructions(k) != NULL, "kernel %d", k);
        if (expected != NULL) {
            EXPECT(hwselftest_stress_supported(k) == Listed(expected, extension),
                   "%s (%s): supported %d, expected in \"%s\"", name, extension,
                   hwselftest_stress_supported(k), expected);
        }
        memset(&options, 0, sizeof options);
        options.seed = hwselftest_stress_batch_seed(42, (uint64_t)k);
        options.batch = 20;
        options.repetitions = 2;
        hwselftest_stress_result_init(&result, kept, 4);
        status = hwselftest_stress_run(k, &options, &result);
        if (!hwselftest_stress_supported(k)) {
            EXPECT(status == HWSELFTEST_STRESS_UNSUPPORTED && result.repetitions == 0,
                   "%s: unsupported, but status %d", name, status);
            continue;
        }
        ++ran;
        EXPECT(status == HWSELFTEST_STRESS_OK, "%s: status %d", name, status);
        EXPECT(result.failures_total == 0 && result.stored == 0, "%s: %llu failures", name,
               (unsigned long long)result.failures_total);
        EXPECT(result.repetitions == 2, "%s: %llu repetitions", name, (unsigned long long)result.repetitions);
        EXPECT(result.digest == hwselftest_stress_digest(k, options.seed, 20), "%s: digest", name);
        printf("%s: ok\n", name);
    }
    EXPECT(ran > 0, "no kernel ran");
    EXPECT(hwselftest_stress_run(-1, &options, &result) == HWSELFTEST_STRESS_INVALID_ARGUMENT, "kernel -1");
    return EXPECT_SUMMARY();
}
