// SPDX-License-Identifier: Apache-2.0
// 128-bit unsigned arithmetic from 64-bit halves, for the soft-float
// reference. Written out by hand rather than with __int128, which the 32-bit
// build lacks: the same code gives the reference on both, and on i386 its
// multiply is built from 32x32-bit products, not from the 64-bit multiply a
// kernel tests.
#ifndef HWSELFTEST_STRESS_WIDE_H
#define HWSELFTEST_STRESS_WIDE_H

#include <cstdint>

namespace hwselftest::stress {

struct U128 {
    std::uint64_t hi = 0, lo = 0;
};

inline bool IsZero(U128 a) { return (a.hi | a.lo) == 0; }
inline bool Less(U128 a, U128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

inline U128 Add(U128 a, U128 b) {
    U128 r{a.hi + b.hi, a.lo + b.lo};
    if (r.lo < a.lo) ++r.hi;
    return r;
}

inline U128 Sub(U128 a, U128 b) {  // a >= b
    U128 r{a.hi - b.hi, a.lo - b.lo};
    if (a.lo < b.lo) --r.hi;
    return r;
}

inline U128 ShiftLeft(U128 a, unsigned n) {  // n < 128
    if (n == 0) return a;
    if (n >= 64) return U128{a.lo << (n - 64), 0};
    return U128{(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
}

inline U128 ShiftRight(U128 a, unsigned n) {  // n < 128
    if (n == 0) return a;
    if (n >= 64) return U128{0, a.hi >> (n - 64)};
    return U128{a.hi >> n, (a.lo >> n) | (a.hi << (64 - n))};
}

// Shifts right by n (any count); *lost becomes true when a set bit falls out.
inline U128 ShiftRightSticky(U128 a, unsigned n, bool* lost) {
    if (n == 0) return a;
    if (n >= 128) {
        *lost = *lost || !IsZero(a);
        return U128{};
    }
    const U128 kept = ShiftRight(a, n);
    if (!IsZero(Sub(a, ShiftLeft(kept, n)))) *lost = true;
    return kept;
}

// Index of the highest set bit, -1 for zero. A plain loop: the 32-bit
// baseline has no LZCNT, and this keeps BSR out of the reference too.
inline int HighestBit64(std::uint64_t v) {
    int n = -1;
    while (v != 0) {
        v >>= 1;
        ++n;
    }
    return n;
}

inline int HighestBit(U128 a) { return a.hi != 0 ? 64 + HighestBit64(a.hi) : HighestBit64(a.lo); }

// The full product of two 64-bit values from four 32x32-bit products.
inline U128 Multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return U128{p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
}

// Quotient and remainder of (hi:lo) / d by shift and subtract, for hi < d.
inline std::uint64_t Divide(std::uint64_t hi, std::uint64_t lo, std::uint64_t d,
                            std::uint64_t* remainder) {
    std::uint64_t q = 0;
    for (int i = 0; i < 64; ++i) {
        const bool top = (hi >> 63) != 0;
        hi = (hi << 1) | (lo >> 63);
        lo <<= 1;
        q <<= 1;
        if (top || hi >= d) {
            hi -= d;
            q |= 1;
        }
    }
    *remainder = hi;
    return q;
}

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_WIDE_H
