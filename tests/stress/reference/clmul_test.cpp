// SPDX-License-Identifier: Apache-2.0
// The bitwise carry-less multiply: products whose value follows from the
// definition, algebraic identities over random operands, and PCLMULQDQ
// (every imm8) and VPCLMULQDQ (256 and 512 bits, per lane) against the model.
#include <immintrin.h>

#include <array>
#include <utility>

#include <gtest/gtest.h>

#include "instruction_support.h"
#include "stress/reference/clmul.h"

namespace {

namespace ref = hwselftest::stress::reference;
using ref::Vec128;
using reference_test::Feature;
using reference_test::Has;
using reference_test::Hex;
using reference_test::Random;

// Lets single functions use instructions that the rest of the file is not compiled for. As noipa
// functions they stay real calls, so their code is not merged into a caller that lacks the target.
#define REAL_INSTRUCTION(...) __attribute__((target(__VA_ARGS__), noipa, force_align_arg_pointer))

// The immediate is part of the instruction's encoding and must be known at compile time, hence a
// template parameter.
template <int Imm8>
REAL_INSTRUCTION("pclmul")
void RealPclmulqdq(const Vec128* a, const Vec128* b, Vec128* out) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_clmulepi64_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), Imm8));
}

// Multiplies two independent 128-bit lanes under one shared immediate, so a, b and out must each
// hold two Vec128.
template <int Imm8>
REAL_INSTRUCTION("vpclmulqdq,avx2")
void RealVpclmulqdq256(const Vec128* a, const Vec128* b, Vec128* out) {
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out),
        _mm256_clmulepi64_epi128(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), Imm8));
    _mm256_zeroupper();
}

// The same over four lanes: 64 bytes are read from each operand and written to out.
template <int Imm8>
REAL_INSTRUCTION("vpclmulqdq,avx512f")
void RealVpclmulqdq512(const Vec128* a, const Vec128* b, Vec128* out) {
    _mm512_storeu_si512(
        out, _mm512_clmulepi64_epi128(_mm512_loadu_si512(a), _mm512_loadu_si512(b), Imm8));
    _mm256_zeroupper();
}

using ClmulFunction = void (*)(const Vec128*, const Vec128*, Vec128*);
// Turns the indexes 0 to 255 into function addresses, so a loop variable can pick an immediate at
// run time.
template <std::size_t... I>
constexpr std::array<ClmulFunction, sizeof...(I)> PclmulTable(std::index_sequence<I...>) {
    return {&RealPclmulqdq<static_cast<int>(I)>...};
}
constexpr auto kRealPclmulqdq = PclmulTable(std::make_index_sequence<256>());

// The all-ones square shows the rule for squares: bit i moves to bit 2i and the cross terms cancel
// in pairs, which leaves every even bit set, 0x5555 and so on in both halves. For x^126, the bit
// is number 126 - 64 = 62 of the high half. The last case shifts by 32, so the upper 32 bits of a
// cross into high.
TEST(ClmulReference, ProductsFromTheDefinition) {
    const struct {
        std::uint64_t a, b, low, high;
    } cases[] = {
        {0, 0xFFFFFFFFFFFFFFFFu, 0, 0},
        {1, 0x8000000000000001u, 0x8000000000000001u, 0},
        {0x8000000000000000u, 0x8000000000000000u, 0, 0x4000000000000000u},  // x^126
        {0x3, 0x3, 0x5, 0},                                                  // (x+1)^2 = x^2+1
        {0x7, 0x7, 0x15, 0},                                                 // no carries: 0b10101
        {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu, 0x5555555555555555u, 0x5555555555555555u},
        {0xFFFFFFFFFFFFFFFFu, 0x2, 0xFFFFFFFFFFFFFFFEu, 0x1},  // a shifted by one
        {0x0123456789ABCDEFu, 0x100000000u, 0x89ABCDEF00000000u, 0x01234567u},
    };
    for (const auto& c : cases) {
        const ref::Product128 p = ref::CarrylessMultiply(c.a, c.b);
        EXPECT_EQ(p.low, c.low) << std::hex << c.a << " * " << c.b;
        EXPECT_EQ(p.high, c.high) << std::hex << c.a << " * " << c.b;
    }
}

TEST(ClmulReference, CommutesAndDistributesOverXor) {
    Random random(0xC1);
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t a = random.Next(), b = random.Next(), c = random.Next();
        const ref::Product128 ab = ref::CarrylessMultiply(a, b), ba = ref::CarrylessMultiply(b, a);
        ASSERT_EQ(ab.low, ba.low);
        ASSERT_EQ(ab.high, ba.high);
        // XOR is addition here, so a * (b ^ c) must equal a * b ^ a * c in both halves.
        const ref::Product128 sum = ref::CarrylessMultiply(a, b ^ c);
        const ref::Product128 ac = ref::CarrylessMultiply(a, c);
        ASSERT_EQ(sum.low, ab.low ^ ac.low);
        ASSERT_EQ(sum.high, ab.high ^ ac.high);
        // Two factors of degree 63 at most give degree 126 at most, so bit 127 of a product is
        // always clear.
        ASSERT_EQ(ab.high >> 63, 0u);
    }
}

