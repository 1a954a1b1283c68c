#include "memory/pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/pages.h"
#include "memory/result_codes.h"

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

TEST(MemRandomValue, StaysInSixteenBitsAndReachesBothEnds) {
    // With 20,000 uniform draws the chance of missing either 4096-value end
    // is (15/16)^20000, far below anything observable.
    std::uint32_t lowest = 0xFFFFFFFFu;
    std::uint32_t highest = 0;
    for (int n = 0; n < 20000; ++n) {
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
