// SPDX-License-Identifier: Apache-2.0
/* A minimal check macro for the C test programs, which link no test
 * framework: EXPECT(condition, printf-format, ...) counts the check and, when
 * the condition is false, reports it on standard error and counts a failure.
 * EXPECT_SUMMARY() prints the counts and gives main's exit status. */
#ifndef HWSELFTEST_TESTS_C_EXPECT_H
#define HWSELFTEST_TESTS_C_EXPECT_H

#include <stdio.h>

static int checks;
static int failures;

#define EXPECT(cond, ...)                                                   \
    do {                                                                    \
        ++checks;                                                           \
        if (!(cond)) {                                                      \
            ++failures;                                                     \
            fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                                   \
            fputc('\n', stderr);                                            \
        }                                                                   \
    } while (0)

#define EXPECT_SUMMARY() \
    (printf("%d checks, %d failed\n", checks, failures), failures == 0 ? 0 : 1)

#endif /* HWSELFTEST_TESTS_C_EXPECT_H */
