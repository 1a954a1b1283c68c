// SPDX-License-Identifier: Apache-2.0
// The AVX2 vector integer kernel on YMM registers: 13 chains in 64-bit code,
// 5 in 32-bit code (the gather needs three registers besides the chains: its
// indices, its mask and its destination). Each step rotates the chain's
// qwords with VPERMQ, applies the step's instructions to the chain and the
// operands in memory, and adds the rotated copy back; the gather's step adds
// the dwords it gathered from the chain's own operand index instead. The
// functions of avx2:: are compiled for AVX2 alone and run only after CPUID
// has reported it and XCR0 the OS's saving of the YMM state.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/registers.h"
#include "stress/vector_integer.h"

namespace hwselftest::stress {
namespace {
namespace avx2 {

#if defined(__x86_64__)
#  define E(M) HWSELFTEST_STRESS_EACH7(M) M(7) M(8) M(9) M(10) M(11) M(12)
#else
#  define E(M) M(0) M(1) M(2) M(3) M(4)
#endif

// Operands a, b, c (counts) and d (gather indices) of chain r in the round
// at s (index s + r).
#define A(r) _mm256_load_si256(p + 4 * (r))
#define B(r) _mm256_load_si256(p + 4 * (r) + 1)
#define C(r) _mm256_load_si256(p + 4 * (r) + 2)
#define D(r) _mm256_load_si256(p + 4 * (r) + 3)
#define STEP(OP)                        \
    {                                   \
        const __m256i* p = o + 4 * s;   \
        HWSELFTEST_STRESS_OPAQUE(p);    \
        E(OP)                           \
    }
#define CHAIN(r, EXPR)                                       \
    {                                                        \
        __m256i t = _mm256_permute4x64_epi64(x##r, kRotate); \
        HWSELFTEST_STRESS_TIE(t, x##r);                      \
        x##r = _mm256_add_epi32(EXPR, t);                    \
        __asm__ volatile("" : "+x"(x##r));                   \
    }

#define V0(r) CHAIN(r, _mm256_srlv_epi64(_mm256_sllv_epi32(x##r, C(r)), C(r)))
#define V1(r) CHAIN(r, _mm256_sllv_epi64(_mm256_srav_epi32(x##r, C(r)), C(r)))
#define V2(r) CHAIN(r, _mm256_srlv_epi32(x##r, C(r)))
#define V3(r) CHAIN(r, _mm256_permutevar8x32_epi32(x##r, A(r)))
// The gather by its mnemonic: with the intrinsic, the compiler keeps the
// all-ones mask in a register of its own and copies it before each gather,
// one register more than the chains leave. Here the mask is made in the
// register the gather consumes.
#define V4(r)                                                                    \
    {                                                                            \
        __m256i g, m;                                                            \
        const __m256i i = D(r);                                                  \
        __asm__("vpcmpeqd %[m], %[m], %[m]\n\t"                                   \
                "vpgatherdd %[m], %c[at](%[p], %[i], 4), %[g]"                   \
                : [g] "=&x"(g), [m] "=&x"(m)                                     \
                : [p] "r"(p), [i] "x"(i), [at] "i"(128 * (r)), "m"(*(p + 4 * (r))), \
                  "m"(*(p + 4 * (r) + 1)), "m"(*(p + 4 * (r) + 2)), "m"(*(p + 4 * (r) + 3))); \
        HWSELFTEST_STRESS_TIE(g, x##r);                                          \
        x##r = _mm256_add_epi32(x##r, g);                                        \
        __asm__ volatile("" : "+x"(x##r));                                       \
    }
#define V5(r) CHAIN(r, _mm256_mullo_epi32(_mm256_shuffle_epi8(x##r, A(r)), B(r)))
#define V6(r) CHAIN(r, _mm256_max_epi32(_mm256_subs_epu16(x##r, A(r)), B(r)))
#define V7(r) CHAIN(r, _mm256_blend_epi32(_mm256_packus_epi32(x##r, B(r)), A(r), kBlendWords))

HWSELFTEST_SIMD("avx2") void Integer(const void* operands, const void* start, void* end,
                                     std::size_t steps) {
    const __m256i* o = static_cast<const __m256i*>(operands);
    const __m256i* in = static_cast<const __m256i*>(start);
    __m256i* out = static_cast<__m256i*>(end);
#define LOAD(r) __m256i x##r = _mm256_loadu_si256(in + (r));
#define STORE(r) _mm256_storeu_si256(out + (r), x##r);
    E(LOAD)
    HWSELFTEST_STRESS_ROUNDS(8,
        STEP(V0) STEP(V1) STEP(V2) STEP(V3) STEP(V4) STEP(V5) STEP(V6) STEP(V7),
        if (left > 0) { STEP(V0) } if (left > 1) { STEP(V1) } if (left > 2) { STEP(V2) }
        if (left > 3) { STEP(V3) } if (left > 4) { STEP(V4) } if (left > 5) { STEP(V5) }
        if (left > 6) { STEP(V6) })
    E(STORE)
#undef LOAD
#undef STORE
    _mm256_zeroupper();
}

}  // namespace avx2
}  // namespace

void Avx2Integer(const void* o, const void* in, void* out, std::size_t steps) {
    avx2::Integer(o, in, out, steps);
}

}  // namespace hwselftest::stress
