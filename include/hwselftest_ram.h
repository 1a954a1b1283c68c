// SPDX-License-Identifier: Apache-2.0
/* hwselftest RAM test: memory test algorithms over a region the host gives.
 *
 * Plain C, usable from C, C++, Python's ctypes and the Windows DLL alike
 * (cdecl on 32-bit Windows). No C++ type and no exception crosses it.
 *
 * The library starts no thread, keeps no state between calls and writes no
 * log: the host owns the memory and the threads. A host that tests its
 * memory with N threads splits it into N regions (one per thread, each
 * touched first by its own thread), and each thread calls
 * hwselftest_ram_run on its own region with the same options apart from the
 * result record (and, if it likes, the seed). Between two phases every call
 * calls the host's barrier, so the host can make all threads finish a phase
 * before any starts the next: every region's own-address write is complete
 * before any region is verified, and two addresses that alias are caught even
 * when they lie in different threads' regions. A host that wants its own
 * driver calls hwselftest_ram_phase for each phase instead.
 *
 * Memory is tested in 64-bit words, also in the 32-bit library (there a word
 * is two 32-bit accesses without SSE2). A region starts on a 64-byte boundary
 * and its size is a non-zero multiple of 64 bytes. Every byte of it must be
 * mapped, readable and writable for the whole call: the library installs no
 * signal or exception handler, so a page that is not mapped, or is
 * read-only, ends the process (SIGSEGV, or an access violation on Windows)
 * as any other bad pointer would.
 *
 * A run of several threads: call hwselftest_ram_check_run with every
 * region and the options first, and start the threads only once it returns
 * OK. A thread whose hwselftest_ram_run returns INVALID_ARGUMENT makes no
 * barrier call at all, so the other threads would wait at the barrier for
 * ever; the check refuses whatever any thread's call would refuse.
 *
 * Words are checked in blocks against values computed in registers; every
 * word that differs is a fault, reported with its virtual address, the value
 * expected and the value read, the algorithm, pass and phase, what kind of
 * fault it looks like and whether it stays (see the fault record). The
 * caller's result record keeps the first faults in a caller-supplied array
 * and counts all of them, by bit position too: a stuck data line shows as
 * one bit in every data fault, a stuck address line as one bit in every
 * address fault.
 *
 * A call stops within a millisecond once *run_flag is 0: the flag is read
 * before every block of at most 64 KiB, and every millisecond of a wait.
 *
 * Seeds. The random patterns and data of a call come from options->seed
 * alone (each algorithm draws from its own stream of it), so a host that
 * reports one run seed can repeat the run: the seed of pass P is
 * hwselftest_ram_pass_seed(run_seed, P), and the seed of region R (thread R)
 * in that pass is hwselftest_ram_pass_seed(pass seed, R). The same seed,
 * pass and region offsets give the same data again.
 *
 * Growth. The three structs below keep their size in later versions: each
 * ends in reserved space from whose front new fields are taken, where 0
 * means what this version does. The host zeroes the options' reserved words
 * (a call refuses options whose reserved words are not 0, so a later field
 * is never silently ignored by a library that does not know it);
 * hwselftest_ram_result_init zeroes the result's, which the library leaves
 * alone until a later version gives them a meaning; the library writes 0 to
 * a fault's. A change that cannot be made so comes as new names. */
#ifndef HWSELFTEST_RAM_H
#define HWSELFTEST_RAM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(HWSELFTEST_BUILDING)
#    define HWSELFTEST_RAM_API __declspec(dllexport)
#  elif defined(HWSELFTEST_STATIC)
#    define HWSELFTEST_RAM_API
#  else
#    define HWSELFTEST_RAM_API __declspec(dllimport)
#  endif
#  define HWSELFTEST_RAM_CALL __cdecl
#else
#  define HWSELFTEST_RAM_API __attribute__((visibility("default")))
#  define HWSELFTEST_RAM_CALL
#endif

/* The algorithms, in the order hwselftest_ram_run walks them. Each has its
 * fixed number of phases (hwselftest_ram_phases); docs/ram-algorithms.md
 * says what each phase does and which faults each algorithm catches. */
