// SPDX-License-Identifier: Apache-2.0
// A random source for the tests that are not about the random device: the
// seeds come from a counter run through a mixing function instead of a
// device made for each value (which costs from one to some seventy
// microseconds a value, depending on the processor), and become values as
// the library's own do. A whole random test then takes milliseconds on any
// machine, and the values still look random to the bodies that check them.
#ifndef HWSELFTEST_TESTS_COMMON_FAST_RANDOM_SOURCE_H
#define HWSELFTEST_TESTS_COMMON_FAST_RANDOM_SOURCE_H

#include <atomic>
#include <cstdint>

#include "memory/pattern.h"
#include "memory/random_source.h"

namespace hwselftest::test_support {

// Seed number n: n through a 32-bit finaliser, so that consecutive seeds
// share no bits in any obvious way. Safe to call from several threads.
inline void FastSeeds(std::uint32_t* seeds, std::uint32_t n) {
    static std::atomic<std::uint32_t> next{1};
    std::uint32_t x = next.fetch_add(n, std::memory_order_relaxed);
    for (std::uint32_t k = 0; k < n; ++k, ++x) {
        std::uint32_t h = x * 0x9E3779B9u;
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
        seeds[k] = h;
    }
}

inline const MemRandomSource kFastRandomSource = {FastSeeds, MemRandomValuesFromSeeds};

}  // namespace hwselftest::test_support

#endif  // HWSELFTEST_TESTS_COMMON_FAST_RANDOM_SOURCE_H
