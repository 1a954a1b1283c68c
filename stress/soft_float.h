// SPDX-License-Identifier: Apache-2.0
// IEEE 754 binary32 and binary64 arithmetic in integer code: the reference
// of the floating-point kernels. Every operation is rounded once, exactly as
// the standard defines it, in the rounding mode asked for, with subnormal
// operands and results (no flush to zero). Values travel as bit patterns in
// a uint64_t (a binary32 value in the low 32 bits).
//
// NaN results follow the x86 SSE/AVX rules rather than the standard's
// freedom: a NaN operand comes back quiet (its quiet bit set, payload kept),
// the first source's NaN before the second's (for fused multiply-add: a, then
// b, then c); an invalid operation on non-NaN operands gives the default NaN
// (sign set, quiet bit only). Conversions to int32 give 0x80000000 for NaN
// and for values out of range.
#ifndef HWSELFTEST_STRESS_SOFT_FLOAT_H
#define HWSELFTEST_STRESS_SOFT_FLOAT_H

#include <cstdint>

namespace hwselftest::stress {

// The rounding modes, in the order of MXCSR's RC field and of AVX-512's
// embedded rounding.
enum class Rounding : std::uint8_t { kNearestEven = 0, kDown = 1, kUp = 2, kTowardZero = 3 };

struct Format {
    int precision;   // significand bits, the leading one included
    int exponent_bits;
    int emin;        // exponent of the smallest normal value
    int emax;
    int total_bits;
};

inline constexpr Format kBinary32{24, 8, -126, 127, 32};
inline constexpr Format kBinary64{53, 11, -1022, 1023, 64};

std::uint64_t SoftAdd(const Format& f, std::uint64_t a, std::uint64_t b, Rounding r);
std::uint64_t SoftSub(const Format& f, std::uint64_t a, std::uint64_t b, Rounding r);
std::uint64_t SoftMul(const Format& f, std::uint64_t a, std::uint64_t b, Rounding r);
std::uint64_t SoftDiv(const Format& f, std::uint64_t a, std::uint64_t b, Rounding r);
std::uint64_t SoftSqrt(const Format& f, std::uint64_t a, Rounding r);
// a * b + c, rounded once.
std::uint64_t SoftFma(const Format& f, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                      Rounding r);
// Between the two formats (narrowing rounds; widening is exact).
std::uint64_t SoftConvert(const Format& from, const Format& to, std::uint64_t a, Rounding r);
std::int32_t SoftToInt32(const Format& f, std::uint64_t a, Rounding r);
std::uint64_t SoftFromInt32(const Format& f, std::int32_t v, Rounding r);

// The sign bit cleared.
inline std::uint64_t SoftAbs(const Format& f, std::uint64_t a) {
    return a & ~(std::uint64_t{1} << (f.total_bits - 1));
}

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_SOFT_FLOAT_H
