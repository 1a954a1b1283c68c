// SPDX-License-Identifier: Apache-2.0
#include "memory/pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "common/pages.h"
#include "common/random_source_scope.h"
#include "cpu/cpuid.h"
#include "memory/random_source.h"
#include "memory/result_codes.h"
#include "memory/seed_chains.h"
#include "memory/test_bodies.h"

namespace hwselftest {
namespace {

std::uint32_t EngineFirstOutputLow16(std::uint32_t seed) {
    std::mt19937 engine(seed);
    return static_cast<std::uint32_t>(engine()) & 0xFFFFu;
}

TEST(MemRandomValueFromSeed, MatchesTheEnginesFirstOutput) {
    // 5489 is the engine's default seed; its first output is 0xD091BB5C.
    const struct {
        std::uint32_t seed;
        std::uint32_t expected;
    } kGolden[] = {{5489u, 0xBB5Cu}};
    for (const auto& c : kGolden) EXPECT_EQ(MemRandomValueFromSeed(c.seed), c.expected);

    for (const std::uint32_t seed : {0u, 1u, 5489u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(MemRandomValueFromSeed(seed), EngineFirstOutputLow16(seed)) << "seed " << seed;
    }

    std::mt19937 seeds(std::random_device{}());
    for (int n = 0; n < 100000; ++n) {
        const std::uint32_t seed = static_cast<std::uint32_t>(seeds());
        ASSERT_EQ(MemRandomValueFromSeed(seed), EngineFirstOutputLow16(seed)) << "seed " << seed;
    }
}

const std::uint32_t kEdgeSeeds[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 5489u};

std::vector<std::uint32_t> RandomSeeds(std::size_t n) {
    std::mt19937 seeds(std::random_device{}());
    std::vector<std::uint32_t> out(n);
    for (std::uint32_t& seed : out) seed = static_cast<std::uint32_t>(seeds());
    return out;
}

// The batched path, every batch size: each edge seed in every lane it can
// take, among random seeds, and a large random set in whole batches.
TEST(MemRandomValuesFromSeeds, MatchesTheEngineInEveryLaneAndBatchSize) {
    std::uint32_t values[kMemRandomBatch];
    const std::vector<std::uint32_t> seeds = RandomSeeds(kMemRandomBatch);
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t seed : seeds) expected.push_back(EngineFirstOutputLow16(seed));
    for (const std::uint32_t edge : kEdgeSeeds) {
        const std::uint32_t edgeValue = EngineFirstOutputLow16(edge);
        for (std::uint32_t n = 1; n <= kMemRandomBatch; ++n) {
            for (std::uint32_t lane = 0; lane < n; ++lane) {
                std::vector<std::uint32_t> batch = seeds;
                batch[lane] = edge;
                std::fill(values, values + kMemRandomBatch, 0xDEADBEEFu);
                MemRandomValuesFromSeeds(batch.data(), values, n);
                for (std::uint32_t k = 0; k < n; ++k) {
                    ASSERT_EQ(values[k], k == lane ? edgeValue : expected[k])
                        << "seed " << batch[k] << " in lane " << k << " of " << n;
                }
                // Nothing past the batch is written.
                for (std::uint32_t k = n; k < kMemRandomBatch; ++k) ASSERT_EQ(values[k], 0xDEADBEEFu);
            }
        }
    }

    const std::vector<std::uint32_t> many = RandomSeeds(1024 * kMemRandomBatch);
    for (std::size_t at = 0; at < many.size(); at += kMemRandomBatch) {
        MemRandomValuesFromSeeds(many.data() + at, values, kMemRandomBatch);
        for (std::uint32_t k = 0; k < kMemRandomBatch; ++k) {
            ASSERT_EQ(values[k], EngineFirstOutputLow16(many[at + k])) << "seed " << many[at + k];
        }
    }
}

// State words 1 and 397 of a freshly seeded engine, from its textual state
// (words 0 to 623 in order).
struct EngineWords {
    std::uint32_t word1, word397;
};
EngineWords EngineStateWords(std::uint32_t seed) {
    std::stringstream state;
    state << std::mt19937(seed);
    EngineWords w{};
    std::uint32_t word = 0;
    for (int i = 0; i <= 397; ++i) {
        state >> word;
        if (i == 1) w.word1 = word;
    }
    w.word397 = word;
    return w;
}

// Every run of the recurrence this machine can execute, whichever the
// dispatch picks.
TEST(SeedChains, EveryRunReachesTheEnginesStateWords) {
    using Steps = void (*)(const std::uint32_t*, std::uint32_t*);
    struct Run {
        const char* name;
        Steps steps;
    };
    std::vector<Run> runs = {{"baseline", SeedChainStepsBaseline}};
    if (CpuHasFeature(kFeatureSSE41)) {
        runs.push_back({"SSE4.1", SeedChainStepsSse41});
    } else {
        std::cout << "[   NOTE   ] no SSE4.1 here: its run is not checked\n";
    }
    if (SeedChainsHaveAvx2()) {
        runs.push_back({"AVX2", SeedChainStepsAvx2});
    } else {
        std::cout << "[   NOTE   ] no AVX2 here: its run is not checked\n";
    }
    if (SeedChainsHaveAvx512()) {
        runs.push_back({"AVX-512F", SeedChainStepsAvx512});
    } else {
        std::cout << "[   NOTE   ] no AVX-512F here: its run is not checked\n";
    }
    std::vector<std::uint32_t> seeds = RandomSeeds(20 * kSeedChainLanes);
    std::copy(std::begin(kEdgeSeeds), std::end(kEdgeSeeds), seeds.begin() + 3);
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        for (std::size_t at = 0; at < seeds.size(); at += kSeedChainLanes) {
            std::uint32_t word1[kSeedChainLanes], word397[kSeedChainLanes];
            SeedChainWord1(seeds.data() + at, word1);
            run.steps(word1, word397);
            for (std::uint32_t k = 0; k < kSeedChainLanes; ++k) {
                const EngineWords expected = EngineStateWords(seeds[at + k]);
                ASSERT_EQ(word1[k], expected.word1) << "seed " << seeds[at + k];
                ASSERT_EQ(word397[k], expected.word397) << "seed " << seeds[at + k];
            }
        }
    }
}

// The run each processor gets, from its CPUID words and XCR0: a wider run
// only with every bit it needs, the extension's own, AVX's and the operating
// system's state for its registers.
TEST(SeedChains, EachRunOnlyWhereCpuidAndXcr0AllowIt) {
    constexpr std::uint32_t kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
    constexpr std::uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16;
    constexpr std::uint32_t kEcx = kSse41 | kOsxsave | kAvx;
    constexpr std::uint32_t kFullState = 0xE7;  // x87, XMM, YMM, opmask, ZMM, ZMM16-31
    const struct {
        const char* name;
        SeedChainCpu cpu;
        SeedChainRun run;
    } kCases[] = {
        {"nothing", {0, 0, 0}, SeedChainRun::kBaseline},
        {"SSE4.1 alone", {kSse41, 0, 0}, SeedChainRun::kSse41},
        {"AVX-512 without SSE4.1", {kOsxsave | kAvx, kAvx2 | kAvx512f, kFullState},
         SeedChainRun::kBaseline},
        {"AVX2", {kEcx, kAvx2, 0x7}, SeedChainRun::kAvx2},
        {"AVX2 without YMM state", {kEcx, kAvx2, 0x3}, SeedChainRun::kSse41},
        {"AVX2 without XMM state", {kEcx, kAvx2, 0x5}, SeedChainRun::kSse41},
        {"AVX2 without AVX", {kSse41 | kOsxsave, kAvx2 | kAvx512f, kFullState},
         SeedChainRun::kSse41},
        {"AVX2 without OSXSAVE", {kSse41 | kAvx, kAvx2 | kAvx512f, kFullState},
         SeedChainRun::kSse41},
        {"AVX-512F", {kEcx, kAvx2 | kAvx512f, kFullState}, SeedChainRun::kAvx512},
        {"AVX-512F without opmask state", {kEcx, kAvx2 | kAvx512f, kFullState & ~0x20u},
         SeedChainRun::kAvx2},
        {"AVX-512F without ZMM upper halves", {kEcx, kAvx2 | kAvx512f, kFullState & ~0x40u},
         SeedChainRun::kAvx2},
        {"AVX-512F without ZMM16-31", {kEcx, kAvx2 | kAvx512f, kFullState & ~0x80u},
         SeedChainRun::kAvx2},
        {"AVX-512F without YMM state", {kEcx, kAvx2 | kAvx512f, kFullState & ~0x4u},
         SeedChainRun::kSse41},
        {"AVX-512F without AVX2", {kEcx, kAvx512f, kFullState}, SeedChainRun::kSse41},
        {"ZMM state without AVX-512F", {kEcx, kAvx2, kFullState}, SeedChainRun::kAvx2},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(static_cast<int>(SeedChainRunFor(c.cpu)), static_cast<int>(c.run)) << c.name;
    }
    // And this processor's own words give the runs its probes allow.
    const SeedChainRun here = SeedChainRunFor(SeedChainThisCpu());
    const bool sse41 = CpuHasFeature(kFeatureSSE41);
    EXPECT_EQ(here == SeedChainRun::kAvx512, sse41 && SeedChainsHaveAvx512());
    EXPECT_EQ(here == SeedChainRun::kAvx2, sse41 && !SeedChainsHaveAvx512() && SeedChainsHaveAvx2());
}

// The bodies take their values from the batches in word order: with the
// seeds scripted, word i holds the engine's value of seed i, across batch
// boundaries and a last batch cut short.
std::vector<std::uint32_t> g_seedScript;
std::size_t g_nextSeed = 0;
void ScriptedSeeds(std::uint32_t* seeds, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) seeds[k] = g_seedScript.at(g_nextSeed++);
}
const MemRandomSource kScriptedSeeds = {ScriptedSeeds, MemRandomValuesFromSeeds};

