// SPDX-License-Identifier: Apache-2.0
// The x87's own arithmetic in integer code: the reference of the x87
// kernels. Values are the 80-bit extended format as the FPU stores it (a
// 64-bit significand whose integer bit is explicit, a sign and a 15-bit
// exponent biased by 16383). Every operation rounds once to the precision
// that the control word's PC field selects, 64 or 53 bits (24 too), but
// always within the extended format's exponent range: at 53 bits this is not
// binary64, whose range is far smaller, so nothing is rounded twice. Tiny
// results keep gradual underflow at that precision: below 2^-16382 a 53-bit
// result is a multiple of 2^-16434.
//
// Special operands follow the x87's rules, as the manuals give them and this
// processor shows them:
// - the encodings the FPU no longer supports (an exponent other than 0 with
//   the integer bit clear: unnormals, pseudo-infinities, pseudo-NaNs) make
//   any operation invalid, a NaN beside them included;
// - a pseudo-denormal (exponent 0, integer bit set) is read as the denormal
//   of the same significand;
// - of two NaNs the quiet one wins over a signalling one; of two of the same
//   kind the one with the larger significand, the positive one where the
//   significands are equal; a single NaN comes back; each comes back quiet;
// - an invalid operation on other operands gives the real indefinite (sign
//   set, exponent all ones, significand 0xC000000000000000);
// - integer stores of NaNs, infinities and values out of range give the
//   integer indefinite, the format's most negative value.
#ifndef HWSELFTEST_STRESS_SOFT_FLOAT_X87_H
#define HWSELFTEST_STRESS_SOFT_FLOAT_X87_H

#include <cstdint>

#include "stress/soft_float.h"

namespace hwselftest::stress {

struct X87Value {
    std::uint64_t significand;
    std::uint16_t sign_exponent;  // the sign in bit 15
};

inline bool operator==(X87Value a, X87Value b) {
    return a.significand == b.significand && a.sign_exponent == b.sign_exponent;
}

// The significand bits the PC field selects.
constexpr int kX87Extended = 64;
constexpr int kX87Double = 53;
constexpr int kX87Single = 24;

inline constexpr X87Value kX87Indefinite{0xC000000000000000ull, 0xFFFF};

X87Value X87Add(X87Value a, X87Value b, int precision, Rounding r);
X87Value X87Sub(X87Value a, X87Value b, int precision, Rounding r);  // a - b
X87Value X87Mul(X87Value a, X87Value b, int precision, Rounding r);
X87Value X87Div(X87Value a, X87Value b, int precision, Rounding r);  // a / b
X87Value X87Sqrt(X87Value a, int precision, Rounding r);
// FPREM run until its partial-result flag clears: a - q * b for q the
// quotient truncated to an integer, exact; its sign is a's.
X87Value X87Remainder(X87Value a, X87Value b);
// FILD (exact) and FISTP in the rounding mode given.
X87Value X87FromInt64(std::int64_t v);
std::int64_t X87ToInt64(X87Value a, Rounding r);
std::int32_t X87ToInt32(X87Value a, Rounding r);

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_SOFT_FLOAT_X87_H
