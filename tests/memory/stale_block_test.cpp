// SPDX-License-Identifier: Apache-2.0
// A test buffer that malloc hands out full of old data, as a reused heap
// block would be.
//
// This binary is linked with --wrap=malloc: while a test asks for it, the
// wrapper below fills every 2 MiB block it hands out with a pattern whose two
// halves differ in every bit of every word, and counts those blocks. Only the
// library's own zero fill stands between that pattern and the test bodies,
// which compare the halves: every method must hand its body that block all
// zero, every run must take its buffer from malloc, and the real bodies must
// pass on it (with the fast random source of the tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fast_random_source.h"
#include "common/random_source_scope.h"
#include "common/report_text.h"
#include "frame_methods.h"
#include "memory/mem_fault_detect_access.h"
#include "recording_body.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __wrap_malloc(std::size_t size);
}

namespace {

constexpr std::size_t kBufferBytes = 0x200000;
constexpr std::size_t kHalfWords = kBufferBytes / 2 / sizeof(std::uint32_t);

const hwselftest::test_support::RandomSourceScope kFast(
    hwselftest::test_support::kFastRandomSource);

std::atomic<bool> staleBuffer{false};
std::atomic<int> staleBlocks{0};
std::atomic<void*> lastStaleBlock{nullptr};

// Word i of the first half varies with i; word i of the second half is its
// complement, so the words of every pair differ in all 32 bits, and no word
// of the first half is zero.
std::uint32_t StaleWord(std::size_t i) {
    return (0x9E3779B9u * static_cast<std::uint32_t>(i + 1)) | 1u;
}

void FillStale(void* block) {
    auto* const words = static_cast<std::uint32_t*>(block);
    for (std::size_t i = 0; i < kHalfWords; ++i) {
        words[i] = StaleWord(i);
        words[kHalfWords + i] = ~StaleWord(i);
    }
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
    void* const block = __real_malloc(size);
    if (block != nullptr && size == kBufferBytes && staleBuffer.load()) {
        FillStale(block);
        lastStaleBlock = block;
        staleBlocks.fetch_add(1);
    }
    return block;
}

namespace hwselftest::testing {
namespace {

using HardwareDetect::CMemFaultDetect;
using Access = HardwareDetect::CMemFaultDetectAccess;

class StaleBlock : public ::testing::Test {
protected:
    void SetUp() override {
        staleBlocks = 0;
        lastStaleBlock = nullptr;
        staleBuffer = true;
    }
    void TearDown() override { staleBuffer = false; }
};

TEST_F(StaleBlock, InitDeviceZeroesEveryByteOfTheBlockMallocGave) {
    CMemFaultDetect detect;
    ASSERT_EQ(Access::InitDevice(detect), 1);
    const std::uint32_t* const buffer = Access::Buffer(detect);
    ASSERT_EQ(staleBlocks, 1) << "the buffer must come from malloc";
    ASSERT_EQ(static_cast<const void*>(buffer), lastStaleBlock.load());

    const auto* const bytes = reinterpret_cast<const unsigned char*>(buffer);
    const auto* const firstNonZero =
        std::find_if(bytes, bytes + kBufferBytes, [](unsigned char b) { return b != 0; });
    EXPECT_EQ(firstNonZero - bytes, static_cast<std::ptrdiff_t>(kBufferBytes))
        << "first byte left non-zero";
    Access::UnInitDevice(detect);
}

class EveryMethodOnAStaleBlock : public StaleBlock,
                                 public ::testing::WithParamInterface<MemMethodCase> {};

TEST_P(EveryMethodOnAStaleBlock, HandsItsBodyTheBlockAllZero) {
    const MemMethodCase& c = GetParam();
    const RecordingBodies standIn;
    CMemFaultDetect detect;
    std::string message = kStaleMessage;
    int runFlag = 1;
    EXPECT_EQ((detect.*c.method)(message, runFlag), 0u);
    EXPECT_EQ(message, "{MEMORY_MSG_SUCCESS}");
    EXPECT_EQ(staleBlocks, 1) << "one buffer per run, taken with malloc";
    ASSERT_EQ(RecordedCalls().size(), 1u);
    const RecordedCall& call = RecordedCalls()[0];
    EXPECT_EQ(static_cast<void*>(call.first), lastStaleBlock.load());
    EXPECT_EQ(call.second, call.first + kHalfWords);
    EXPECT_EQ(call.count, kHalfWords);
    EXPECT_TRUE(call.zeroed);
}

INSTANTIATE_TEST_SUITE_P(Fourteen, EveryMethodOnAStaleBlock, ::testing::ValuesIn(kMemMethods),
                         [](const auto& info) { return std::string(info.param.name); });

// The real bodies: the operation tests start on what the halves hold, so a
// stale block would fail them.
TEST_F(StaleBlock, MemCheckPassesEveryStep) {
    ReportItems items;
    for (const char* name : kMemCheckItems) items.emplace_back(name, true);
    EXPECT_EQ(MemCheck(), MemReportText(true, 0, items));
    EXPECT_EQ(staleBlocks, static_cast<int>(std::size(kMemCheckItems)));
}

}  // namespace
}  // namespace hwselftest::testing