TEST(MemRandomValuesFromSeeds, BodiesWriteEachSeedsValueInItsWord) {
    constexpr std::uint32_t kCount = 3 * kMemRandomBatch + 5;
    const struct {
        const char* name;
        MemTestBody body;
        std::uint32_t passes;  // the last pass's values stay
    } kBodies[] = {{"Random", MemTestRandom, 1},
                   {"8BitRandom", MemTest8BitRandom, 2},
                   {"16BitRandom", MemTest16BitRandom, 2}};
    const test_support::RandomSourceScope scope(kScriptedSeeds);
    for (const auto& b : kBodies) {
        SCOPED_TRACE(b.name);
        g_seedScript = RandomSeeds(b.passes * kCount);
        for (std::size_t e = 0; e < std::size(kEdgeSeeds); ++e) {
            g_seedScript[(b.passes - 1) * kCount + kMemRandomBatch - 3 + e] = kEdgeSeeds[e];
        }
        g_nextSeed = 0;
        std::vector<std::uint32_t> words(2 * kCount, 0);
        int flag = 1;
        EXPECT_EQ(b.body(words.data(), words.data() + kCount, kCount, flag), kMemSuccess);
        EXPECT_EQ(g_nextSeed, g_seedScript.size());
        for (std::uint32_t i = 0; i < kCount; ++i) {
            const std::uint32_t seed = g_seedScript[(b.passes - 1) * kCount + i];
            ASSERT_EQ(words[i], EngineFirstOutputLow16(seed)) << "word " << i;
            ASSERT_EQ(words[kCount + i], words[i]) << "word " << i;
        }
    }
}

