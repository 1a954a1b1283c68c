// SPDX-License-Identifier: Apache-2.0
// GF(2^8) arithmetic: the standard's worked products, the multiply against
// a carry-less product reduced by polynomial division (all 65536 pairs), the
// AES S-box as an affine transform of the inverse, and GF2P8MULB (every
// pair), GF2P8AFFINEQB and GF2P8AFFINEINVQB (every imm8; 128, 256 and 512
// bits) against the models.
#include <immintrin.h>

#include <array>
#include <utility>

#include <gtest/gtest.h>

#include "instruction_support.h"
#include "stress/reference/aes.h"
#include "stress/reference/gf2p8.h"

namespace {

namespace ref = hwselftest::stress::reference;
using ref::Vec128;
using reference_test::Feature;
using reference_test::Has;
using reference_test::Hex;
using reference_test::Random;

// Ties the GF(2^8) models first to arithmetic worked out independently in baseline code, then to
// the processor. The hardware tests pass the same operands to a helper built with this macro and
// to the model, and compare the two as hex strings. Each of them checks the CPU features before
// its first helper call, because a helper on a processor without GFNI would raise an illegal
// instruction fault. The macro limits the extra instruction set to the one function, and noipa
// keeps its body out of the callers.
#define REAL_INSTRUCTION(...) __attribute__((target(__VA_ARGS__), noipa, force_align_arg_pointer))

constexpr std::uint64_t kIdentity = 0x0102040810204080u;   // row i (byte 7 - i) = bit i
// Byte 7 is row 0: 0xF1 selects bits 0, 4, 5, 6 and 7 of the input, whose parity becomes output
// bit 0. The constant 0x63 is not part of the matrix; it is passed separately as imm8.
constexpr std::uint64_t kAesAffine = 0xF1E3C78F1F3E7CF8u;  // the S-box's affine map

REAL_INSTRUCTION("gfni,sse2") void RealMulb(const Vec128* a, const Vec128* b, Vec128* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_gf2p8mul_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
}

// The immediate is encoded in the instruction itself, so it has to be a compile-time constant.
// Hence one instantiation per value, picked at run time through a table of pointers.
template <int Imm8>
REAL_INSTRUCTION("gfni,sse2")
void RealAffine(const Vec128* x, const Vec128* m, Vec128* out) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_gf2p8affine_epi64_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(m)), Imm8));
}

// Same operand order as RealAffine: x holds the data bytes and m the matrices. The instruction
// inverts each byte of x before it applies the matrix.
template <int Imm8>
REAL_INSTRUCTION("gfni,sse2")
void RealAffineInv(const Vec128* x, const Vec128* m, Vec128* out) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_gf2p8affineinv_epi64_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(m)), Imm8));
}

// The wide forms, four registers' worth of 128-bit lanes: op 0 multiply,
// 1 affine, 2 affine of the inverse, with imm8 0xA5.
REAL_INSTRUCTION("gfni,avx2")
void RealGfni256(int op, const Vec128* a, const Vec128* b, Vec128* out) {
    // Reads two consecutive Vec128 values, so a, b and out must each point to at least two.
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i r = op == 0   ? _mm256_gf2p8mul_epi8(x, y)
                      : op == 1 ? _mm256_gf2p8affine_epi64_epi8(x, y, 0xA5)
                                : _mm256_gf2p8affineinv_epi64_epi8(x, y, 0xA5);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
    // Clears the upper register halves before returning to baseline SSE code, which can otherwise
    // run slower after 256-bit instructions.
    _mm256_zeroupper();
}

REAL_INSTRUCTION("gfni,avx512f,avx512bw")
void RealGfni512(int op, const Vec128* a, const Vec128* b, Vec128* out) {
    // Here a, b and out must each point to four consecutive Vec128 values; no alignment is
    // required.
    const __m512i x = _mm512_loadu_si512(a);
    const __m512i y = _mm512_loadu_si512(b);
    const __m512i r = op == 0   ? _mm512_gf2p8mul_epi8(x, y)
                      : op == 1 ? _mm512_gf2p8affine_epi64_epi8(x, y, 0xA5)
                                : _mm512_gf2p8affineinv_epi64_epi8(x, y, 0xA5);
    _mm512_storeu_si512(out, r);
    _mm256_zeroupper();
}

