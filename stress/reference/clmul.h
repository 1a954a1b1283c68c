// SPDX-License-Identifier: Apache-2.0
// Carry-less multiplication: the product of two polynomials over GF(2), as
// PCLMULQDQ and VPCLMULQDQ compute it, as the known result of their kernels.
#ifndef HWSELFTEST_STRESS_REFERENCE_CLMUL_H
#define HWSELFTEST_STRESS_REFERENCE_CLMUL_H

#include <cstdint>

#include "stress/reference/vector128.h"

namespace hwselftest::stress::reference {

struct Product128 {
    std::uint64_t low, high;  // bits 63:0 and 127:64; bit 127 is always 0
};

// The 127-bit product of a and b, bit i of a times b shifted left by i, the
// partial products added without carries (XOR), one bit at a time.
Product128 CarrylessMultiply(std::uint64_t a, std::uint64_t b);

// PCLMULQDQ a, b, imm8: imm8 bit 0 selects the quadword of a (the first
// operand, the destination in the two-operand form), bit 4 that of b; 0
// selects bits 63:0, 1 bits 127:64. The other bits of imm8 are ignored.
// VPCLMULQDQ repeats this per 128-bit lane with the same imm8.
Vec128 Pclmulqdq(const Vec128& a, const Vec128& b, std::uint8_t imm8);

}  // namespace hwselftest::stress::reference

#endif  // HWSELFTEST_STRESS_REFERENCE_CLMUL_H
