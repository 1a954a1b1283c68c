// SPDX-License-Identifier: Apache-2.0
/* Runs one stress kernel by name over a short batch and prints what it
 * found: "failures N" (or "unsupported"). A group kernel runs as a group of
 * four threads (fewer where this process has fewer CPUs, but two at
 * least), in calls of 200 repetitions until one finds a failure or a
 * second has passed: a locked instruction without its LOCK loses updates
 * only when two cores meet on a line, which on a loaded machine takes
 * longer. The
 * mutation check runs it against patched copies of the library, chosen by
 * LD_LIBRARY_PATH. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "hwselftest_stress.h"

enum { kMembers = 4 };

struct member {
    int kernel;
    hwselftest_stress_group group;
    hwselftest_stress_result result;
    int status;
};

static void* run_member(void* arg) {
    struct member* m = arg;
    hwselftest_stress_options options;
    memset(&options, 0, sizeof options);
    options.seed = 7;
    options.batch = 1024;
    options.repetitions = 200;
    hwselftest_stress_result_init(&m->result, NULL, 0);
    m->status = hwselftest_stress_run_group(m->kernel, &options, &m->group, &m->result);
    return NULL;
}

static int run_group(int k, unsigned long long* failures) {
    struct member members[kMembers];
    pthread_t threads[kMembers];
    cpu_set_t cpus;
    int n = kMembers;
    size_t bytes;
    void* block;
    int i, status = HWSELFTEST_STRESS_OK;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < n)
        n = CPU_COUNT(&cpus) < 2 ? 2 : CPU_COUNT(&cpus);
    bytes = hwselftest_stress_group_bytes(k, (uint32_t)n, 1024);
    block = aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (block == NULL) return HWSELFTEST_STRESS_NO_MEMORY;
    memset(block, 0, bytes);
    for (i = 0; i < n; ++i) {
        members[i].kernel = k;
        members[i].group.block = block;
        members[i].group.bytes = bytes;
        members[i].group.members = (uint32_t)n;
        members[i].group.index = (uint32_t)i;
        if (pthread_create(&threads[i], NULL, run_member, &members[i]) != 0) abort();
    }
    *failures = 0;
    for (i = 0; i < n; ++i) {
        pthread_join(threads[i], NULL);
        if (members[i].status != HWSELFTEST_STRESS_OK) status = members[i].status;
        *failures += members[i].result.failures_total;
    }
    free(block);
    return status;
}

int main(int argc, char** argv) {
    hwselftest_stress_options options;
    hwselftest_stress_result result;
    unsigned long long failures;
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
    if (hwselftest_stress_group_kernel(k)) {
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            status = run_group(k, &failures);
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while (status == HWSELFTEST_STRESS_OK && failures == 0 &&
                 (double)(now.tv_sec - start.tv_sec) + 1e-9 * (double)(now.tv_nsec - start.tv_nsec) < 1.0);
    } else {
        memset(&options, 0, sizeof options);
        options.seed = 7;
        options.batch = 64;
        options.repetitions = 2;
        hwselftest_stress_result_init(&result, NULL, 0);
        status = hwselftest_stress_run(k, &options, &result);
        failures = result.failures_total;
    }
    if (status != HWSELFTEST_STRESS_OK) {
        fprintf(stderr, "status %d\n", status);
        return 1;
    }
    printf("failures %llu\n", failures);
    return 0;
}