using GfniFunction = void (*)(const Vec128*, const Vec128*, Vec128*);
// Expands the index sequence into one function pointer per value, so that element n is
// RealAffine<n> and a loop variable can select the immediate.
template <std::size_t... I>
constexpr std::array<GfniFunction, sizeof...(I)> AffineTable(std::index_sequence<I...>) {
    return {&RealAffine<static_cast<int>(I)>...};
}
template <std::size_t... I>
constexpr std::array<GfniFunction, sizeof...(I)> AffineInvTable(std::index_sequence<I...>) {
    return {&RealAffineInv<static_cast<int>(I)>...};
}
constexpr auto kRealAffine = AffineTable(std::make_index_sequence<256>());
constexpr auto kRealAffineInv = AffineInvTable(std::make_index_sequence<256>());

// The affine instructions take a separate matrix for each 64-bit half, applied to the eight data
// bytes of the same half. Both lanes must be filled for all 16 bytes to see the same matrix.
Vec128 Broadcast(std::uint64_t matrix) {
    Vec128 v{};
    ref::SetLane64(v, 0, matrix);
    ref::SetLane64(v, 1, matrix);
    return v;
}

TEST(Gf2p8Reference, ProductsOfTheStandard) {
    // FIPS-197 section 4.2: {57} * {83} = {c1}, and the xtime chain of {57}.
    EXPECT_EQ(ref::GfMultiply(0x57, 0x83), 0xC1);
    // 0x13 is 0x10 ^ 0x02 ^ 0x01, so the product is 0x07 ^ 0xAE ^ 0x57 = 0xFE, from the chain
    // values below.
    EXPECT_EQ(ref::GfMultiply(0x57, 0x13), 0xFE);
    EXPECT_EQ(ref::GfMultiply(0x57, 0x02), 0xAE);
    EXPECT_EQ(ref::GfMultiply(0x57, 0x04), 0x47);
    EXPECT_EQ(ref::GfMultiply(0x57, 0x08), 0x8E);
    EXPECT_EQ(ref::GfMultiply(0x57, 0x10), 0x07);
    EXPECT_EQ(ref::GfInverse(0x53), 0xCA);  // section 5.1.1's example
    // Zero has no inverse; AES maps it to itself, and the S-box check below depends on that.
    EXPECT_EQ(ref::GfInverse(0x00), 0x00);
    EXPECT_EQ(ref::GfInverse(0x01), 0x01);
}

TEST(Gf2p8Reference, MultiplyIsTheReducedCarrylessProduct) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned product = 0;
            for (int i = 0; i < 8; ++i) {
                // Adds without carries. The highest possible term is bit 7 + 7 = 14, which is
                // where the division below starts.
                if (b >> i & 1u) product ^= a << i;
            }
            // Polynomial division by x^8 + x^4 + x^3 + x + 1, highest term first.
            for (int bit = 14; bit >= 8; --bit) {
                // Clears the current bit and changes only lower ones, so going downwards leaves
                // nothing above bit 7. For 0x57 * 0x04 the product is 0x15C; bit 8 is set, and
                // 0x15C ^ 0x11B = 0x47.
                if (product >> bit & 1u) product ^= 0x11Bu << (bit - 8);
            }
            ASSERT_EQ(ref::GfMultiply(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)),
                      product)
                << a << " * " << b;
        }
        if (a != 0) {
            const auto x = static_cast<std::uint8_t>(a);
            // With the multiply already checked against the division for this a, a product of 1
            // proves the inverse. Zero is left out because no product with it is 1.
            ASSERT_EQ(ref::GfMultiply(x, ref::GfInverse(x)), 1) << a;
        }
    }
}

TEST(Gf2p8Reference, AffineTransformMatrixLayout) {
    Random random(0xAF);
    for (int i = 0; i < 256; ++i) {
        const auto x = static_cast<std::uint8_t>(i);
        const auto c = static_cast<std::uint8_t>(random.Next());
        // The identity, and byte 7 - i as row i: a matrix of one row picks
        // that row's parity with x into bit i.
        ASSERT_EQ(ref::GfAffineByte(kIdentity, x, c), x ^ c);
        for (int row = 0; row < 8; ++row) {
            // Row 0 lands in byte 7 (shift 56) and row 7 in byte 0. For x = 0x07 the parity is 1,
            // so row 3 alone must give 0x08.
            const std::uint64_t matrix = std::uint64_t{0xFF} << (8 * (7 - row));
            const unsigned parity = __builtin_parity(x);
            ASSERT_EQ(ref::GfAffineByte(matrix, x, 0), parity << row) << i << " row " << row;
        }
        // The AES S-box is the affine map of the inverse, plus 0x63.
        Vec128 v{};
        for (int b = 0; b < 16; ++b) v[b] = x;
        const Vec128 sbox = ref::Gf2p8AffineInvQb(v, Broadcast(kAesAffine), 0x63);
        ASSERT_EQ(sbox[0], ref::AesSBox(x)) << i;
        // Byte 0 and byte 15 lie in different 64-bit halves, so both copies of the matrix are
        // exercised.
        ASSERT_EQ(sbox[15], ref::AesSBox(x)) << i;
    }
}

