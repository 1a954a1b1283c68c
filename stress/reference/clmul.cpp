// Bitwise carry-less multiply (clmul.h). Baseline code: the 128-bit
// shifted multiplicand is kept as two 64-bit halves, since i386 has no
// 128-bit integer.
#include "stress/reference/clmul.h"

namespace hwselftest::stress::reference {

Product128 CarrylessMultiply(std::uint64_t a, std::uint64_t b) {
    Product128 product{0, 0};
    for (int i = 0; i < 64; ++i) {
        if (b >> i & 1u) {
            product.low ^= a << i;
            if (i != 0) product.high ^= a >> (64 - i);
        }
    }
    return product;
}

Vec128 Pclmulqdq(const Vec128& a, const Vec128& b, std::uint8_t imm8) {
    const Product128 p = CarrylessMultiply(Lane64(a, imm8 & 1u), Lane64(b, imm8 >> 4 & 1u));
    Vec128 r{};
    SetLane64(r, 0, p.low);
    SetLane64(r, 1, p.high);
    return r;
}

}  // namespace hwselftest::stress::reference
