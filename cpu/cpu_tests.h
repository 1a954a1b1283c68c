// SPDX-License-Identifier: Apache-2.0
// The six CPU tests in the order the CPU check walks them (the C interface's
// extension numbers too): the one list that the walk, the C interface and
// hwcheck's catalogue read, as memory/mem_tests.h is for the memory tests.
#ifndef HWSELFTEST_CPU_CPU_TESTS_H
#define HWSELFTEST_CPU_CPU_TESTS_H

#include <cstddef>
#include <string>

#include "hwselftest.h"

namespace hwselftest {

struct CpuExtensionTest {
    const char* itemName;                              // "{CHECKITEM_CPU_SSE}"
    bool (HardwareDetect::CCpuTest::*probe)();         // &CCpuTest::IsSupportSSE
    unsigned long (HardwareDetect::CCpuTest::*run)(std::string&);  // &CCpuTest::TestSSE
};

inline constexpr CpuExtensionTest kCpuTests[] = {
    {"{CHECKITEM_CPU_SSE}", &HardwareDetect::CCpuTest::IsSupportSSE,
     &HardwareDetect::CCpuTest::TestSSE},
    {"{CHECKITEM_CPU_SSE2}", &HardwareDetect::CCpuTest::IsSupportSSE2,
     &HardwareDetect::CCpuTest::TestSSE2},
    {"{CHECKITEM_CPU_SSE3}", &HardwareDetect::CCpuTest::IsSupportSSE3,
     &HardwareDetect::CCpuTest::TestSSE3},
    {"{CHECKITEM_CPU_SSSE3}", &HardwareDetect::CCpuTest::IsSupportSSSE3,
     &HardwareDetect::CCpuTest::TestSSSE3},
    {"{CHECKITEM_CPU_SSE4_1}", &HardwareDetect::CCpuTest::IsSupportSSE41,
     &HardwareDetect::CCpuTest::TestSSE41},
    {"{CHECKITEM_CPU_SSE4_2}", &HardwareDetect::CCpuTest::IsSupportSSE42,
     &HardwareDetect::CCpuTest::TestSSE42},
};
inline constexpr std::size_t kCpuTestCount = sizeof kCpuTests / sizeof kCpuTests[0];

}  // namespace hwselftest

#endif  // HWSELFTEST_CPU_CPU_TESTS_H
