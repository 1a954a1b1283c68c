// SPDX-License-Identifier: Apache-2.0
// The vector integer kernels of SSE2, SSSE3 and SSE4.1 on XMM registers:
// every register but one holds a chain (7 in 32-bit code, 15 in 64-bit
// code; one fewer for SSE4.1, whose PBLENDVB takes its mask in XMM0). Each
// step rotates the chain's dwords with PSHUFD, applies the step's
// instructions to the chain and the operands a and b in memory, and adds
// the rotated copy back (stress/vector_integer.h). The functions of each
// namespace are compiled for that extension alone (cpu/simd.h) and run only
// after CPUID has reported it; the operands lie on 16-byte boundaries.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/registers.h"
#include "stress/vector_integer.h"

namespace hwselftest::stress {
namespace {

#if defined(__x86_64__)
#  define EACH_BLEND(M) HWSELFTEST_STRESS_EACH7(M) M(7) M(8) M(9) M(10) M(11) M(12) M(13)
#else
#  define EACH_BLEND(M) M(0) M(1) M(2) M(3) M(4) M(5)
#endif

// Operands a and b of chain r in the round at s (index s + r).
#define A(r) _mm_load_si128(p + 2 * (r))
#define B(r) _mm_load_si128(p + 2 * (r) + 1)
// Step k of the round at s over every register, the operands read through a
// pointer the compiler cannot follow.
#define STEP(EACH, OP)                  \
    {                                   \
        const __m128i* p = o + 2 * s;   \
        HWSELFTEST_STRESS_OPAQUE(p);    \
        EACH(OP)                        \
    }
// One chain's step: the rotated copy is made, tied to the chain in program
// order, and added back before the next chain's step begins, so that only
// one temporary is live at a time.
#define CHAIN(r, EXPR)                                \
    {                                                 \
        __m128i t = _mm_shuffle_epi32(x##r, kRotate); \
        HWSELFTEST_STRESS_TIE(t, x##r);               \
        x##r = _mm_add_epi32(EXPR, t);                \
        __asm__ volatile("" : "+x"(x##r));            \
    }
#define LOAD(r) __m128i x##r = _mm_loadu_si128(in + (r));
#define STORE(r) _mm_storeu_si128(out + (r), x##r);
#define KERNEL_BEGIN                                            \
    const __m128i* o = static_cast<const __m128i*>(operands);   \
    const __m128i* in = static_cast<const __m128i*>(start);     \
    __m128i* out = static_cast<__m128i*>(end);

namespace sse2 {

#define I0(r) CHAIN(r, _mm_subs_epi16(_mm_adds_epi8(x##r, A(r)), B(r)))
#define I1(r) CHAIN(r, _mm_subs_epu8(_mm_adds_epu16(x##r, A(r)), B(r)))
#define I2(r) CHAIN(r, _mm_subs_epu16(_mm_adds_epi16(x##r, A(r)), B(r)))
#define I3(r) CHAIN(r, _mm_subs_epi8(_mm_adds_epu8(x##r, A(r)), B(r)))
#define I4(r) CHAIN(r, _mm_mulhi_epu16(_mm_mul_epu32(x##r, A(r)), B(r)))
#define I5(r) CHAIN(r, _mm_mulhi_epi16(_mm_mullo_epi16(x##r, A(r)), B(r)))
#define I6(r) CHAIN(r, _mm_madd_epi16(x##r, A(r)))
#define I7(r) CHAIN(r, _mm_sad_epu8(x##r, A(r)))
#define I8(r) CHAIN(r, _mm_max_epu8(_mm_min_epi16(x##r, A(r)), B(r)))
#define I9(r) CHAIN(r, _mm_min_epu8(_mm_max_epi16(x##r, A(r)), B(r)))
#define I10(r) CHAIN(r, _mm_packus_epi16(_mm_packs_epi32(x##r, A(r)), B(r)))
#define I11(r) CHAIN(r, _mm_packs_epi16(x##r, A(r)))
#define E HWSELFTEST_STRESS_EACH_VECTOR

HWSELFTEST_SIMD("sse2") void Integer(const void* operands, const void* start, void* end,
                                     std::size_t steps) {
    KERNEL_BEGIN
    E(LOAD)
    HWSELFTEST_STRESS_ROUNDS(12,
        STEP(E, I0) STEP(E, I1) STEP(E, I2) STEP(E, I3) STEP(E, I4) STEP(E, I5)
        STEP(E, I6) STEP(E, I7) STEP(E, I8) STEP(E, I9) STEP(E, I10) STEP(E, I11),
        if (left > 0) { STEP(E, I0) } if (left > 1) { STEP(E, I1) } if (left > 2) { STEP(E, I2) }
        if (left > 3) { STEP(E, I3) } if (left > 4) { STEP(E, I4) } if (left > 5) { STEP(E, I5) }
        if (left > 6) { STEP(E, I6) } if (left > 7) { STEP(E, I7) } if (left > 8) { STEP(E, I8) }
        if (left > 9) { STEP(E, I9) } if (left > 10) { STEP(E, I10) })
    E(STORE)
}

}  // namespace sse2

namespace ssse3 {

#define J0(r) CHAIN(r, _mm_shuffle_epi8(x##r, A(r)))
#define J1(r) CHAIN(r, _mm_mulhrs_epi16(_mm_maddubs_epi16(x##r, A(r)), B(r)))
#define J2(r) CHAIN(r, _mm_sign_epi16(_mm_abs_epi8(x##r), A(r)))
#define J3(r) CHAIN(r, _mm_sign_epi8(_mm_abs_epi32(x##r), A(r)))
#define J4(r) CHAIN(r, _mm_sign_epi32(_mm_abs_epi16(x##r), A(r)))
#define J5(r) CHAIN(r, _mm_hsub_epi32(_mm_hadd_epi16(x##r, A(r)), B(r)))
#define J6(r) CHAIN(r, _mm_hsubs_epi16(_mm_hadd_epi32(x##r, A(r)), B(r)))
// The subtracting step first: PHSUBW of the chain's own words, then their
// saturated pair sums. The other order would subtract the very word the
// rotation adds back, and a change in that word would cancel.
#define J7(r) CHAIN(r, _mm_hadds_epi16(_mm_hsub_epi16(x##r, A(r)), B(r)))
#define J8(r) CHAIN(r, _mm_alignr_epi8(x##r, A(r), kAlign))

HWSELFTEST_SIMD("ssse3") void Integer(const void* operands, const void* start, void* end,
                                      std::size_t steps) {
    KERNEL_BEGIN
    E(LOAD)
    HWSELFTEST_STRESS_ROUNDS(9,
        STEP(E, J0) STEP(E, J1) STEP(E, J2) STEP(E, J3) STEP(E, J4) STEP(E, J5)
        STEP(E, J6) STEP(E, J7) STEP(E, J8),
        if (left > 0) { STEP(E, J0) } if (left > 1) { STEP(E, J1) } if (left > 2) { STEP(E, J2) }
        if (left > 3) { STEP(E, J3) } if (left > 4) { STEP(E, J4) } if (left > 5) { STEP(E, J5) }
        if (left > 6) { STEP(E, J6) } if (left > 7) { STEP(E, J7) })
    E(STORE)
}

}  // namespace ssse3

namespace sse41 {

// PBLENDVB by its mnemonic: with the intrinsic, the compiler rewrites the
// mask as a compare of b with zero in a register of its own, one more than
// the chains leave, and fixing the mask in XMM0 by a constraint makes it
// keep chains on the stack. The mask is loaded into XMM0 here, which no
// chain then ever holds.
__attribute__((target("sse4.1"), always_inline)) inline __m128i BlendBytes(__m128i x,
                                                                          const __m128i* a) {
    __asm__("movdqa %[b], %%xmm0\n\tpblendvb %%xmm0, %[a], %[x]"
            : [x] "+x"(x)
            : [a] "m"(*a), [b] "m"(*(a + 1))
            : "xmm0");
    return x;
}

#define K0(r) CHAIN(r, _mm_mullo_epi32(x##r, A(r)))
#define K1(r) CHAIN(r, _mm_mul_epi32(x##r, A(r)))
#define K2(r) CHAIN(r, _mm_max_epu16(_mm_min_epi8(x##r, A(r)), B(r)))
#define K3(r) CHAIN(r, _mm_min_epu32(_mm_max_epi8(x##r, A(r)), B(r)))
#define K4(r) CHAIN(r, _mm_max_epi32(_mm_min_epu16(x##r, A(r)), B(r)))
#define K5(r) CHAIN(r, _mm_max_epu32(_mm_min_epi32(x##r, A(r)), B(r)))
#define K6(r) CHAIN(r, _mm_blend_epi16(x##r, A(r), kBlendWords))
#define K7(r) CHAIN(r, BlendBytes(x##r, p + 2 * (r)))
#define K8(r) CHAIN(r, _mm_packus_epi32(x##r, A(r)))
#define F EACH_BLEND

HWSELFTEST_SIMD("sse4.1") void Integer(const void* operands, const void* start, void* end,
                                       std::size_t steps) {
    KERNEL_BEGIN
    F(LOAD)
    HWSELFTEST_STRESS_ROUNDS(9,
        STEP(F, K0) STEP(F, K1) STEP(F, K2) STEP(F, K3) STEP(F, K4) STEP(F, K5)
        STEP(F, K6) STEP(F, K7) STEP(F, K8),
        if (left > 0) { STEP(F, K0) } if (left > 1) { STEP(F, K1) } if (left > 2) { STEP(F, K2) }
        if (left > 3) { STEP(F, K3) } if (left > 4) { STEP(F, K4) } if (left > 5) { STEP(F, K5) }
        if (left > 6) { STEP(F, K6) } if (left > 7) { STEP(F, K7) })
    F(STORE)
}

}  // namespace sse41
}  // namespace

void Sse2Integer(const void* o, const void* in, void* out, std::size_t steps) {
    sse2::Integer(o, in, out, steps);
}
void Ssse3Integer(const void* o, const void* in, void* out, std::size_t steps) {
    ssse3::Integer(o, in, out, steps);
}
void Sse41Integer(const void* o, const void* in, void* out, std::size_t steps) {
    sse41::Integer(o, in, out, steps);
}

}  // namespace hwselftest::stress
