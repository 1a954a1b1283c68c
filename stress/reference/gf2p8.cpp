// GF(2^8) arithmetic and the GFNI instruction models (gf2p8.h). Baseline
// code; the library builds this directory without the vectoriser, so none of
// these byte loops becomes a vector instruction.
#include "stress/reference/gf2p8.h"

namespace hwselftest::stress::reference {

std::uint8_t GfAffineByte(std::uint64_t matrix, std::uint8_t x, std::uint8_t c) {
    unsigned result = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned row = static_cast<unsigned>(matrix >> (8 * (7 - i))) & 0xFFu;
        unsigned both = row & x;
        unsigned parity = 0;
        for (int bit = 0; bit < 8; ++bit) parity ^= both >> bit & 1u;
        result |= parity << i;
    }
    return static_cast<std::uint8_t>(result ^ c);
}

Vec128 Gf2p8Mulb(const Vec128& a, const Vec128& b) {
    Vec128 r{};
    for (int i = 0; i < 16; ++i) r[i] = GfMultiply(a[i], b[i]);
    return r;
}

Vec128 Gf2p8AffineQb(const Vec128& x, const Vec128& matrices, std::uint8_t imm8) {
    Vec128 r{};
    for (int i = 0; i < 16; ++i) r[i] = GfAffineByte(Lane64(matrices, i / 8), x[i], imm8);
    return r;
}

Vec128 Gf2p8AffineInvQb(const Vec128& x, const Vec128& matrices, std::uint8_t imm8) {
    Vec128 r{};
    for (int i = 0; i < 16; ++i) {
        r[i] = GfAffineByte(Lane64(matrices, i / 8), GfInverse(x[i]), imm8);
    }
    return r;
}

}  // namespace hwselftest::stress::reference
