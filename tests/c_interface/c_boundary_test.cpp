// SPDX-License-Identifier: Apache-2.0
// What stops at the C interface's boundary: exceptions raised inside a test,
// and the host's run flag, which must reach the test body as the host's own
// int, not as a copy.
//
// This binary reads the random source's seeds through DrawHook below, so
// every draw a test makes can clear the run flag or throw in the middle of a
// running test; the seeds themselves come from the fast source of the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "hwselftest.h"
#include "hwselftest_c.h"
#include "common/fast_random_source.h"
#include "common/random_source_scope.h"
#include "memory/mem_fault_detect_access.h"
#include "memory/pattern.h"
#include "memory/random_source.h"

namespace {

enum class Draw { kReal, kClearFlag, kThrowRuntimeError, kThrowBadAlloc };
Draw drawMode = Draw::kReal;
int* flagToClear = nullptr;

void DrawHook(std::uint32_t* seeds, std::uint32_t n) {
    switch (drawMode) {
        case Draw::kReal: break;
        case Draw::kClearFlag: *flagToClear = 0; break;
        case Draw::kThrowRuntimeError: throw std::runtime_error("no random device");
        case Draw::kThrowBadAlloc: throw std::bad_alloc();
    }
    hwselftest::test_support::FastSeeds(seeds, n);
}

const hwselftest::MemRandomSource kHookedSource = {DrawHook,
                                                   hwselftest::MemRandomValuesFromSeeds};
const hwselftest::test_support::RandomSourceScope kHooked(kHookedSource);

}  // namespace

namespace hwselftest::testing {
namespace {

using HardwareDetect::CMemFaultDetect;
using Access = HardwareDetect::CMemFaultDetectAccess;

class CBoundary : public ::testing::Test {
protected:
    void TearDown() override {
        drawMode = Draw::kReal;
        flagToClear = nullptr;
    }
    static CMemFaultDetect& Shared() { return *CMemFaultDetect::GetInstance(); }
};

TEST_F(CBoundary, RunFlagClearedDuringTheTestStopsIt) {
    int runFlag = 1;
    flagToClear = &runFlag;
    drawMode = Draw::kClearFlag;
    char token[HWSELFTEST_TOKEN_MAX];
    EXPECT_EQ(hwselftest_mem_test(HWSELFTEST_MEM_CMD_RANDOM, &runFlag, token, sizeof token),
              0x7015u);
    EXPECT_STREQ(token, "{MEMORY_MSG_CANCLE_FAILED}");
}

struct ThrowCase {
    const char* name;
    Draw mode;
    const char* what;
    unsigned long testError;
    long checkError;
};

// Printed by GoogleTest in the names of parameterised cases.
std::ostream& operator<<(std::ostream& out, const ThrowCase& c) { return out << c.name; }

const ThrowCase kThrowCases[] = {
    {"RuntimeError", Draw::kThrowRuntimeError, "no random device", HWSELFTEST_TEST_INTERNAL_ERROR,
     HWSELFTEST_CHECK_INTERNAL_ERROR},
    {"BadAlloc", Draw::kThrowBadAlloc, "std::bad_alloc", HWSELFTEST_TEST_OUT_OF_MEMORY,
     HWSELFTEST_CHECK_OUT_OF_MEMORY},
};

class CBoundaryThrow : public CBoundary, public ::testing::WithParamInterface<ThrowCase> {};

// What the call threw, or "(nothing)".
template <typename Call>
std::string Thrown(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing)";
}

TEST_P(CBoundaryThrow, MemoryTestGivesTheErrorValueAndLeavesTheObjectIdle) {
    int runFlag = 1;
    char token[HWSELFTEST_TOKEN_MAX] = "stale";
    drawMode = GetParam().mode;
    EXPECT_EQ(hwselftest_mem_test(HWSELFTEST_MEM_CMD_RANDOM, &runFlag, token, sizeof token),
              GetParam().testError);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(Access::Buffer(Shared()), nullptr);
    EXPECT_EQ(Access::Initialized(Shared()), 0);

    // The next test, on the same shared object, starts afresh.
    EXPECT_EQ(hwselftest_mem_test(HWSELFTEST_MEM_CMD_STUCK_ADDR, &runFlag, token, sizeof token),
              0u);
    EXPECT_STREQ(token, "{MEMORY_MSG_SUCCESS}");
}

TEST_P(CBoundaryThrow, MemoryCheckGivesTheErrorValue) {
    char report[HWSELFTEST_REPORT_MAX] = "stale";
    drawMode = GetParam().mode;
    EXPECT_EQ(hwselftest_mem_check(report, sizeof report), GetParam().checkError);
    EXPECT_STREQ(report, "");
    EXPECT_EQ(Access::Buffer(Shared()), nullptr);
}

TEST_P(CBoundaryThrow, TheCppInterfaceLetsTheExceptionThrough) {
    drawMode = GetParam().mode;
    std::string message;
    int runFlag = 1;
    EXPECT_EQ(Thrown([&] { Shared().CheckRandom(message, runFlag); }), GetParam().what);
    EXPECT_EQ(Thrown([] { MemCheck(); }), GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(Exceptions, CBoundaryThrow, ::testing::ValuesIn(kThrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hwselftest::testing
