// SPDX-License-Identifier: Apache-2.0
/* Proof that slow_random_device.c slows the library's random device: run
 * with the shim preloaded and HWSELFTEST_TEST_DEVICE_US set, the arithmetic
 * memory test, which reads the device four times (its four operands), must
 * take at least four such waits. Were the library to read its device through
 * another entry than the one the shim takes, the test would take
 * milliseconds and fail here. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "hwselftest_c.h"

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(void) {
    enum { kReads = 4 };
    const char* text = getenv("HWSELFTEST_TEST_DEVICE_US");
    const long us = text != NULL ? strtol(text, NULL, 10) : 0;
    char token[HWSELFTEST_TOKEN_MAX];
    int run = 1;
    double start, seconds;
    unsigned long code;

    if (us <= 0) {
        fputs("run with the shim preloaded and HWSELFTEST_TEST_DEVICE_US set\n", stderr);
        return 2;
    }
    start = Now();
    code = hwselftest_mem_test(HWSELFTEST_MEM_CMD_ARITH_OPERATION, &run, token, sizeof token);
    seconds = Now() - start;
    printf("arithmetic test: 0x%lX %s in %.3f s, %d reads of at least %ld us\n", code, token,
           seconds, kReads, us);
    if (code != 0) return 1;
    if (seconds < (double)kReads * (double)us * 1e-6) {
        fputs("the device was not slowed: the shim did not take the library's reads\n", stderr);
        return 1;
    }
    return 0;
}
