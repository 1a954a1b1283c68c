// SPDX-License-Identifier: Apache-2.0
// How an extension's public test runs its sub-tests: in the order of a
// table, each sub-test returning 0 when it passed or its failure code; the
// first failure ends the test with that code and the sub-test's token, and
// no later sub-test runs. The SSSE3, SSE4.1 and SSE4.2 tests run theirs
// through RunCpuSubTests; the SSE test walks its three the same way over a
// table of its own, since the class gives them another type (1: passed).
#ifndef HWSELFTEST_CPU_SUB_TESTS_H
#define HWSELFTEST_CPU_SUB_TESTS_H

#include <span>
#include <string>

#include "cpu/result_codes.h"
#include "hwselftest.h"

namespace hwselftest {

struct CpuSubTest {
    unsigned long (HardwareDetect::CCpuTest::*run)();
    const char* failureToken;
};

inline unsigned long RunCpuSubTests(HardwareDetect::CCpuTest& cpu,
                                    std::span<const CpuSubTest> subTests, std::string& message) {
    for (const CpuSubTest& sub : subTests) {
        const unsigned long code = (cpu.*sub.run)();
        if (code != 0) {
            message = sub.failureToken;
            return code;
        }
    }
    message = kCpuMsgSuccess;
    return 0;
}

}  // namespace hwselftest

#endif  // HWSELFTEST_CPU_SUB_TESTS_H
