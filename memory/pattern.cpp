// SPDX-License-Identifier: Apache-2.0
// The pattern source and the region comparison.
//
// MemRandomValue keeps no engine between calls: each draw seeds a new MT19937
// from the random device and keeps the low 16 bits of its first output. The
// first output is tempered word 0 of the regenerated state, and regenerating
// word 0 reads only words 0, 1 and 397 of the freshly seeded state (none of
// them rewritten yet), so the seeding recurrence is run up to word 397 and the
// rest of the 624-word state is never built. The value is the one a full
// std::mt19937 would give for the same seed.
//
// Those 397 steps are one chain of dependent multiplies. The bodies that take
// a value per word draw a batch of values at a time, their seeds first, and
// run the batch's chains side by side (seed_chains.h), which costs little
// more than one chain alone. MemRandomValueFromSeed is the plain one-chain
// form of the same value.
#include "pattern.h"

#include "random_source.h"
#include "result_codes.h"
#include "seed_chains.h"

namespace hwselftest {

namespace {

// MT19937's parameters.
constexpr std::uint32_t kInitMultiplier = 1812433253u;
constexpr std::uint32_t kMiddleWord = 397;
constexpr std::uint32_t kUpperMask = 0x80000000u;
constexpr std::uint32_t kLowerMask = 0x7FFFFFFFu;
constexpr std::uint32_t kTwistMatrix = 0x9908B0DFu;
constexpr std::uint32_t kTemperB = 0x9D2C5680u;
constexpr std::uint32_t kTemperC = 0xEFC60000u;

constexpr std::uint32_t kPatternMask = 0xFFFFu;

static_assert(kMemRandomBatch == kSeedChainLanes, "a batch is one run of the chains");

constexpr std::uint32_t SeedStep(std::uint32_t word, std::uint32_t i) {
    return kInitMultiplier * (word ^ (word >> 30)) + i;
}

// The first output from state words 0, 1 and 397, cut to the pattern's bits.
constexpr std::uint32_t FirstOutput(std::uint32_t word0, std::uint32_t word1,
                                    std::uint32_t word397) {
    const std::uint32_t joined = (word0 & kUpperMask) | (word1 & kLowerMask);
    std::uint32_t y = word397 ^ (joined >> 1) ^ ((joined & 1u) != 0 ? kTwistMatrix : 0u);

    y ^= y >> 11;
    y ^= (y << 7) & kTemperB;
    y ^= (y << 15) & kTemperC;
    y ^= y >> 18;
    return y & kPatternMask;
}

}  // namespace

std::uint32_t MemRandomValueFromSeed(std::uint32_t seed) {
    const std::uint32_t word1 = SeedStep(seed, 1);
    std::uint32_t word = word1;
    for (std::uint32_t i = 2; i <= kMiddleWord; ++i) word = SeedStep(word, i);
    return FirstOutput(seed, word1, word);
}

void MemRandomValuesFromSeeds(const std::uint32_t* seeds, std::uint32_t* values,
                              std::uint32_t n) {
    // Always every lane; lanes past n run on a zero seed and are dropped.
    std::uint32_t lanes[kSeedChainLanes] = {};
    for (std::uint32_t k = 0; k < n; ++k) lanes[k] = seeds[k];
    std::uint32_t word1[kSeedChainLanes];
    std::uint32_t word397[kSeedChainLanes];
    SeedChains(lanes, word1, word397, n);
    for (std::uint32_t k = 0; k < n; ++k) values[k] = FirstOutput(seeds[k], word1[k], word397[k]);
}

std::uint32_t MemRandomValue() {
    std::uint32_t value;
    DrawMemRandomValues(&value, 1);
    return value;
}

void MemRandomStream::Refill() {
    drawn_ = undrawn_ < kMemRandomBatch ? undrawn_ : kMemRandomBatch;
    undrawn_ -= drawn_;
    next_ = 0;
    DrawMemRandomValues(values_, drawn_);
}

unsigned long ComparePairs(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                           int& runFlag, unsigned long failure) {
    const volatile std::uint32_t* const a = first;
    const volatile std::uint32_t* const b = second;
    // Unrolled, each pair still read after its own read of the flag: with a
    // loop branch per pair the comparison ran at about a pair a cycle.
#pragma GCC unroll 8
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        const std::uint32_t fromSecond = b[i];
        const std::uint32_t fromFirst = a[i];
        if (fromSecond != fromFirst) return failure;
    }
    return kMemSuccess;
}

unsigned long MemCompareHalves(std::uint32_t* first, std::uint32_t* second,
                               std::uint32_t count, int& runFlag) {
    if (first == nullptr || second == nullptr) return kMemMallocFailed;
    return ComparePairs(first, second, count, runFlag, kMemCheckFailed);
}

}  // namespace hwselftest
