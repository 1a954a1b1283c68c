// SPDX-License-Identifier: Apache-2.0
// The C interface's reports and tokens against the C++ interface's, and the
// buffer sizes its header promises against the longest texts the library
// can make. The memory checks draw from the fast source of the tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "common/fast_random_source.h"
#include "common/random_source_scope.h"
#include "cpu/cpu_check.h"
#include "cpu/result_codes.h"
#include "hwselftest.h"
#include "hwselftest_c.h"
#include "memory/mem_check.h"
#include "memory/result_codes.h"

namespace hwselftest::testing {
namespace {

const test_support::RandomSourceScope kFast(test_support::kFastRandomSource);

std::string CReport(long (*check)(char*, std::size_t)) {
    char buffer[HWSELFTEST_REPORT_MAX];
    const long length = check(buffer, sizeof buffer);
    EXPECT_GE(length, 0);
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(buffer));
    return std::string(buffer);
}

TEST(CInterfaceReports, AreTheBytesOfCPUCheck) {
    EXPECT_EQ(CReport(hwselftest_cpu_check), CPUCheck());
}

TEST(CInterfaceReports, AreTheBytesOfMemCheck) {
    EXPECT_EQ(CReport(hwselftest_mem_check), MemCheck());
}

TEST(CInterfaceTokens, AreTheTokensOfTheClassMethods) {
    using HardwareDetect::CCpuTest;
    const struct {
        int extension;
        unsigned long (CCpuTest::*method)(std::string&);
    } cases[] = {
        {HWSELFTEST_CPU_SSE, &CCpuTest::TestSSE},     {HWSELFTEST_CPU_SSE2, &CCpuTest::TestSSE2},
        {HWSELFTEST_CPU_SSE3, &CCpuTest::TestSSE3},   {HWSELFTEST_CPU_SSSE3, &CCpuTest::TestSSSE3},
        {HWSELFTEST_CPU_SSE41, &CCpuTest::TestSSE41}, {HWSELFTEST_CPU_SSE42, &CCpuTest::TestSSE42},
    };
    for (const auto& c : cases) {
        std::string message;
        const unsigned long expected = (CCpuTest::GetInstance()->*c.method)(message);
        char token[HWSELFTEST_TOKEN_MAX];
        EXPECT_EQ(hwselftest_cpu_test(c.extension, token, sizeof token), expected) << c.extension;
        EXPECT_EQ(token, message) << c.extension;
    }
}

// The real writer, driven to its longest reports: every step present, all
// passing but the last, which fails with the widest code there is.
constexpr unsigned long kWidestCode = 0xFFFFFFFFul;

TEST(CInterfaceBounds, LongestCpuReportFits) {
    const std::string longest =
        RunCpuCheck([](std::size_t) { return true; },
                    [](std::size_t step, std::string&) {
                        return step + 1 == kCpuStepCount ? kWidestCode : 0ul;
                    });
    EXPECT_NE(longest.find("\"errorCode\":4294967295,"), std::string::npos) << longest;
    EXPECT_LT(longest.size(), std::size_t{HWSELFTEST_REPORT_MAX}) << longest;
}

TEST(CInterfaceBounds, LongestMemReportFits) {
    std::size_t steps = 0;
    const std::string longest = RunMemCheck([&](HardwareDetect::MemCommandCode) {
        return ++steps == kMemStepCount ? kWidestCode : 0ul;
    });
    EXPECT_NE(longest.find("\"errorCode\":4294967295,"), std::string::npos) << longest;
    EXPECT_LT(longest.size(), std::size_t{HWSELFTEST_REPORT_MAX}) << longest;
}

TEST(CInterfaceBounds, EveryTokenFits) {
    for (const char* token : kCpuMessageTokens) {
        EXPECT_LT(std::strlen(token), std::size_t{HWSELFTEST_TOKEN_MAX}) << token;
    }
    for (unsigned long code = 0x7000; code <= 0x7016; ++code) {
        const std::string token = GetMemoryMsgToken(code);
        EXPECT_LT(token.size(), std::size_t{HWSELFTEST_TOKEN_MAX}) << token;
    }
}

// A host tells an error value from a test's result by its value alone.
TEST(CInterfaceErrorValues, AreNoCodeOfTheLibrary) {
    for (unsigned long value : {HWSELFTEST_TEST_INVALID_ARGUMENT, HWSELFTEST_TEST_OUT_OF_MEMORY,
                                HWSELFTEST_TEST_INTERNAL_ERROR}) {
        EXPECT_FALSE(value >= 0x3004 && value <= 0x301C) << std::hex << value;
        EXPECT_FALSE(value == 0 || (value >= 0x7000 && value <= 0x7016)) << std::hex << value;
    }
    for (long value : {HWSELFTEST_CHECK_INVALID_ARGUMENT, HWSELFTEST_CHECK_OUT_OF_MEMORY,
                       HWSELFTEST_CHECK_INTERNAL_ERROR}) {
        EXPECT_LT(value, 0);
    }
}

}  // namespace
}  // namespace hwselftest::testing
