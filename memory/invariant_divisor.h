// SPDX-License-Identifier: Apache-2.0
// Unsigned 32-bit division by a divisor that stays the same for many
// dividends, as one multiply and a few shifts instead of a DIV each: the
// divide pass takes every word of the buffer through one divisor, and DIV's
// latency made that pass several times slower than the others.
//
// Granlund and Montgomery's method for unsigned division by an invariant
// integer: with l = ceil(log2 d) and m = floor(2^32 (2^l - d) / d) + 1 (which
// fits 32 bits), t = (m n) >> 32 and n / d = (t + ((n - t) >> 1)) >> (l - 1).
// For d = 1 (l = 0) the two shifts are by 0 and m = 1, which gives n. Exact
// for every 32-bit n and every d from 1 up.
#ifndef HWSELFTEST_MEMORY_INVARIANT_DIVISOR_H
#define HWSELFTEST_MEMORY_INVARIANT_DIVISOR_H

#include <cstdint>

namespace hwselftest {

class InvariantDivisor {
public:
    // divisor must not be 0.
    constexpr explicit InvariantDivisor(std::uint32_t divisor) {
        unsigned l = 0;  // ceil(log2 divisor)
        while ((std::uint64_t{1} << l) < divisor) ++l;
        const std::uint64_t excess = (std::uint64_t{1} << l) - divisor;  // below divisor
        multiplier_ = static_cast<std::uint32_t>((excess << 32) / divisor + 1);
        firstShift_ = l < 1 ? l : 1;
        secondShift_ = l < 1 ? 0 : l - 1;
    }

    constexpr std::uint32_t Quotient(std::uint32_t dividend) const {
        const auto t = static_cast<std::uint32_t>((std::uint64_t{multiplier_} * dividend) >> 32);
        return (t + ((dividend - t) >> firstShift_)) >> secondShift_;
    }

private:
    std::uint32_t multiplier_ = 0;
    unsigned firstShift_ = 0;
    unsigned secondShift_ = 0;
};

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_INVARIANT_DIVISOR_H