#define HWSELFTEST_RAM_OWN_ADDRESS 0   /* own address, then its complement */
#define HWSELFTEST_RAM_MARCH_SOLID 1   /* March C-, all zeros / all ones */
#define HWSELFTEST_RAM_MARCH_WALKING 2 /* March C-, walking one / walking zero */
#define HWSELFTEST_RAM_MARCH_RANDOM 3  /* March C-, a random word and its complement */
#define HWSELFTEST_RAM_MODULO_20 4     /* modulo-20 */
#define HWSELFTEST_RAM_RANDOM_DATA 5   /* seeded random data and its complement */
#define HWSELFTEST_RAM_BLOCK_MOVE 6    /* copies within the region, checked */
#define HWSELFTEST_RAM_BIT_FADE 7      /* write, wait, verify; zeros then ones */
#define HWSELFTEST_RAM_NARROW_WRITES 8 /* 32-bit and byte writes as partial lines */
/* Number of algorithms: one past the last. */
#define HWSELFTEST_RAM_ALGORITHMS (HWSELFTEST_RAM_NARROW_WRITES + 1)

/* Bit masks of the tests field: 1u << algorithm. HWSELFTEST_RAM_ALL is every
 * algorithm; HWSELFTEST_RAM_DEFAULT is all but the opt-in ones (bit fade,
 * whose waits would dominate a run, and narrow writes, whose partial lines
 * are slow by design). */
#define HWSELFTEST_RAM_TEST(algorithm) (1u << (algorithm))
#define HWSELFTEST_RAM_ALL ((1u << HWSELFTEST_RAM_ALGORITHMS) - 1u)
#define HWSELFTEST_RAM_OPT_IN \
    (HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_BIT_FADE) | HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_NARROW_WRITES))
#define HWSELFTEST_RAM_DEFAULT (HWSELFTEST_RAM_ALL & ~HWSELFTEST_RAM_OPT_IN)

/* flags field. By default the fastest code path the processor (and, for AVX,
 * the operating system) reports is taken: AVX-512, AVX2, SSE2, or the one
 * without vector instructions. For tests and comparisons: BASELINE forces
 * the path without vector instructions (the one a processor without SSE2
 * runs), SSE2 takes no path wider than SSE2's, AVX2 none wider than AVX2's.
 * A bit not defined here is refused (INVALID_ARGUMENT). */
#define HWSELFTEST_RAM_FLAG_BASELINE 1u
#define HWSELFTEST_RAM_FLAG_SSE2 2u
#define HWSELFTEST_RAM_FLAG_AVX2 4u

/* Return values. A call that found faults still returns OK: faults are in
 * the result record. */
#define HWSELFTEST_RAM_OK 0
#define HWSELFTEST_RAM_STOPPED 1            /* *run_flag was 0: work left undone */
#define HWSELFTEST_RAM_INVALID_ARGUMENT (-1) /* see each function */

/* What a fault looks like (the fault's kind).
 * DATA: the word holds a wrong value of its own: the bits that differ are
 *   data bits.
 * ADDRESS: own address read, in the word, the own-address value of another
 *   word (partner), and the word held it when read again but holds its own
 *   value once rewritten: what two addresses reaching one cell leave (the
 *   address bits that differ are address ^ partner). A data fault in those
 *   same bits leaves the same trace; it also shows in other algorithms as a
 *   data fault in those bits, which an address fault does not: a host that
 *   sees every algorithm and every region tells them apart, the engine sees
 *   one region and one algorithm at a time.
 * COPY: block move read a wrong value where it copied one: the word it was
 *   copied from (partner) holds the same wrong value, and is reported
 *   itself. */
#define HWSELFTEST_RAM_FAULT_DATA 0u
#define HWSELFTEST_RAM_FAULT_ADDRESS 1u
#define HWSELFTEST_RAM_FAULT_COPY 2u

/* Whether a fault stays (the fault's persistence). On a fault the word is
 * read again a few times; when that gives the wrong value again, the
 * expected value is written and read back a few times. The word is left
 * holding its expected value (unless stuck), so that a later check of the
 * same data does not report it again; in own address it is given back the
 * value it held, as its partner may share its cell. A COPY is set to its
 * expected value and not classified (0).
 * STUCK: the expected value, written, reads back wrong: a cell or line
 *   that cannot hold it.
 * STAYS: the word held the wrong value on every read, and holds the expected
 *   one once written: a flipped cell, a wrong write, or an alias. Where own
 *   address read the address of a word outside the region (which another
 *   thread may be reading meanwhile), the word is only read again, never
 *   rewritten: STAYS then says the wrong value stayed, STUCK is not told.
 * ONCE: read again, the word holds the expected value: the read was wrong. */
