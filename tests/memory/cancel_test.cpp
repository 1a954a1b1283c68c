// SPDX-License-Identifier: Apache-2.0
// The run flag: a test started with a flag of 0 stops before its first word,
// and a flag cleared by another thread stops a running test within a word.
//
// To see how far a running test got, this binary reads the random source's
// seeds through a counter of its own: every value the random tests draw (one
// per word written) is counted on its way from the fast source of the tests.
// Past a count the test names, the draw waits until the test has cleared
// the flag, so the clear lands in the middle of a run however fast the
// machine runs the rest of it.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include "common/fast_random_source.h"
#include "common/random_source_scope.h"
#include "frame_methods.h"
#include "memory/mem_fault_detect_access.h"
#include "memory/pattern.h"
#include "memory/random_source.h"

namespace {

std::atomic<long> draws{0};
std::atomic<long> holdAt{LONG_MAX};  // a draw that reaches this count waits...
std::atomic<bool> released{false};   // ...until this is set

void CountedSeeds(std::uint32_t* seeds, std::uint32_t n) {
    const long reached = draws.fetch_add(n) + static_cast<long>(n);
    if (reached >= holdAt.load()) {
        while (!released.load()) std::this_thread::yield();
    }
    hwselftest::test_support::FastSeeds(seeds, n);
}

const hwselftest::MemRandomSource kCountedSource = {CountedSeeds,
                                                    hwselftest::MemRandomValuesFromSeeds};
const hwselftest::test_support::RandomSourceScope kCounted(kCountedSource);

}  // namespace

namespace hwselftest::testing {
namespace {

using HardwareDetect::CMemFaultDetect;
using Access = HardwareDetect::CMemFaultDetectAccess;

constexpr long kWordsPerHalf = 0x40000;

void ExpectIdle(const CMemFaultDetect& detect) {
    EXPECT_EQ(Access::Buffer(detect), nullptr);
    EXPECT_EQ(Access::Initialized(detect), 0);
}

class FlagZeroOnEntry : public ::testing::TestWithParam<MemMethodCase> {};

TEST_P(FlagZeroOnEntry, MethodReturnsCancelled) {
    const MemMethodCase& c = GetParam();
    CMemFaultDetect detect;
    std::string message = kStaleMessage;
    int runFlag = 0;
    EXPECT_EQ((detect.*c.method)(message, runFlag), 0x7015u);
    EXPECT_EQ(message, "{MEMORY_MSG_CANCLE_FAILED}");
    EXPECT_EQ(runFlag, 0);
    ExpectIdle(detect);
}

INSTANTIATE_TEST_SUITE_P(Fourteen, FlagZeroOnEntry, ::testing::ValuesIn(kMemMethods),
                         [](const auto& info) { return std::string(info.param.name); });

// The tests that draw one value for every word they write.
const MemMethodCase kDrawingMethods[] = {
    {"CheckRandom", &CMemFaultDetect::CheckRandom, HardwareDetect::MEM_CMD_RANDOM},
    {"Check8BitRandom", &CMemFaultDetect::Check8BitRandom, HardwareDetect::MEM_CMD_8BIT_RANDOM},
    {"Check16BitRandom", &CMemFaultDetect::Check16BitRandom,
     HardwareDetect::MEM_CMD_16BIT_RANDOM},
};

class FlagClearedMidRun : public ::testing::TestWithParam<MemMethodCase> {};

TEST_P(FlagClearedMidRun, StopsTheTestWithinAWord) {
    const MemMethodCase& c = GetParam();
    constexpr long kDrawsBeforeClear = 1000;
    CMemFaultDetect detect;
    int runFlag = 1;
    std::string message;
    unsigned long result = 0;
    draws = 0;
    released = false;
    holdAt = kDrawsBeforeClear;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = (detect.*c.method)(message, runFlag);
        finished = true;
    });

    while (draws.load() < kDrawsBeforeClear && !finished.load()) std::this_thread::yield();
    std::atomic_ref<int>(runFlag).store(0);
    const long drawsAtClear = draws.load();
    released = true;
    worker.join();
    holdAt = LONG_MAX;

    ASSERT_GE(drawsAtClear, kDrawsBeforeClear) << "the test never got going";
    ASSERT_LT(drawsAtClear, kWordsPerHalf) << "the first pass ended before the flag was cleared";
    EXPECT_EQ(result, 0x7015u);
    EXPECT_EQ(message, "{MEMORY_MSG_CANCLE_FAILED}");
    // A batch that was being drawn when the flag went to 0 is finished and
    // its word written; no batch after it is drawn. (Which words a clear in
    // the middle of a batch lets through is tested on the bodies themselves:
    // only the one under way.)
    EXPECT_LE(draws.load() - drawsAtClear, static_cast<long>(kMemRandomBatch));
    ExpectIdle(detect);
}

INSTANTIATE_TEST_SUITE_P(Drawing, FlagClearedMidRun, ::testing::ValuesIn(kDrawingMethods),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hwselftest::testing
