// SPDX-License-Identifier: Apache-2.0
// GF(2^8) arithmetic and the GFNI instruction models (gf2p8.h). Baseline
// code; the library builds this directory without the vectoriser, so none of
// these byte loops becomes a vector instruction.
#include "stress/reference/gf2p8.h"

#include <array>

namespace hwselftest::stress::reference {
namespace {

// The register models work from tables that the compiler builds from
// GfMultiply and GfInverse: logarithms to the base 0x03 (a generator of the
// multiplicative group) and the inverses. A byte product is then two reads
// and an add instead of a shift-and-add loop.
struct FieldTables {
    std::array<std::uint8_t, 510> exp{};  // 3^i for i < 510, so log a + log b needs no reduction
    std::array<std::uint8_t, 256> log{};  // log[0] unused
    std::array<std::uint8_t, 256> inverse{};
};

constexpr FieldTables MakeFieldTables() {
    FieldTables t;
    std::uint8_t power = 1;
    for (int i = 0; i < 255; ++i) {
        t.exp[i] = power;
        t.exp[i + 255] = power;
        t.log[power] = static_cast<std::uint8_t>(i);
        power = GfMultiply(power, 0x03);
    }
    for (int b = 0; b < 256; ++b) t.inverse[b] = GfInverse(static_cast<std::uint8_t>(b));
    return t;
}

constexpr FieldTables kField = MakeFieldTables();

std::uint8_t TableMultiply(std::uint8_t a, std::uint8_t b) {
    if (a == 0 || b == 0) return 0;
    return kField.exp[kField.log[a] + kField.log[b]];
}

}  // namespace

std::uint8_t GfAffineByte(std::uint64_t matrix, std::uint8_t x, std::uint8_t c) {
    unsigned result = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned both = (static_cast<unsigned>(matrix >> (8 * (7 - i))) & x) & 0xFFu;
        both ^= both >> 4;  // the parity of the row's AND with x
        both ^= both >> 2;
        both ^= both >> 1;
        result |= (both & 1u) << i;
    }
    return static_cast<std::uint8_t>(result ^ c);
}

Vec128 Gf2p8Mulb(const Vec128& a, const Vec128& b) {
    Vec128 r{};
    for (int i = 0; i < 16; ++i) r[i] = TableMultiply(a[i], b[i]);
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
        r[i] = GfAffineByte(Lane64(matrices, i / 8), kField.inverse[x[i]], imm8);
    }
    return r;
}

}  // namespace hwselftest::stress::reference