TEST(Gf2p8Reference, MulbModelMatchesTheProcessorForEveryPair) {
    if (!Has(Feature::kGfni)) GTEST_SKIP() << "no GFNI";
    for (unsigned a = 0; a < 256; ++a) {
        // Each register holds 16 consecutive values of b, so 16 steps cover all 256 for one a.
        for (unsigned b0 = 0; b0 < 256; b0 += 16) {
            Vec128 va{}, vb{}, real{};
            for (int i = 0; i < 16; ++i) {
                va[i] = static_cast<std::uint8_t>(a);
                vb[i] = static_cast<std::uint8_t>(b0 + static_cast<unsigned>(i));
            }
            RealMulb(&va, &vb, &real);
            ASSERT_EQ(Hex(real), Hex(ref::Gf2p8Mulb(va, vb))) << "a " << a;
        }
    }
}

TEST(Gf2p8Reference, AffineModelsMatchTheProcessorForEveryImm8) {
    if (!Has(Feature::kGfni)) GTEST_SKIP() << "no GFNI";
    Random random(0x6F);
    for (int imm8 = 0; imm8 < 256; ++imm8) {
        for (int i = 0; i < 60; ++i) {
            const Vec128 x = random.NextVec();
            // Every fifth matrix the AES one or the identity, the rest random.
            const Vec128 m =
                i % 5 == 0 ? Broadcast(i % 10 == 0 ? kAesAffine : kIdentity) : random.NextVec();
            const auto c = static_cast<std::uint8_t>(imm8);
            Vec128 real{};
            // Random matrices differ between the two halves, so a model that used the wrong half's
            // matrix would show up here; the broadcast ones cannot reveal that.
            kRealAffine[imm8](&x, &m, &real);
            ASSERT_EQ(Hex(real), Hex(ref::Gf2p8AffineQb(x, m, c)))
                << "GF2P8AFFINEQB imm8 " << imm8 << " x " << Hex(x) << " m " << Hex(m);
            kRealAffineInv[imm8](&x, &m, &real);
            ASSERT_EQ(Hex(real), Hex(ref::Gf2p8AffineInvQb(x, m, c)))
                << "GF2P8AFFINEINVQB imm8 " << imm8 << " x " << Hex(x) << " m " << Hex(m);
        }
    }
}

TEST(Gf2p8Reference, WideFormsMatchTheModelPerLane) {
    if (!Has(Feature::kGfni) || !Has(Feature::kAvx2)) GTEST_SKIP() << "no GFNI with AVX2";
    const bool zmm = Has(Feature::kAvx512);
    Random random(0x512);
    for (int op = 0; op < 3; ++op) {
        for (int i = 0; i < 2000; ++i) {
            Vec128 a[4], b[4], out[4];
            for (int l = 0; l < 4; ++l) {
                a[l] = random.NextVec();
                b[l] = random.NextVec();
            }
            // width counts 128-bit lanes: 2 for YMM, 4 for ZMM. Both passes use the same operands
            // and overwrite out, so only the first width lanes are compared.
            for (int width = 2; width <= (zmm ? 4 : 2); width += 2) {
                (width == 2 ? RealGfni256 : RealGfni512)(op, a, b, out);
                for (int l = 0; l < width; ++l) {
                    const Vec128 expected = op == 0   ? ref::Gf2p8Mulb(a[l], b[l])
                                            : op == 1 ? ref::Gf2p8AffineQb(a[l], b[l], 0xA5)
                                                      : ref::Gf2p8AffineInvQb(a[l], b[l], 0xA5);
                    ASSERT_EQ(Hex(out[l]), Hex(expected))
                        << "op " << op << " lane " << l << " of " << width;
                }
            }
        }
    }
    // Reached only after the 256-bit comparisons have passed, since a failed ASSERT returns from
    // the test. The skip records that the 512-bit forms did not run.
    if (!zmm) GTEST_SKIP() << "the 256-bit forms only: no AVX-512";
}

}  // namespace