#define HWSELFTEST_RAM_STUCK 1u
#define HWSELFTEST_RAM_STAYS 2u
#define HWSELFTEST_RAM_ONCE 3u

/* One word that read back wrong. */
typedef struct hwselftest_ram_fault {
    uint64_t address;   /* virtual address of the word */
    uint64_t expected;  /* the value the word should hold */
    uint64_t actual;    /* the value read */
    uint64_t bits;      /* expected ^ actual: the bits that differ */
    uint32_t algorithm; /* HWSELFTEST_RAM_ value */
    uint32_t pass;      /* the options' pass */
    uint32_t phase;     /* the phase within the algorithm, from 0 */
    uint32_t kind;      /* HWSELFTEST_RAM_FAULT_ value */
    uint64_t partner;   /* ADDRESS, COPY: the other word's virtual address; 0 */
    uint64_t reread;    /* the value the first read again gave */
    uint32_t persistence; /* HWSELFTEST_RAM_STUCK, _STAYS, _ONCE; 0 for a COPY */
    uint32_t reserved0; /* 0 */
    uint64_t reserved[3]; /* 0 */
} hwselftest_ram_fault;

/* What the calls of one thread found; owned by the caller and added to by
 * every call it is passed to (the library keeps nothing itself). Initialise
 * it with hwselftest_ram_result_init, or zero it and set faults and
 * capacity. One record per thread: a record must not be passed to two calls
 * running at once. */
typedef struct hwselftest_ram_result {
    hwselftest_ram_fault* faults; /* caller's array of capacity entries (NULL if 0) */
    size_t capacity;
    size_t stored;        /* entries written: min(total, capacity), the first faults */
    uint64_t total;       /* every fault found, of every kind */
    uint64_t bit_mask;    /* OR of the bits of every fault, of every kind */
    uint64_t bit_faults[64]; /* bit_faults[b]: faults of any kind in which bit b
                                differed */
    uint64_t bytes;       /* bytes covered: each phase adds the bytes it went
                             over, a word read and written in one step (a
                             march element) counted once; waits add none */
    /* The same by kind: data faults by data bit, address faults by address
     * bit (address ^ partner), copies counted apart. */
    uint64_t data_faults;
    uint64_t data_bit_mask;
    uint64_t data_bit_faults[64];
    uint64_t address_faults;
    uint64_t address_bit_mask;
    uint64_t address_bit_faults[64];
    uint64_t copy_faults;
    /* Faults by persistence: persistence[HWSELFTEST_RAM_STUCK] and so on;
     * persistence[0] counts the copies. */
    uint64_t persistence[4];
    uint64_t reserved[24]; /* zeroed by hwselftest_ram_result_init */
} hwselftest_ram_result;

/* A host's barrier: returns once every thread of the run has called it
 * (for example pthread_barrier_wait). Called between every two phases; a
 * call of hwselftest_ram_run makes the same number of barrier calls when it
 * is stopped early, so threads that stop at different blocks never leave
 * one another waiting. */
typedef void (HWSELFTEST_RAM_CALL* hwselftest_ram_barrier_fn)(void* user);
/* Progress: bytes just covered (after each block, counted as in the
 * result's bytes), for a host that
 * shows a thread's progress while it runs; it may add them to an atomic
 * counter. */
typedef void (HWSELFTEST_RAM_CALL* hwselftest_ram_progress_fn)(void* user, uint64_t bytes);

typedef struct hwselftest_ram_options {
    uint32_t tests;     /* HWSELFTEST_RAM_TEST bits; only hwselftest_ram_run reads it */
    uint32_t flags;     /* HWSELFTEST_RAM_FLAG_ bits */
    uint32_t pass;      /* pass number: chooses the walking bit, goes into faults */
    uint32_t bit_fade_ms; /* bit fade's wait in milliseconds */
    uint64_t seed;      /* the region's seed: random patterns and data (see
                           Seeds above) */
    const volatile int* run_flag; /* non-zero lets the call go on; NULL: never stops */
    hwselftest_ram_barrier_fn barrier;   /* may be NULL (one thread) */
    hwselftest_ram_progress_fn progress; /* may be NULL */
    void* user;         /* passed to barrier and progress */
    uint64_t reserved[8]; /* 0 */
} hwselftest_ram_options;

