// SPDX-License-Identifier: Apache-2.0
// A test buffer that cannot be allocated.
//
// This binary is linked with --wrap=malloc: every call of malloc in the
// statically linked code (the library's archive included) goes through the
// wrapper below, which refuses the test buffer's 2 MiB request while a test
// asks it to and passes everything else on. calloc is deliberately not
// wrapped: the library must take its buffer with malloc, so a host that
// refuses malloc alone gets the failure code.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_methods.h"
#include "memory/mem_fault_detect_access.h"
#include "recording_body.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __wrap_malloc(std::size_t size);
}

namespace {

constexpr std::size_t kBufferBytes = 0x200000;

std::atomic<bool> refuseBuffer{false};
std::atomic<int> refusedRequests{0};

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
    if (size == kBufferBytes && refuseBuffer.load()) {
        refusedRequests.fetch_add(1);
        return nullptr;
    }
    return __real_malloc(size);
}

namespace hwselftest::testing {
namespace {

using HardwareDetect::CMemFaultDetect;
using Access = HardwareDetect::CMemFaultDetectAccess;

class AllocationFails : public ::testing::Test {
protected:
    void SetUp() override {
        refusedRequests = 0;
        refuseBuffer = true;
    }
    void TearDown() override { refuseBuffer = false; }
};

void ExpectIdleAfterAnAttempt(const CMemFaultDetect& detect) {
    EXPECT_EQ(Access::Buffer(detect), nullptr);
    EXPECT_EQ(Access::Initialized(detect), 0);
    EXPECT_EQ(Access::BufferSize(detect), kBufferBytes);
}

TEST_F(AllocationFails, InitDeviceReportsFailureAndHoldsNothing) {
    CMemFaultDetect detect;
    EXPECT_EQ(Access::InitDevice(detect), 0);
    EXPECT_EQ(refusedRequests, 1);
    ExpectIdleAfterAnAttempt(detect);
    Access::UnInitDevice(detect);
    ExpectIdleAfterAnAttempt(detect);
}

class EveryMethodWhenAllocationFails : public AllocationFails,
                                       public ::testing::WithParamInterface<MemMethodCase> {};

TEST_P(EveryMethodWhenAllocationFails, ReportsMallocFailedAndStaysIdle) {
    const MemMethodCase& c = GetParam();
    CMemFaultDetect detect;
    std::string message = kStaleMessage;
    int runFlag = 1;
    EXPECT_EQ((detect.*c.method)(message, runFlag), 0x7001u);
    EXPECT_EQ(message, "{MEMORY_MSG_MALLOC_FAILED}");
    EXPECT_EQ(refusedRequests, 1) << "one attempt per run, no retry";
    ExpectIdleAfterAnAttempt(detect);

    // Once memory is there again, the same object runs the body on a whole
    // zeroed buffer.
    refuseBuffer = false;
    const RecordingBodies standIn;
    EXPECT_EQ((detect.*c.method)(message, runFlag), 0u);
    EXPECT_EQ(message, "{MEMORY_MSG_SUCCESS}");
    ASSERT_EQ(RecordedCalls().size(), 1u);
    EXPECT_EQ(RecordedCalls()[0].count, kBufferBytes / 2 / sizeof(std::uint32_t));
    EXPECT_TRUE(RecordedCalls()[0].zeroed);
    ExpectIdleAfterAnAttempt(detect);
}

INSTANTIATE_TEST_SUITE_P(Fourteen, EveryMethodWhenAllocationFails,
                         ::testing::ValuesIn(kMemMethods),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AllocationFails, MemCheckEndsAtTheFirstStep) {
    const std::string kMallocFailed =
        "{\"class\":\"MemCheck\",\"className\":\"\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2\","
        "\"checkResult\":false,\"errorCode\":28673,\"checkItems\":["
        "{\"itemName\":\"{CHECKITEM_MEM_STRUCKADDR}\",\"itemValue\":false}]}";
    EXPECT_EQ(MemCheck(), kMallocFailed);
    EXPECT_EQ(refusedRequests, 1) << "no step after the first may run";
    ExpectIdleAfterAnAttempt(*CMemFaultDetect::GetInstance());
}

}  // namespace
}  // namespace hwselftest::testing
