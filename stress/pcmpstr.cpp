// SPDX-License-Identifier: Apache-2.0
// The string compare kernel: a 128-bit chain in every XMM register but one
// (15 in 64-bit code, 7 in 32-bit code; the one left is XMM0, the mask's).
// A step compares a string made from the chain's low half with the
// batch's, by PCMPESTRM, PCMPESTRI, PCMPISTRM or PCMPISTRI under one of
// eight modes, XORs the mask or the index into the chain's high half and
// swaps the halves (crypto.h). The function of pcmpstr:: is compiled for
// SSE4.2 and runs only after CPUID has reported it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "stress/crypto.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace pcmpstr {

// The string of the chain's low half: each byte's two low bits and 0x40,
// the high half zero (MOVQ, and the constants' high halves), so that the
// compares see a small alphabet and nothing of the high half.
struct alignas(16) StringConstants {
    std::uint8_t keep[16];
    std::uint8_t set[16];
};
constexpr StringConstants kString = {{3, 3, 3, 3, 3, 3, 3, 3},
                                     {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}};

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
// Step k's operand of chain r in the round at s: index s + r holds
// kStringSteps of 32 bytes: the string b, then the lengths of a and b.
#define B(r, k) _mm_load_si128(reinterpret_cast<const __m128i*>(p + 4 * kStringSteps * (r) + 4 * (k)))
#define LA(r, k) static_cast<int>(reinterpret_cast<const std::int32_t*>(p + 4 * kStringSteps * (r) + 4 * (k) + 2)[0])
#define LB(r, k) static_cast<int>(reinterpret_cast<const std::int32_t*>(p + 4 * kStringSteps * (r) + 4 * (k) + 2)[1])
#define STEP(OP)                                              \
    {                                                         \
        const std::uint64_t* p = o + 4 * kStringSteps * s;    \
        const StringConstants* c = &kString;                  \
        HWSELFTEST_STRESS_OPAQUE(p);                          \
        HWSELFTEST_STRESS_OPAQUE(c);                          \
        EACH(OP)                                              \
    }
// The constants through a pointer of each chain's own, as memory operands:
// else the compiler keeps them in two registers and spills chains.
#define STRING(r)                                                              \
    __m128i a = _mm_move_epi64(x##r);                                          \
    HWSELFTEST_STRESS_TIE(a, x##r);                                            \
    const StringConstants* k = c;                                              \
    HWSELFTEST_STRESS_OPAQUE(k);                                               \
    a = _mm_or_si128(_mm_and_si128(a, _mm_load_si128(reinterpret_cast<const __m128i*>(k->keep))), \
                     _mm_load_si128(reinterpret_cast<const __m128i*>(k->set)));
// The result (a mask, or the index moved into a register) into the high
// half, then the halves swapped.
#define FOLD(r, t) x##r = _mm_shuffle_epi32(_mm_xor_si128(x##r, _mm_slli_si128(t, 8)), 0x4E);
#define ESTRM_0(r) { STRING(r) FOLD(r, _mm_cmpestrm(a, LA(r, 0), B(r, 0), LB(r, 0), 0x40)) }
#define ESTRM_1(r) { STRING(r) FOLD(r, _mm_cmpestrm(a, LA(r, 1), B(r, 1), LB(r, 1), 0x15)) }
#define ESTRI_2(r) { STRING(r) FOLD(r, _mm_cvtsi32_si128(_mm_cmpestri(a, LA(r, 2), B(r, 2), LB(r, 2), 0x0A))) }
#define ESTRI_3(r) { STRING(r) FOLD(r, _mm_cvtsi32_si128(_mm_cmpestri(a, LA(r, 3), B(r, 3), LB(r, 3), 0x7F))) }
#define ISTRM_4(r) { STRING(r) FOLD(r, _mm_cmpistrm(a, B(r, 4), 0x34)) }
#define ISTRM_5(r) { STRING(r) FOLD(r, _mm_cmpistrm(a, B(r, 5), 0x4B)) }
#define ISTRI_6(r) { STRING(r) FOLD(r, _mm_cvtsi32_si128(_mm_cmpistri(a, B(r, 6), 0x0C))) }
#define ISTRI_7(r) { STRING(r) FOLD(r, _mm_cvtsi32_si128(_mm_cmpistri(a, B(r, 7), 0x61))) }
#define S0 STEP(ESTRM_0)
#define S1 STEP(ESTRM_1)
#define S2 STEP(ESTRI_2)
#define S3 STEP(ESTRI_3)
#define S4 STEP(ISTRM_4)
#define S5 STEP(ISTRM_5)
#define S6 STEP(ISTRI_6)
#define S7 STEP(ISTRI_7)

HWSELFTEST_SIMD("sse4.2") void Compare(const void* operands, const void* start, void* end,
                                       std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const __m128i* in = static_cast<const __m128i*>(start);
    __m128i* out = static_cast<__m128i*>(end);
#define LOAD(r) __m128i x##r = _mm_loadu_si128(in + (r));
#define STORE(r) _mm_storeu_si128(out + (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kStringSteps, S0 S1 S2 S3 S4 S5 S6 S7,
        if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 } if (left > 3) { S3 }
        if (left > 4) { S4 } if (left > 5) { S5 } if (left > 6) { S6 })
    EACH(STORE)
#undef LOAD
#undef STORE
}

}  // namespace pcmpstr
}  // namespace

void StringCompareKernel(const void* o, const void* in, void* out, std::size_t steps) {
    pcmpstr::Compare(o, in, out, steps);
}

}  // namespace hwselftest::stress