#ifdef __cplusplus
extern "C" {
#endif

/* Zeroes *result and sets its fault array. */
HWSELFTEST_RAM_API void HWSELFTEST_RAM_CALL hwselftest_ram_result_init(
    hwselftest_ram_result* result, hwselftest_ram_fault* faults, size_t capacity);

/* The seed of pass `pass` of a run started with `run_seed`: a host that
 * reports its run seed lets the whole run be repeated. */
HWSELFTEST_RAM_API uint64_t HWSELFTEST_RAM_CALL hwselftest_ram_pass_seed(uint64_t run_seed,
                                                                          uint32_t pass);

/* Number of phases of an algorithm, or 0 for a value out of range. */
HWSELFTEST_RAM_API unsigned HWSELFTEST_RAM_CALL hwselftest_ram_phases(int algorithm);

/* A short lower-case name of an algorithm ("own-address", "march-solid",
 * "march-walking", "march-random", "modulo-20", "random-data", "block-move",
 * "bit-fade", "narrow-writes"), or NULL for a value out of range. */
HWSELFTEST_RAM_API const char* HWSELFTEST_RAM_CALL hwselftest_ram_name(int algorithm);

/* Bytes one thread covers (as the result's bytes count them) in a call of
 * hwselftest_ram_run with `tests` over `bytes` of memory: the total a host's
 * progress heads for. 0 for a tests value or a size hwselftest_ram_run
 * refuses; UINT64_MAX where the figure would not fit. */
HWSELFTEST_RAM_API uint64_t HWSELFTEST_RAM_CALL hwselftest_ram_planned_bytes(uint32_t tests,
                                                                             size_t bytes);

/* Checks a whole run before any thread starts: OK when hwselftest_ram_run
 * accepts options with each of the `count` regions (starts[i], sizes[i]) and
 * no two regions overlap; INVALID_ARGUMENT otherwise (also for count 0 or
 * NULL arrays), and then, when bad_region is not NULL, *bad_region is the
 * index of the first region refused, or count when the options are. Touches
 * no memory of the regions. */
HWSELFTEST_RAM_API int HWSELFTEST_RAM_CALL hwselftest_ram_check_run(
    void* const* starts, const size_t* sizes, size_t count, const hwselftest_ram_options* options,
    size_t* bad_region);

/* Runs one phase of one algorithm over [region, region + bytes). Returns OK,
 * STOPPED, or INVALID_ARGUMENT (nothing done) for a region not on a 64-byte
 * boundary or whose size is 0 or not a multiple of 64, an algorithm or phase
 * out of range, options or result NULL, options with an unknown flag or a
 * reserved word not 0. options->tests and ->barrier are not
 * used. The phases of an algorithm run in order, 0 first, over the same
 * region with the same seed and pass; a later phase checks what an earlier
 * one wrote. */
HWSELFTEST_RAM_API int HWSELFTEST_RAM_CALL hwselftest_ram_phase(void* region, size_t bytes,
                                                                int algorithm, unsigned phase,
                                                                const hwselftest_ram_options* options,
                                                                hwselftest_ram_result* result);

/* One thread's pass of the suite: every algorithm in options->tests, in
 * order, each phase after phase, with a call of options->barrier after every
 * phase (so sum of hwselftest_ram_phases over the tests calls in all, the
 * same when the call is stopped). Returns as hwselftest_ram_phase; a tests
 * value with bits above the last algorithm is invalid.
 *
 * Threads may see a cleared run flag at different blocks, so one thread's
 * call can return OK while another's returns STOPPED. A host that runs
 * passes until it is stopped must therefore decide whether another pass
 * follows once for all threads (for example in its barrier's completion
 * step, after every thread's call has returned), never per thread: a thread
 * that went on alone would wait at the barrier forever. */
HWSELFTEST_RAM_API int HWSELFTEST_RAM_CALL hwselftest_ram_run(void* region, size_t bytes,
                                                              const hwselftest_ram_options* options,
                                                              hwselftest_ram_result* result);

#ifdef __cplusplus
}
#endif

#endif /* HWSELFTEST_RAM_H */
