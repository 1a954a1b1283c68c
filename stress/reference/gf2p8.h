// SPDX-License-Identifier: Apache-2.0
// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (0x11B), the field of
// AES and of the GFNI instructions, and the models of those instructions.
//
// A byte is a polynomial over GF(2), bit i the coefficient of x^i. The
// affine transform takes an 8x8 bit matrix packed in a 64-bit lane: byte
// 7 - i of the lane is row i, the row that gives bit i of the result, as the
// inner product (parity of the AND) of that row with the source byte; then
// bit i of the immediate is added.
#ifndef HWSELFTEST_STRESS_REFERENCE_GF2P8_H
#define HWSELFTEST_STRESS_REFERENCE_GF2P8_H

#include <cstdint>

#include "stress/reference/vector128.h"

namespace hwselftest::stress::reference {

// The product of a and b, reduced modulo 0x11B: shift and add, one bit of b
// at a time. constexpr, so that tables built from it (the AES S-box) are
// constants of the binary rather than work done at load.
constexpr std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    unsigned shifted = a;
    for (int bit = 0; bit < 8; ++bit) {
        if (b >> bit & 1u) product ^= shifted;
        // shifted = shifted * x, reduced: x^8 = x^4 + x^3 + x + 1.
        shifted <<= 1;
        if (shifted & 0x100u) shifted ^= 0x11Bu;
    }
    return static_cast<std::uint8_t>(product);
}

// The multiplicative inverse, with 0 mapped to 0 (as AES and
// GF2P8AFFINEINVQB take it): a^254 (the multiplicative group has order 255,
// and 0^254 = 0), by square and multiply over 254 = 0b11111110.
constexpr std::uint8_t GfInverse(std::uint8_t a) {
    std::uint8_t result = 1;
    for (int bit = 7; bit >= 0; --bit) {
        result = GfMultiply(result, result);
        if (254 >> bit & 1) result = GfMultiply(result, a);
    }
    return result;
}

// One byte of the affine transform: matrix (a 64-bit lane as above) times x,
// plus the constant c.
std::uint8_t GfAffineByte(std::uint64_t matrix, std::uint8_t x, std::uint8_t c);

// GF2P8MULB: the product of each byte of a with the same byte of b.
Vec128 Gf2p8Mulb(const Vec128& a, const Vec128& b);

// GF2P8AFFINEQB x, matrices, imm8: each byte of x transformed by the matrix
// in the same 64-bit lane of matrices, plus imm8. In the two-operand form x
// is the destination register and the matrices the source; in the VEX and
// EVEX forms x is the first source and the matrices the second. Wider
// registers repeat this per 128 bits.
Vec128 Gf2p8AffineQb(const Vec128& x, const Vec128& matrices, std::uint8_t imm8);

// GF2P8AFFINEINVQB: the same transform applied to the inverse of each byte
// of x (0 to 0).
Vec128 Gf2p8AffineInvQb(const Vec128& x, const Vec128& matrices, std::uint8_t imm8);

}  // namespace hwselftest::stress::reference

#endif  // HWSELFTEST_STRESS_REFERENCE_GF2P8_H
