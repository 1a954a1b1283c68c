// SPDX-License-Identifier: Apache-2.0
/* hwselftest CPU stress: kernels that keep a processor's execution units
 * busy on seeded data and compare every result with one computed without
 * them, to find the core that computes wrong.
 *
 * Plain C, usable from C, C++, Python's ctypes and the Windows DLL alike
 * (cdecl on 32-bit Windows). No C++ type and no exception crosses it.
 *
 * The library starts no thread and keeps no state between calls: the host
 * owns the threads (one bound to each CPU it tests) and the time. A call of
 * hwselftest_stress_run runs one kernel over one batch: it makes the batch
 * from the seed (every register's starting value and the operands of every
 * step), computes the batch's results with the kernel's reference (integer
 * code of the baseline: no instruction of the unit under test), then runs
 * the kernel over the batch again and again, comparing every repetition's
 * results with the reference's. A kernel keeps every register it can use
 * busy with a chain of dependent operations, one chain per register (per
 * group of general registers for the integer kernels), so a register or a
 * unit that goes wrong at any step changes a chain's end.
 *
 * A call stops within a millisecond once *run_flag is 0, reference work
 * included. Kernels leave MXCSR, the x87 control word and the upper halves
 * of the vector registers as they found them.
 *
 * A difference is a failure: the kernel, the element (register and lane),
 * the batch's seed, the repetition, the expected and actual end values, and,
 * when the call could find it again by re-running the batch step by step
 * from the reference's values, the step and the instruction that computed
 * wrong. The caller's result record keeps the first failures in a
 * caller-supplied array and counts all of them. */
#ifndef HWSELFTEST_STRESS_H
#define HWSELFTEST_STRESS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(HWSELFTEST_BUILDING)
#    define HWSELFTEST_STRESS_API __declspec(dllexport)
#  elif defined(HWSELFTEST_STATIC)
#    define HWSELFTEST_STRESS_API
#  else
#    define HWSELFTEST_STRESS_API __declspec(dllimport)
#  endif
#  define HWSELFTEST_STRESS_CALL __cdecl
#else
#  define HWSELFTEST_STRESS_API __attribute__((visibility("default")))
#  define HWSELFTEST_STRESS_CALL
#endif

/* Return values. A call that found failures still returns OK: they are in
 * the result record. */
#define HWSELFTEST_STRESS_OK 0
#define HWSELFTEST_STRESS_STOPPED 1             /* *run_flag was 0: repetitions left undone */
#define HWSELFTEST_STRESS_INVALID_ARGUMENT (-1) /* see each function */
#define HWSELFTEST_STRESS_UNSUPPORTED (-2)      /* the processor or the OS lacks the kernel's extension */
#define HWSELFTEST_STRESS_NO_MEMORY (-3)        /* the batch could not be allocated */

/* Steps of a batch: the default, and the largest accepted. */
#define HWSELFTEST_STRESS_DEFAULT_BATCH 1024u
#define HWSELFTEST_STRESS_MAX_BATCH 65536u

/* One element whose end value differed from the reference's. */
typedef struct hwselftest_stress_failure {
    uint64_t seed;       /* the batch's seed */
    uint64_t repetition; /* the repetition of the call, from 0 */
    uint64_t expected;   /* the reference's end value (a float's bits in the low 32) */
    uint64_t actual;     /* the kernel's */
    uint64_t bits;       /* expected ^ actual */
    uint32_t kernel;     /* index in the kernel table */
    uint32_t element;    /* register * lanes + lane (hwselftest_stress_lanes) */
    uint32_t step;       /* the step found to compute wrong, or the batch's steps */
    uint32_t located;    /* 1 when step and instruction were found by re-running */
    char instruction[24]; /* the step's instruction(s), or "" when not located */
} hwselftest_stress_failure;

/* What the calls of one thread found; owned by the caller and added to by
 * every call it is passed to. Initialise it with
 * hwselftest_stress_result_init. A record must not be passed to two calls
 * running at once. */
typedef struct hwselftest_stress_result {
    hwselftest_stress_failure* failures; /* caller's array of capacity entries (NULL if 0) */
    size_t capacity;
    size_t stored;             /* entries written: the first failures */
    uint64_t failures_total;   /* every element that differed, over all repetitions */
    uint64_t failing_repetitions; /* repetitions with at least one difference */
    uint64_t repetitions;      /* repetitions run and compared */
    uint64_t operations;       /* element operations the kernel executed */
    uint64_t kernel_ns;        /* wall time in the kernel and its comparisons */
    uint64_t reference_ns;     /* wall time making the batch and its reference */
    uint64_t digest;           /* of the last call: see hwselftest_stress_digest */
} hwselftest_stress_result;

typedef struct hwselftest_stress_options {
    uint64_t seed;        /* the batch's seed (see hwselftest_stress_batch_seed) */
    uint32_t batch;       /* steps; 0 for HWSELFTEST_STRESS_DEFAULT_BATCH */
    uint32_t flags;       /* 0 */
    uint64_t repetitions; /* 0: as many as keep the reference under 5 % of the call's time */
    const volatile int* run_flag; /* non-zero lets the call go on; NULL: never stops */
} hwselftest_stress_options;

