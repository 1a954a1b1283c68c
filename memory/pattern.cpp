// The pattern source and the region comparison.
//
// MemRandomValue keeps no engine between calls: each draw seeds a new MT19937
// from the random device and keeps the low 16 bits of its first output. The
// first output is tempered word 0 of the regenerated state, and regenerating
// word 0 reads only words 0, 1 and 397 of the freshly seeded state (none of
// them rewritten yet), so the seeding recurrence is run up to word 397 and the
// rest of the 624-word state is never built. The value is the one a full
// std::mt19937 would give for the same seed.
#include "pattern.h"

#include <random>

#include "result_codes.h"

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

}  // namespace

std::uint32_t MemRandomValueFromSeed(std::uint32_t seed) {
    const std::uint32_t word0 = seed;
    std::uint32_t word1 = 0;
    std::uint32_t word = seed;
    for (std::uint32_t i = 1; i <= kMiddleWord; ++i) {
        word = kInitMultiplier * (word ^ (word >> 30)) + i;
        if (i == 1) word1 = word;
    }
    // `word` is now state word 397.
    const std::uint32_t joined = (word0 & kUpperMask) | (word1 & kLowerMask);
    std::uint32_t y = word ^ (joined >> 1) ^ ((joined & 1u) != 0 ? kTwistMatrix : 0u);

    y ^= y >> 11;
    y ^= (y << 7) & kTemperB;
    y ^= (y << 15) & kTemperC;
    y ^= y >> 18;
    return y & kPatternMask;
}

std::uint32_t MemRandomValue() {
    std::random_device device;
    return MemRandomValueFromSeed(static_cast<std::uint32_t>(device()));
}

unsigned long ComparePairs(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                           int& runFlag, unsigned long failure) {
    const volatile std::uint32_t* const a = first;
    const volatile std::uint32_t* const b = second;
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
