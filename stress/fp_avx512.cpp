// SPDX-License-Identifier: Apache-2.0
// The AVX-512F kernels: packed binary64 and binary32 on every ZMM register
// but one (31 in 64-bit code, 7 in 32-bit code), with rounding modes embedded
// in the instructions and opmask registers. A round: x*a+b under the chain's
// mask; add b rounding down; divide by a rounding up under the same mask (so
// a masked lane is multiplied and divided alike); subtract a rounding toward
// zero; square; square root; add b rounded to a multiple of 2^-16 through
// int32 rounding down; -(x*a)-b rounding up; divide by a. The functions of
// avx512f:: are compiled for AVX-512F alone and run only after CPUID has
// reported it and XCR0 the OS's saving of the opmask and ZMM state.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/kernels.h"
#include "stress/registers.h"

// GCC 12's intrinsics for embedded rounding pass an "undefined" vector as
// the unused merge source, which its own uninitialised-use warning flags.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace hwselftest::stress {
namespace {
namespace avx512f {

#define EACH HWSELFTEST_STRESS_EACH_ZMM
// Operands a and b of chain r in the round at s (index s + r).
#define A(r, width) (p + 2 * (width) * (r))
#define B(r, width) (A(r, width) + (width))
// Step k of the round at s over every register, the operands (and the
// constants) read through pointers the compiler cannot follow.
#define STEP(width, OP)                               \
    {                                                 \
        const auto* p = o + 2 * (width) * s;          \
        const Constants* c = &kConstants;             \
        HWSELFTEST_STRESS_OPAQUE(p);                  \
        HWSELFTEST_STRESS_OPAQUE(c);                  \
        (void)c;                                      \
        EACH(OP)                                      \
    }
#define RD (_MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)
#define RU (_MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC)
#define RZ (_MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)
#define MASK(r) mask[(r) % 4]

#define PD_0(r) x##r = _mm512_mask_fmadd_pd(x##r, MASK(r), _mm512_load_pd(A(r, 8)), _mm512_load_pd(B(r, 8)));
#define PD_1(r) x##r = _mm512_add_round_pd(x##r, _mm512_load_pd(B(r, 8)), RD);
#define PD_2(r) x##r = _mm512_mask_div_round_pd(x##r, MASK(r), x##r, _mm512_load_pd(A(r, 8)), RU);
#define PD_3(r) x##r = _mm512_sub_round_pd(x##r, _mm512_load_pd(A(r, 8)), RZ);
#define PD_4(r) x##r = _mm512_mul_pd(x##r, x##r);
#define PD_5(r) x##r = _mm512_sqrt_pd(x##r);
#define PD_6(r)                                                               \
    {                                                                                    \
        __m512d t = _mm512_load_pd(B(r, 8));                                              \
        HWSELFTEST_STRESS_TIE_ZMM(t, x##r); \
        const Constants* k = c;                                                        \
        HWSELFTEST_STRESS_OPAQUE(k);                                              \
        t = _mm512_cvtepi32_pd(_mm512_cvt_roundpd_epi32(_mm512_mul_pd(t, _mm512_load_pd(k->up)), RD));                    \
        x##r = _mm512_add_pd(x##r, _mm512_mul_pd(t, _mm512_load_pd(k->down)));            \
    }
#define PD_7(r) x##r = _mm512_fnmsub_round_pd(x##r, _mm512_load_pd(A(r, 8)), _mm512_load_pd(B(r, 8)), RU);
#define PD_8(r) x##r = _mm512_div_pd(x##r, _mm512_load_pd(A(r, 8)));
#define PD0 STEP(8, PD_0)
#define PD1 STEP(8, PD_1)
#define PD2 STEP(8, PD_2)
#define PD3 STEP(8, PD_3)
#define PD4 STEP(8, PD_4)
#define PD5 STEP(8, PD_5)
#define PD6 STEP(8, PD_6)
#define PD7 STEP(8, PD_7)
#define PD8 STEP(8, PD_8)

HWSELFTEST_SIMD("avx512f") void PackedDouble(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    const __mmask8 mask[4] = {static_cast<__mmask8>(ChainMask(0)), static_cast<__mmask8>(ChainMask(1)),
                            static_cast<__mmask8>(ChainMask(2)), static_cast<__mmask8>(ChainMask(3))};
#define LOAD(r) auto x##r = _mm512_loadu_pd(in + 8 * (r));
#define STORE(r) _mm512_storeu_pd(out + 8 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(9, PD0 PD1 PD2 PD3 PD4 PD5 PD6 PD7 PD8,
        if (left > 0) { PD0 } if (left > 1) { PD1 } if (left > 2) { PD2 } if (left > 3) { PD3 } if (left > 4) { PD4 } if (left > 5) { PD5 } if (left > 6) { PD6 } if (left > 7) { PD7 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

#define PS_0(r) x##r = _mm512_mask_fmadd_ps(x##r, MASK(r), _mm512_load_ps(A(r, 16)), _mm512_load_ps(B(r, 16)));
#define PS_1(r) x##r = _mm512_add_round_ps(x##r, _mm512_load_ps(B(r, 16)), RD);
#define PS_2(r) x##r = _mm512_mask_div_round_ps(x##r, MASK(r), x##r, _mm512_load_ps(A(r, 16)), RU);
#define PS_3(r) x##r = _mm512_sub_round_ps(x##r, _mm512_load_ps(A(r, 16)), RZ);
#define PS_4(r) x##r = _mm512_mul_ps(x##r, x##r);
#define PS_5(r) x##r = _mm512_sqrt_ps(x##r);
#define PS_6(r)                                                               \
    {                                                                                    \
        __m512 t = _mm512_load_ps(B(r, 16));                                              \
        HWSELFTEST_STRESS_TIE_ZMM(t, x##r); \
        const Constants* k = c;                                                        \
        HWSELFTEST_STRESS_OPAQUE(k);                                              \
        t = _mm512_cvtepi32_ps(_mm512_cvt_roundps_epi32(_mm512_mul_ps(t, _mm512_load_ps(k->up_f)), RD));                    \
        x##r = _mm512_add_ps(x##r, _mm512_mul_ps(t, _mm512_load_ps(k->down_f)));            \
    }
#define PS_7(r) x##r = _mm512_fnmsub_round_ps(x##r, _mm512_load_ps(A(r, 16)), _mm512_load_ps(B(r, 16)), RU);
#define PS_8(r) x##r = _mm512_div_ps(x##r, _mm512_load_ps(A(r, 16)));
#define PS0 STEP(16, PS_0)
#define PS1 STEP(16, PS_1)
#define PS2 STEP(16, PS_2)
#define PS3 STEP(16, PS_3)
#define PS4 STEP(16, PS_4)
#define PS5 STEP(16, PS_5)
#define PS6 STEP(16, PS_6)
#define PS7 STEP(16, PS_7)
#define PS8 STEP(16, PS_8)

HWSELFTEST_SIMD("avx512f") void PackedSingle(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    const __mmask16 mask[4] = {static_cast<__mmask16>(ChainMask(0)), static_cast<__mmask16>(ChainMask(1)),
                            static_cast<__mmask16>(ChainMask(2)), static_cast<__mmask16>(ChainMask(3))};
#define LOAD(r) auto x##r = _mm512_loadu_ps(in + 16 * (r));
#define STORE(r) _mm512_storeu_ps(out + 16 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(9, PS0 PS1 PS2 PS3 PS4 PS5 PS6 PS7 PS8,
        if (left > 0) { PS0 } if (left > 1) { PS1 } if (left > 2) { PS2 } if (left > 3) { PS3 } if (left > 4) { PS4 } if (left > 5) { PS5 } if (left > 6) { PS6 } if (left > 7) { PS7 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

}  // namespace avx512f
}  // namespace

void Avx512PackedDouble(const void* o, const void* in, void* out, std::size_t steps) {
    avx512f::PackedDouble(o, in, out, steps);
}
void Avx512PackedSingle(const void* o, const void* in, void* out, std::size_t steps) {
    avx512f::PackedSingle(o, in, out, steps);
}

}  // namespace hwselftest::stress
