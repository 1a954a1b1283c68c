// SPDX-License-Identifier: Apache-2.0
/* hwselftest C interface: the same checks and tests as hwselftest.h, for
 * hosts that are not built with this library's C++ toolchain (another C or
 * C++ compiler, or a language with a C foreign-function interface).
 *
 * Plain C: no C++ type and no C++ exception crosses it. Text comes back in
 * the caller's buffer, copied like snprintf does:
 *   - the function returns the full length of the text (without its NUL),
 *     whatever the buffer's size;
 *   - when size > 0 it writes at most size bytes: the text, cut to size - 1
 *     bytes if it does not fit, and always a terminating NUL;
 *   - when size == 0 it writes nothing, and buffer may be NULL;
 *   - buffer NULL with size > 0 is an invalid argument: nothing runs.
 * A report of either check always fits HWSELFTEST_REPORT_MAX bytes and a
 * message token HWSELFTEST_TOKEN_MAX bytes, so one call with such a buffer
 * is enough.
 *
 * Every function catches whatever goes wrong inside the library (memory for
 * a string running out, a random device that cannot be opened) and returns
 * an error value of its own instead, listed below; no check or test ever
 * returns one of them. On an error value a buffer of size > 0 holds the empty
 * text.
 *
 * Calling convention: cdecl on 32-bit Windows (ctypes.CDLL, [DllImport] with
 * CallingConvention.Cdecl, Delphi's cdecl). The threading contract is the one
 * of hwselftest.h: the CPU functions may run on any number of threads;
 * hwselftest_mem_check calls run one after the other; hwselftest_mem_test
 * works on the library's shared memory-test object, so it must not overlap
 * with itself or with hwselftest_mem_check. */
#ifndef HWSELFTEST_C_H
#define HWSELFTEST_C_H

#include <stddef.h>

#if defined(_WIN32)
#  if defined(HWSELFTEST_BUILDING)
#    define HWSELFTEST_C_API __declspec(dllexport)
#  elif defined(HWSELFTEST_STATIC)
#    define HWSELFTEST_C_API
#  else
#    define HWSELFTEST_C_API __declspec(dllimport)
#  endif
#  define HWSELFTEST_C_CALL __cdecl
#else
#  define HWSELFTEST_C_API __attribute__((visibility("default")))
#  define HWSELFTEST_C_CALL
#endif

/* Bytes that hold any report with its NUL. The longest report is the memory
 * check's with all nine items, the last one false, "checkResult" false and an
 * "errorCode" of ten digits (the widest unsigned 32-bit number): 622 bytes. */
#define HWSELFTEST_REPORT_MAX 623
/* Bytes that hold any message token with its NUL. The longest token is
 * "{CPU_MSG_SSE41_BIT_WISE_COMPARISON_FAILED}", 42 bytes. */
#define HWSELFTEST_TOKEN_MAX 43

/* Error values of hwselftest_cpu_check and hwselftest_mem_check. A report's
 * length is never negative. */
#define HWSELFTEST_CHECK_INVALID_ARGUMENT (-1L) /* buffer NULL, size > 0 */
#define HWSELFTEST_CHECK_OUT_OF_MEMORY (-2L)    /* memory for the report ran out */
#define HWSELFTEST_CHECK_INTERNAL_ERROR (-3L)   /* any other failure inside */

/* Error values of hwselftest_cpu_test and hwselftest_mem_test, outside the
 * CPU codes (0x3004..0x301C) and the memory codes (0x7001..0x7016). */
#define HWSELFTEST_TEST_INVALID_ARGUMENT 0xE001UL /* extension or command out of
                                                     range, run_flag NULL, or
                                                     token NULL with size > 0 */
#define HWSELFTEST_TEST_OUT_OF_MEMORY 0xE002UL    /* memory for a string ran out */
#define HWSELFTEST_TEST_INTERNAL_ERROR 0xE003UL   /* any other failure inside */

/* The extension argument of hwselftest_cpu_test. */
#define HWSELFTEST_CPU_SSE 0
#define HWSELFTEST_CPU_SSE2 1
#define HWSELFTEST_CPU_SSE3 2
#define HWSELFTEST_CPU_SSSE3 3
#define HWSELFTEST_CPU_SSE41 4
#define HWSELFTEST_CPU_SSE42 5

/* The command argument of hwselftest_mem_test: the MemCommandCode values. */
#define HWSELFTEST_MEM_CMD_STUCK_ADDR 0
#define HWSELFTEST_MEM_CMD_RANDOM 1
#define HWSELFTEST_MEM_CMD_ARITH_OPERATION 2
#define HWSELFTEST_MEM_CMD_LOGIC_OPERATION 3
#define HWSELFTEST_MEM_CMD_LINE_SEQ 4
#define HWSELFTEST_MEM_CMD_SOLID_HIGH_BITS 5
#define HWSELFTEST_MEM_CMD_BLOCK_SEQ 6
#define HWSELFTEST_MEM_CMD_BOARD 7
#define HWSELFTEST_MEM_CMD_BIT_SPREAD 8
#define HWSELFTEST_MEM_CMD_BIT_FLIP 9
#define HWSELFTEST_MEM_CMD_BIT1_WALK 10
#define HWSELFTEST_MEM_CMD_BIT0_WALK 11
#define HWSELFTEST_MEM_CMD_8BIT_RANDOM 12
#define HWSELFTEST_MEM_CMD_16BIT_RANDOM 13

#ifdef __cplusplus
extern "C" {
#endif

/* Run the CPU check (as CPUCheck) and copy its report into buffer. Returns
 * the report's length in bytes, or a negative HWSELFTEST_CHECK_ value. The
 * report is the same bytes CPUCheck returns: compact JSON whose "className"
 * is GBK, not UTF-8. */
HWSELFTEST_C_API long HWSELFTEST_C_CALL hwselftest_cpu_check(char* buffer, size_t size);

/* Run the memory check (as MemCheck) and copy its report into buffer;
 * returns as hwselftest_cpu_check. */
HWSELFTEST_C_API long HWSELFTEST_C_CALL hwselftest_mem_check(char* buffer, size_t size);

/* Run one CPU extension test (HWSELFTEST_CPU_SSE .. HWSELFTEST_CPU_SSE42)
 * through CCpuTest, copy its message token into token and return its result
 * code: 0 when it passed, a CPU code otherwise, or an HWSELFTEST_TEST_ value.
 * size 0 leaves token alone (it may be NULL). */
HWSELFTEST_C_API unsigned long HWSELFTEST_C_CALL hwselftest_cpu_test(int extension,
                                                                     char* token, size_t size);

/* Run one memory test (HWSELFTEST_MEM_CMD_ values) through the shared
 * CMemFaultDetect object, copy its message token into token and return its
 * result code: 0 when it passed, a memory code otherwise, or an
 * HWSELFTEST_TEST_ value. *run_flag is read before every word: store 0 into
 * it from another thread and the test ends with 0x7015. */
HWSELFTEST_C_API unsigned long HWSELFTEST_C_CALL hwselftest_mem_test(int command, int* run_flag,
                                                                     char* token, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* HWSELFTEST_C_H */