// From the device itself (no source is installed here): a device read costs
// up to some 70 microseconds, so a few thousand draws.
TEST(MemRandomValue, StaysInSixteenBitsAndReachesBothEnds) {
    // With 2,000 uniform draws the chance of missing either 4096-value end
    // is (15/16)^2000, below 10^-56.
    std::uint32_t lowest = 0xFFFFFFFFu;
    std::uint32_t highest = 0;
    for (int n = 0; n < 2000; ++n) {
        const std::uint32_t v = MemRandomValue();
        ASSERT_LE(v, 0xFFFFu);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_LT(lowest, 0x1000u);
    EXPECT_GT(highest, 0xF000u);
}

struct Halves {
    explicit Halves(std::uint32_t n) : count(n), words(2 * n, 0x12345678u) {}
    std::uint32_t* first() { return words.data(); }
    std::uint32_t* second() { return words.data() + count; }
    std::uint32_t count;
    std::vector<std::uint32_t> words;
};

// Words that end right before a page that cannot be read: a read one word too
// far, or any read of Guarded(), faults in every build.
class GuardedWords {
public:
    GuardedWords() : page_(test_support::PageSize()), pages_(2), base_(pages_.data()) {
        test_support::SetPageAccess(base_ + page_, page_, test_support::PageAccess::kNone);
    }
    // The last n words before the guard page.
    std::uint32_t* Last(std::size_t n) {
        return reinterpret_cast<std::uint32_t*>(base_ + page_) - n;
    }
    std::uint32_t* Guarded() { return reinterpret_cast<std::uint32_t*>(base_ + page_); }

private:
    std::size_t page_;
    test_support::Pages pages_;
    char* base_;
};

TEST(MemCompareHalves, FindsTheFirstUnequalPair) {
    const struct {
        const char* name;
        std::uint32_t count;
        int unequal;  // index of the one unequal pair, -1 for none
        std::uint32_t flip;
        unsigned long expected;
    } kCases[] = {
        {"equal halves", 300, -1, 0, kMemSuccess},
        {"last pair differs", 300, 299, 1u, kMemCheckFailed},
        {"first pair differs", 300, 0, 1u, kMemCheckFailed},
        {"middle pair differs", 300, 150, 0xFFFFFFFFu, kMemCheckFailed},
        {"one word, equal", 1, -1, 0, kMemSuccess},
        {"one word, unequal", 1, 0, 1u, kMemCheckFailed},
        {"differs only in the top bit", 8, 3, 0x80000000u, kMemCheckFailed},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Halves h(c.count);
        if (c.unequal >= 0) h.second()[c.unequal] ^= c.flip;
        for (int flag : {1, -1}) {  // any non-zero flag lets the comparison go on
            EXPECT_EQ(MemCompareHalves(h.first(), h.second(), c.count, flag), c.expected);
        }
    }
}

TEST(MemCompareHalves, ReadsNothingPastTheFirstUnequalPair) {
    // Both halves end one word after the unequal pair at index 0, so reading
    // pair 1 would fault; the count claims 100 pairs.
    GuardedWords firstWords;
    GuardedWords secondWords;
    std::uint32_t* first = firstWords.Last(1);
    std::uint32_t* second = secondWords.Last(1);
    first[0] = 7;
    second[0] = 8;
    int flag = 1;
    EXPECT_EQ(MemCompareHalves(first, second, 100, flag), kMemCheckFailed);

    // The same halves, equal now, are read to their end: the last pair of a
    // comparison that ends on it.
    second[0] = 7;
    EXPECT_EQ(MemCompareHalves(first, second, 1, flag), kMemSuccess);
}

TEST(MemCompareHalves, ClearedFlagStopsBeforeAnyRead) {
    // The halves point into unreadable pages: any read of a word would fault.
    GuardedWords firstWords;
    GuardedWords secondWords;
    const struct {
        int flag;
        std::uint32_t count;
        unsigned long expected;
    } kCases[] = {
        {0, 16, kMemCancelled},
        {0, 1, kMemCancelled},
        {0, 0, kMemSuccess},
        {1, 0, kMemSuccess},
    };
    for (const auto& c : kCases) {
        int flag = c.flag;
        EXPECT_EQ(MemCompareHalves(firstWords.Guarded(), secondWords.Guarded(), c.count, flag),
                  c.expected)
            << "flag " << c.flag << " count " << c.count;
        EXPECT_EQ(flag, c.flag);
    }
}

TEST(MemCompareHalves, NullHalfWhateverTheFlag) {
    Halves h(4);
    for (int flag : {0, 1}) {
        EXPECT_EQ(MemCompareHalves(nullptr, h.second(), 4, flag), kMemMallocFailed);
        EXPECT_EQ(MemCompareHalves(h.first(), nullptr, 4, flag), kMemMallocFailed);
        EXPECT_EQ(MemCompareHalves(nullptr, nullptr, 0, flag), kMemMallocFailed);
    }
}

}  // namespace
}  // namespace hwselftest