TEST(ClmulReference, ImmediateSelectsTheQuadwords) {
    Vec128 a{}, b{};
    ref::SetLane64(a, 0, 0x3);
    ref::SetLane64(a, 1, 0x5);
    ref::SetLane64(b, 0, 0x7);
    ref::SetLane64(b, 1, 0x9);
    // 3*7 = 0b1001, 5*7 = 0b11011, 3*9 = 0b11011, 5*9 = 0b101101 (carry-less).
    const struct {
        // Bit 0 picks the quadword of a and bit 4 that of b; the other bits are ignored. 0xEE has
        // both clear and acts like 0x00, 0xFF has both set and acts like 0x11.
        std::uint8_t imm8;
        std::uint64_t low;
    } cases[] = {{0x00, 0x9}, {0x01, 0x1B}, {0x10, 0x1B}, {0x11, 0x2D}, {0xEE, 0x9}, {0xFF, 0x2D}};
    for (const auto& c : cases) {
        const Vec128 r = ref::Pclmulqdq(a, b, c.imm8);
        // Braced to int because a std::uint8_t would be streamed as a character.
        EXPECT_EQ(ref::Lane64(r, 0), c.low) << int{c.imm8};
        EXPECT_EQ(ref::Lane64(r, 1), 0u) << int{c.imm8};
    }
}

TEST(ClmulReference, PclmulqdqModelMatchesTheProcessorForEveryImm8) {
    if (!Has(Feature::kPclmulqdq)) GTEST_SKIP() << "no PCLMULQDQ";
    Random random(0x9C1);
    for (int imm8 = 0; imm8 < 256; ++imm8) {
        for (int i = 0; i < 200; ++i) {
            const Vec128 a = random.NextVec(), b = random.NextVec();
            Vec128 real{};
            // Entry imm8 was compiled with that same immediate, so model and processor get equal
            // inputs. All 256 values are tried, which also covers the ignored bits.
            kRealPclmulqdq[imm8](&a, &b, &real);
            ASSERT_EQ(Hex(real), Hex(ref::Pclmulqdq(a, b, static_cast<std::uint8_t>(imm8))))
                << "imm8 " << imm8 << " a " << Hex(a) << " b " << Hex(b);
        }
    }
}

// The generator comes by reference, so successive calls carry on one sequence and each immediate
// gets new operands. The caller must have checked for VPCLMULQDQ with AVX2, and for AVX-512 before
// passing zmm as true.
template <int Imm8>
void CheckVpclmulqdq(Random& random, bool zmm) {
    constexpr int kRounds = 2000;
    for (int i = 0; i < kRounds; ++i) {
        Vec128 a[4], b[4], out[4];
        for (int l = 0; l < 4; ++l) {
            a[l] = random.NextVec();
            b[l] = random.NextVec();
        }
        // Uses only the first two of the four lanes and leaves out[2] and out[3] unset, so only
        // two are compared.
        RealVpclmulqdq256<Imm8>(a, b, out);
        for (int l = 0; l < 2; ++l) {
            ASSERT_EQ(Hex(out[l]), Hex(ref::Pclmulqdq(a[l], b[l], Imm8))) << "ymm lane " << l;
        }
        if (zmm) {
            // Takes the same operands again and overwrites all four lanes of out.
            RealVpclmulqdq512<Imm8>(a, b, out);
            for (int l = 0; l < 4; ++l) {
                ASSERT_EQ(Hex(out[l]), Hex(ref::Pclmulqdq(a[l], b[l], Imm8))) << "zmm lane " << l;
            }
        }
    }
}

TEST(ClmulReference, VpclmulqdqModelPerLaneMatchesTheProcessor) {
    if (!Has(Feature::kVpclmulqdq) || !Has(Feature::kAvx2)) GTEST_SKIP() << "no VPCLMULQDQ";
    Random random(0x7C1);
    const bool zmm = Has(Feature::kAvx512);
    // These four immediates are all the combinations of the two selecting bits.
    CheckVpclmulqdq<0x00>(random, zmm);
    CheckVpclmulqdq<0x01>(random, zmm);
    CheckVpclmulqdq<0x10>(random, zmm);
    CheckVpclmulqdq<0x11>(random, zmm);
    // Comes last, so that the 256-bit checks have run before the test is marked as skipped.
    if (!zmm) GTEST_SKIP() << "the 256-bit form only: no AVX-512";
}

}  // namespace
