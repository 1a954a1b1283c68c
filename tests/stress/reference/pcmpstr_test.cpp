// SPDX-License-Identifier: Apache-2.0
// The string compare models: hand-worked cases of each aggregation, and
// PCMPESTRI, PCMPESTRM, PCMPISTRI and PCMPISTRM against the models for every
// imm8 (bit 7 included) over seeded operands drawn from a small alphabet,
// so that matches, zero elements and ranges really occur, and lengths at
// and past their edges.
#include <immintrin.h>

#include <array>
#include <climits>
#include <utility>

#include <gtest/gtest.h>

#include "instruction_support.h"
#include "stress/reference/pcmpstr.h"

namespace {

namespace ref = hwselftest::stress::reference;
using ref::Vec128;
using reference_test::Feature;
using reference_test::Has;
using reference_test::Hex;
using reference_test::Random;

#define REAL_INSTRUCTION(...) __attribute__((target(__VA_ARGS__), noipa, force_align_arg_pointer))

struct RealResult {
    int estriIndex, istriIndex;
    Vec128 estrmMask, istrmMask;
    bool flags[4][4];  // per instruction (estri, estrm, istri, istrm): CF ZF SF OF
};

// Each instruction once, in asm, with its flags read straight after it.
template <int Imm8>
REAL_INSTRUCTION("sse4.2")
void RealStringCompares(const Vec128* a, int lengthA, const Vec128* b, int lengthB,
                        RealResult* out) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    bool* f = &out->flags[0][0];
    int index;
    __m128i mask;
    asm("pcmpestri %[imm], %[b], %[a]"
        : "=c"(index), "=@ccc"(f[0]), "=@ccz"(f[1]), "=@ccs"(f[2]), "=@cco"(f[3])
        : [a] "x"(va), [b] "x"(vb), "a"(lengthA), "d"(lengthB), [imm] "i"(Imm8));
    out->estriIndex = index;
    asm("pcmpestrm %[imm], %[b], %[a]"
        : "=Yz"(mask), "=@ccc"(f[4]), "=@ccz"(f[5]), "=@ccs"(f[6]), "=@cco"(f[7])
        : [a] "x"(va), [b] "x"(vb), "a"(lengthA), "d"(lengthB), [imm] "i"(Imm8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out->estrmMask), mask);
    asm("pcmpistri %[imm], %[b], %[a]"
        : "=c"(index), "=@ccc"(f[8]), "=@ccz"(f[9]), "=@ccs"(f[10]), "=@cco"(f[11])
        : [a] "x"(va), [b] "x"(vb), [imm] "i"(Imm8));
    out->istriIndex = index;
    asm("pcmpistrm %[imm], %[b], %[a]"
        : "=Yz"(mask), "=@ccc"(f[12]), "=@ccz"(f[13]), "=@ccs"(f[14]), "=@cco"(f[15])
        : [a] "x"(va), [b] "x"(vb), [imm] "i"(Imm8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out->istrmMask), mask);
}

using RealFunction = void (*)(const Vec128*, int, const Vec128*, int, RealResult*);
template <std::size_t... I>
constexpr std::array<RealFunction, sizeof...(I)> RealTable(std::index_sequence<I...>) {
    return {&RealStringCompares<static_cast<int>(I)>...};
}
constexpr auto kReal = RealTable(std::make_index_sequence<256>());

Vec128 Bytes(const char* s) {
    Vec128 v{};
    for (int i = 0; i < 16 && s[i]; ++i) v[i] = static_cast<std::uint8_t>(s[i]);
    return v;
}

