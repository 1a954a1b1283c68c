// SPDX-License-Identifier: Apache-2.0
/* Runs one stress kernel by name over a short batch and prints what it
 * found: "failures N" (or "unsupported"). The mutation check runs it against
 * patched copies of the library, chosen by LD_LIBRARY_PATH. */
#include <stdio.h>
#include <string.h>

#include "hwselftest_stress.h"

int main(int argc, char** argv) {
    hwselftest_stress_options options;
    hwselftest_stress_result result;
    int k, status;
    if (argc != 2) {
        fprintf(stderr, "usage: %s KERNEL\n", argv[0]);
        return 2;
    }
    k = hwselftest_stress_find(argv[1]);
    if (k < 0) {
        fprintf(stderr, "no kernel %s\n", argv[1]);
        return 2;
    }
    if (!hwselftest_stress_supported(k)) {
        printf("unsupported\n");
        return 0;
    }
    memset(&options, 0, sizeof options);
    options.seed = 7;
    options.batch = 64;
    options.repetitions = 2;
    hwselftest_stress_result_init(&result, NULL, 0);
    status = hwselftest_stress_run(k, &options, &result);
    if (status != HWSELFTEST_STRESS_OK) {
        fprintf(stderr, "status %d\n", status);
        return 1;
    }
    printf("failures %llu\n", (unsigned long long)result.failures_total);
    return 0;
}