/* The group kernels (hwselftest_stress_group_kernel) test what cores do to
 * memory they share: counters under locked instructions, lines passed from
 * core to core, the store-buffering order, AES blocks encrypted on one core
 * and decrypted on another. Every thread of a group (one bound to each CPU
 * of it) calls hwselftest_stress_run_group with the same kernel, the same
 * options and the same block, and its own index; the calls meet at barriers
 * kept in the block, so the host starts them together (no member should
 * still be in another call while the others wait: they spin). A failure is
 * found by the member that checked it, which need not be the one that
 * computed wrong: a host narrows a group's failure to a CPU by running the
 * kernel over pairs of the group's CPUs.
 *
 * When one member's call sees *run_flag at 0 (or cannot allocate what it
 * needs), every member's call returns at its next barrier: a call never
 * waits for a member that has gone. After any call the block must be zeroed
 * again before the group's next call, and only once every member's call has
 * returned.
 *
 * In a group call, options->batch is the steps of each member per
 * repetition and options->repetitions 0 lets member 0 choose for all (about
 * 10 ms). Called through hwselftest_stress_run, a group kernel runs as a
 * group of one thread on a block of the call's own. */
#define HWSELFTEST_STRESS_MAX_GROUP 256u

typedef struct hwselftest_stress_group {
    void* block;      /* shared by the members: 64-byte aligned, zeroed, at least
                         hwselftest_stress_group_bytes bytes */
    size_t bytes;
    uint32_t members; /* 1 to HWSELFTEST_STRESS_MAX_GROUP */
    uint32_t index;   /* this thread's: 0 to members - 1 */
} hwselftest_stress_group;

#ifdef __cplusplus
extern "C" {
#endif

/* Zeroes *result and sets its failure array. */
HWSELFTEST_STRESS_API void HWSELFTEST_STRESS_CALL hwselftest_stress_result_init(
    hwselftest_stress_result* result, hwselftest_stress_failure* failures, size_t capacity);

/* The version of the kernel table: it changes whenever a kernel's
 * computation, data or order does, so digests are compared within one. */
HWSELFTEST_STRESS_API uint32_t HWSELFTEST_STRESS_CALL hwselftest_stress_table_version(void);

/* Number of kernels; they are numbered from 0. */
HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_kernels(void);

/* A kernel's short lower-case name ("int-adc", "sse2-pd", ...), the
 * extension it needs, by the name CPUID's documentation gives it in lower
 * case ("base", "x87", "sse2", "sse4.1", "avx2", "fma", "avx512f",
 * "avx512bw", "bmi2", ...), and its instructions separated by spaces;
 * NULL for a value out of range. */
HWSELFTEST_STRESS_API const char* HWSELFTEST_STRESS_CALL hwselftest_stress_name(int kernel);
HWSELFTEST_STRESS_API const char* HWSELFTEST_STRESS_CALL hwselftest_stress_extension(int kernel);
HWSELFTEST_STRESS_API const char* HWSELFTEST_STRESS_CALL hwselftest_stress_instructions(int kernel);

/* The kernel's index for a name, or -1. */
HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_find(const char* name);

/* 1 when this processor and its OS support the kernel (CPUID, and XCR0 for
 * AVX and AVX-512), 0 when not or out of range. Read afresh on every call. */
HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_supported(int kernel);

/* Elements a kernel compares after each repetition (registers times lanes),
 * and the bytes of one element (4 or 8); 0 for a value out of range. */
HWSELFTEST_STRESS_API unsigned HWSELFTEST_STRESS_CALL hwselftest_stress_elements(int kernel);
HWSELFTEST_STRESS_API unsigned HWSELFTEST_STRESS_CALL hwselftest_stress_element_bytes(int kernel);

/* The seed of batch `batch` of a run started with `run_seed`. */
HWSELFTEST_STRESS_API uint64_t HWSELFTEST_STRESS_CALL hwselftest_stress_batch_seed(uint64_t run_seed,
                                                                                   uint64_t batch);

/* The digest of a kernel's batch: a hash of the table version, the kernel,
 * the seed, the steps and the reference's end values. Equal on every
 * machine with this table version; 0 for invalid arguments or no memory. A
 * host that finds a failure on every core compares digests to tell a
 * reference computed wrongly from a kernel. */
HWSELFTEST_STRESS_API uint64_t HWSELFTEST_STRESS_CALL hwselftest_stress_digest(int kernel,
                                                                               uint64_t seed,
                                                                               uint32_t batch);

/* Runs `kernel` over the batch of options->seed. Returns OK, STOPPED,
 * UNSUPPORTED, NO_MEMORY, or INVALID_ARGUMENT (nothing done) for a kernel
 * out of range, a batch above HWSELFTEST_STRESS_MAX_BATCH, flags not 0,
 * options or result NULL. */
HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_run(
    int kernel, const hwselftest_stress_options* options, hwselftest_stress_result* result);

/* 1 for a group kernel, 0 for another or a value out of range. */
HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_group_kernel(int kernel);

/* The bytes of a group's block; 0 for a kernel that is not a group kernel,
 * members out of range or a batch above HWSELFTEST_STRESS_MAX_BATCH. */
HWSELFTEST_STRESS_API size_t HWSELFTEST_STRESS_CALL hwselftest_stress_group_bytes(int kernel,
                                                                                uint32_t members,
                                                                                uint32_t batch);

/* One member's call of a group kernel. Returns as hwselftest_stress_run,
 * and INVALID_ARGUMENT (nothing done, no barrier met: the host must not
 * start the others) also for a kernel that is not a group kernel, group
 * NULL, members or index out of range, a block NULL, misaligned or too
 * small. STOPPED also when another member stopped. */
HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_run_group(
    int kernel, const hwselftest_stress_options* options, const hwselftest_stress_group* group,
    hwselftest_stress_result* result);

#ifdef __cplusplus
}
#endif

#endif /* HWSELFTEST_STRESS_H */