TEST(PcmpstrReference, AggregationsOnWorkedStrings) {
    const Vec128 b = Bytes("hello, world");  // 12 bytes, then zeros
    const struct {
        const char* a;
        std::uint8_t imm8;
        int index;
        bool carry;
    } cases[] = {
        {"ol", 0x00, 2, true},            // equal any, first 'l'
        {"ol", 0x40, 10, true},           // equal any, last 'l'
        {"az", 0x04, 0, true},            // ranges a..z: 'h'
        {"az", 0x14, 5, true},            // negated ranges: ','
        {"wor", 0x0C, 7, true},           // equal ordered: "wor" at 7
        {"xyz", 0x0C, 16, false},         // no occurrence
        {"hello, there", 0x08, 0, true},  // equal each, first equal
        {"hello, there", 0x18, 7, true},  // negated: first difference at 7
        {"hello, there", 0x38, 7, true},  // masked negated: the same within b
    };
    for (const auto& c : cases) {
        const ref::StringCompareIndex r = ref::Pcmpistri(Bytes(c.a), b, c.imm8);
        EXPECT_EQ(r.index, c.index) << c.a << " imm8 " << int{c.imm8};
        EXPECT_EQ(r.flags.carry, c.carry) << c.a << " imm8 " << int{c.imm8};
        EXPECT_TRUE(r.flags.zero) << c.a;  // b ends inside the register
        EXPECT_TRUE(r.flags.sign) << c.a;  // and so does a
    }
    // Equal each negated, unmasked, sees the invalid tail pairs as equal
    // (both invalid: true), so the inverted bits past 12 are clear; the
    // masked form leaves them as they were (set).
    const ref::StringCompareMask plain = ref::Pcmpistrm(Bytes("hello, there"), b, 0x18);
    const ref::StringCompareMask masked = ref::Pcmpistrm(Bytes("hello, there"), b, 0x38);
    EXPECT_EQ(ref::Lane32(plain.mask, 0), 0x0F80u);
    EXPECT_EQ(ref::Lane32(masked.mask, 0), 0xFF80u);
    // Byte masks, and word elements with explicit lengths.
    const ref::StringCompareMask bytes = ref::Pcmpistrm(Bytes("o"), b, 0x40);
    EXPECT_EQ(bytes.mask[4], 0xFF);
    EXPECT_EQ(bytes.mask[8], 0xFF);
    EXPECT_EQ(bytes.mask[5], 0x00);
    const ref::StringCompareIndex words = ref::Pcmpestri(Bytes("o"), 2, b, -20, 0x01);
    // Words of b: "he" "ll" "o," " w" "or" "ld" and two zero words. No word
    // is "o\0", but a's second word (zero) is valid with length 2, and
    // matches b's first zero word, which the explicit length keeps valid.
    EXPECT_EQ(words.index, 6);
    EXPECT_FALSE(words.flags.zero);  // |-20| saturates to 8
    EXPECT_TRUE(words.flags.sign);
}

int DrawLength(Random& random) {
    static const int kEdges[] = {0, 1, 7, 8, 9, 15, 16, 17, -1, -8, -16, -17, INT_MAX, INT_MIN};
    const std::uint64_t r = random.Next();
    if (r % 4 == 0) return kEdges[r / 4 % (sizeof kEdges / sizeof kEdges[0])];
    return static_cast<int>(r / 4 % 41) - 20;
}

Vec128 DrawOperand(Random& random) {
    // Bytes from a small alphabet with zeros among them, now and then a
    // random byte (large and negative values for the signed forms).
    static const std::uint8_t kAlphabet[] = {0x00, 0x01, 0x02, 0x41, 0x42, 0x7F, 0x80, 0xFF};
    Vec128 v{};
    const bool fewZeros = random.Next() % 2;
    for (auto& byte : v) {
        const std::uint64_t r = random.Next();
        byte = r % 7 == 0 ? static_cast<std::uint8_t>(r >> 8) : kAlphabet[r >> 16 & 7];
        if (fewZeros && byte == 0 && r % 5 != 0) byte = 0x41;
    }
    return v;
}

TEST(PcmpstrReference, ModelsMatchTheProcessorForEveryImm8) {
    if (!Has(Feature::kSse42)) GTEST_SKIP() << "no SSE4.2";
    Random random(0x42);
    constexpr int kOperands = 400;  // per imm8, each through all four instructions
    for (int imm8 = 0; imm8 < 256; ++imm8) {
        const auto imm = static_cast<std::uint8_t>(imm8);
        for (int i = 0; i < kOperands; ++i) {
            const Vec128 a = DrawOperand(random), b = DrawOperand(random);
            const int la = DrawLength(random), lb = DrawLength(random);
            RealResult real{};
            kReal[imm8](&a, la, &b, lb, &real);
            const ref::StringCompareIndex estri = ref::Pcmpestri(a, la, b, lb, imm);
            const ref::StringCompareMask estrm = ref::Pcmpestrm(a, la, b, lb, imm);
            const ref::StringCompareIndex istri = ref::Pcmpistri(a, b, imm);
            const ref::StringCompareMask istrm = ref::Pcmpistrm(a, b, imm);
            const ref::StringCompareFlags* model[4] = {&estri.flags, &estrm.flags, &istri.flags,
                                                       &istrm.flags};
            const auto context = [&] {
                return "imm8 " + std::to_string(imm8) + " a " + Hex(a) + " la " +
                       std::to_string(la) + " b " + Hex(b) + " lb " + std::to_string(lb);
            };
            ASSERT_EQ(real.estriIndex, estri.index) << "PCMPESTRI " << context();
            ASSERT_EQ(Hex(real.estrmMask), Hex(estrm.mask)) << "PCMPESTRM " << context();
            ASSERT_EQ(real.istriIndex, istri.index) << "PCMPISTRI " << context();
            ASSERT_EQ(Hex(real.istrmMask), Hex(istrm.mask)) << "PCMPISTRM " << context();
            for (int k = 0; k < 4; ++k) {
                const bool expected[4] = {model[k]->carry, model[k]->zero, model[k]->sign,
                                          model[k]->overflow};
                for (int flag = 0; flag < 4; ++flag) {
                    ASSERT_EQ(real.flags[k][flag], expected[flag])
                        << "instruction " << k << " flag "
                        << "CZSO"[flag] << " " << context();
                }
            }
        }
    }
}

}  // namespace
