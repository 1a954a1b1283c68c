// SPDX-License-Identifier: Apache-2.0
// Bitwise carry-less multiply (clmul.h), in 32-bit pieces: baseline code
// for i386, which has no 128-bit integer and few registers.
#include "stress/reference/clmul.h"

namespace hwselftest::stress::reference {

namespace {

// The 63-bit product of two 32-bit polynomials. a << i is carried along as
// two 32-bit halves and b moved down, one bit a step, so the loop needs no
// variable shift and no 64-bit register pairs (i386 has seven registers);
// bit i of b selects a << i through a mask rather than a branch, since the
// multipliers are random and a mispredicted branch per bit would make the
// reference the slow part of a kernel's batch.
std::uint64_t Multiply32(std::uint32_t a, std::uint32_t b) {
    std::uint32_t low = 0, high = 0;
    std::uint32_t shiftedLow = a, shiftedHigh = 0;
    for (int i = 0; i < 32; ++i, b >>= 1) {
        const std::uint32_t select = 0u - (b & 1u);
        low ^= shiftedLow & select;
        high ^= shiftedHigh & select;
        shiftedHigh = shiftedHigh << 1 | shiftedLow >> 31;
        shiftedLow <<= 1;
    }
    return std::uint64_t{high} << 32 | low;
}

}  // namespace

// The four products of the 32-bit halves, added (XOR) at their places.
Product128 CarrylessMultiply(std::uint64_t a, std::uint64_t b) {
    const auto a0 = static_cast<std::uint32_t>(a), a1 = static_cast<std::uint32_t>(a >> 32);
    const auto b0 = static_cast<std::uint32_t>(b), b1 = static_cast<std::uint32_t>(b >> 32);
    const std::uint64_t p00 = Multiply32(a0, b0);
    const std::uint64_t middle = Multiply32(a0, b1) ^ Multiply32(a1, b0);
    const std::uint64_t p11 = Multiply32(a1, b1);
    return {p00 ^ middle << 32, p11 ^ middle >> 32};
}

Vec128 Pclmulqdq(const Vec128& a, const Vec128& b, std::uint8_t imm8) {
    const Product128 p = CarrylessMultiply(Lane64(a, imm8 & 1u), Lane64(b, imm8 >> 4 & 1u));
    Vec128 r{};
    SetLane64(r, 0, p.low);
    SetLane64(r, 1, p.high);
    return r;
}

}  // namespace hwselftest::stress::reference
