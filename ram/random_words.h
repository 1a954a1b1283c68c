// SPDX-License-Identifier: Apache-2.0
// The RAM test's random values: a word computed directly from its index,
// and the seed of each algorithm's own stream of such words.
#ifndef HWSELFTEST_RAM_RANDOM_WORDS_H
#define HWSELFTEST_RAM_RANDOM_WORDS_H

#include <cstdint>

namespace hwselftest::ram {

// The value of word `index` of a seeded random sequence: a counter mixed by
// two multiplications, so that any word's value is computed directly from
// its index and a verify needs no stored copy.
inline std::uint64_t RandomWord(std::uint64_t seed, std::uint64_t index) {
    std::uint64_t x = seed + (index + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 29);
}

// The algorithms that draw random words, each from a stream of its own.
enum class Stream : std::uint64_t {
    kRandomData = 1,   // word i of the region: RandomWord(seed, i)
    kMarchRandom = 2,  // the pattern: RandomWord(seed, 0)
    kModulo20 = 3,     // the pattern: RandomWord(seed, 0)
    kBlockMove = 4,    // word i of the region: RandomWord(seed, i)
    kNarrowWrites = 5, // the pattern: RandomWord(seed, 0)
};

// The seed of a stream: the options' seed xored with the stream's number
// times an odd constant, through splitmix64's finaliser. One derivation for
// every stream, so that no algorithm's values are another's (a pattern that
// was word 20 of the random data would repeat it).
inline std::uint64_t StreamSeed(std::uint64_t seed, Stream stream) {
    std::uint64_t z = seed ^ (static_cast<std::uint64_t>(stream) * 0xD1B54A32D192ED03ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace hwselftest::ram

#endif  // HWSELFTEST_RAM_RANDOM_WORDS_H
