// A test buffer that cannot be allocated.
//
// This binary is linked with --wrap=malloc and --wrap=calloc: every call of
// either in the statically linked code (the library's archive included) goes
// through the wrappers below, which refuse the test buffer's 2 MiB request
// while a test asks them to and pass everything else on. Both are wrapped
// because the compiler may turn the frame's malloc and zero fill into one
// calloc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_methods.h"
#include "memory/mem_fault_detect_access.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __wrap_malloc(std::size_t size);
void* __wrap_calloc(std::size_t count, std::size_t size);
}

namespace {

constexpr std::size_t kBufferBytes = 0x200000;

std::atomic<bool> refuseBuffer{false};
std::atomic<int> refusedRequests{0};

bool Refuse(std::size_t count, std::size_t size) {
    if (!refuseBuffer.load() || count == 0 || size == 0) return false;
    if (kBufferBytes % count != 0 || kBufferBytes / count != size) return false;
    refusedRequests.fetch_add(1);
    return true;
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
    return Refuse(1, size) ? nullptr : __real_malloc(size);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    return Refuse(count, size) ? nullptr : __real_calloc(count, size);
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

    // Once memory is there again, the same object runs the test.
    refuseBuffer = false;
    EXPECT_EQ((detect.*c.method)(message, runFlag), 0u);
    EXPECT_EQ(message, "{MEMORY_MSG_SUCCESS}");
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
