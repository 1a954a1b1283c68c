// The AVX-512F kernels: packed binary64 and binary32 on every ZMM register
// (32 in 64-bit code, 8 in 32-bit code), with the rounding modes embedded in
// the instructions and opmask registers: a round multiplies, adds rounding
// down, divides rounding up under the chain's mask, subtracts rounding toward
// zero, takes the square root of the absolute value, fuses a multiply-add
// under the mask, converts to int32 rounding down and back, and fuses
// -(x*a)-b rounding up. The functions of avx512f:: are compiled for AVX-512F
// alone and run only after CPUID has reported it and XCR0 the OS's saving of
// the opmask and ZMM state.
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
#define A(k, r, width) (p + 2 * (width) * (r))
// Step k of the round at s over every register, its operands (and the
// constants) read through pointers the compiler cannot follow.
#define STEP(k, width, OP)                                  \
    {                                                       \
        const auto* p = o + 2 * (width) * (s + (k));        \
        const Constants* c = &kConstants;                   \
        HWSELFTEST_STRESS_OPAQUE(p);                        \
        HWSELFTEST_STRESS_OPAQUE(c);                        \
        (void)c;                                            \
        EACH(OP)                                            \
    }
#define B(k, r, width) (A(k, r, width) + (width))
#define RN (_MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)
#define RD (_MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)
#define RU (_MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC)
#define RZ (_MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)
#define MASK(r) mask[(r) % 4]

#define PD_MUL(r) x##r = _mm512_mul_pd(x##r, _mm512_load_pd(A(0, r, 8)));
#define PD_ADD(r) x##r = _mm512_add_round_pd(x##r, _mm512_load_pd(A(1, r, 8)), RD);
#define PD_DIV(r) x##r = _mm512_mask_div_round_pd(x##r, MASK(r), x##r, _mm512_load_pd(A(2, r, 8)), RU);
#define PD_SUB(r) x##r = _mm512_sub_round_pd(x##r, _mm512_load_pd(A(3, r, 8)), RZ);
#define PD_SQRT(r) \
    x##r = _mm512_sqrt_pd(_mm512_castsi512_pd(_mm512_and_epi64(_mm512_castpd_si512(x##r), _mm512_load_epi64(c->magnitude))));
#define PD_FMA(r) \
    x##r = _mm512_mask_fmadd_pd(x##r, MASK(r), _mm512_load_pd(A(5, r, 8)), _mm512_load_pd(B(5, r, 8)));
#define PD_INT(r) \
    x##r = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_cvt_roundpd_epi32(_mm512_mul_pd(x##r, _mm512_load_pd(c->up)), RD)), _mm512_load_pd(c->down));
#define PD_NMSUB(r) \
    x##r = _mm512_fnmsub_round_pd(x##r, _mm512_load_pd(A(7, r, 8)), _mm512_load_pd(B(7, r, 8)), RU);
#define PD0 STEP(0, 8, PD_MUL)
#define PD1 STEP(1, 8, PD_ADD)
#define PD2 STEP(2, 8, PD_DIV)
#define PD3 STEP(3, 8, PD_SUB)
#define PD4 STEP(4, 8, PD_SQRT)
#define PD5 STEP(5, 8, PD_FMA)
#define PD6 STEP(6, 8, PD_INT)
#define PD7 STEP(7, 8, PD_NMSUB)
#define LOAD_PD(r) __m512d x##r = _mm512_loadu_pd(in + 8 * (r));
#define STORE_PD(r) _mm512_storeu_pd(out + 8 * (r), x##r);

HWSELFTEST_SIMD("avx512f") void PackedDouble(const void* operands, const void* start, void* end,
                                              std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    const __mmask8 mask[4] = {static_cast<__mmask8>(ChainMask(0)), static_cast<__mmask8>(ChainMask(1)),
                              static_cast<__mmask8>(ChainMask(2)), static_cast<__mmask8>(ChainMask(3))};
    EACH(LOAD_PD)
    HWSELFTEST_STRESS_ROUNDS(8, PD0 PD1 PD2 PD3 PD4 PD5 PD6 PD7,
        if (left > 0) { PD0 } if (left > 1) { PD1 } if (left > 2) { PD2 } if (left > 3) { PD3 }
        if (left > 4) { PD4 } if (left > 5) { PD5 } if (left > 6) { PD6 })
    EACH(STORE_PD)
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

#define PS_MUL(r) x##r = _mm512_mul_ps(x##r, _mm512_load_ps(A(0, r, 16)));
#define PS_ADD(r) x##r = _mm512_add_round_ps(x##r, _mm512_load_ps(A(1, r, 16)), RD);
#define PS_DIV(r) x##r = _mm512_mask_div_round_ps(x##r, MASK(r), x##r, _mm512_load_ps(A(2, r, 16)), RU);
#define PS_SUB(r) x##r = _mm512_sub_round_ps(x##r, _mm512_load_ps(A(3, r, 16)), RZ);
#define PS_SQRT(r) \
    x##r = _mm512_sqrt_ps(_mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(x##r), _mm512_load_epi32(c->magnitude_f))));
#define PS_FMA(r) \
    x##r = _mm512_mask_fmadd_ps(x##r, MASK(r), _mm512_load_ps(A(5, r, 16)), _mm512_load_ps(B(5, r, 16)));
#define PS_INT(r) \
    x##r = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvt_roundps_epi32(_mm512_mul_ps(x##r, _mm512_load_ps(c->up_f)), RD)), _mm512_load_ps(c->down_f));
#define PS_NMSUB(r) \
    x##r = _mm512_fnmsub_round_ps(x##r, _mm512_load_ps(A(7, r, 16)), _mm512_load_ps(B(7, r, 16)), RU);
#define PS0 STEP(0, 16, PS_MUL)
#define PS1 STEP(1, 16, PS_ADD)
#define PS2 STEP(2, 16, PS_DIV)
#define PS3 STEP(3, 16, PS_SUB)
#define PS4 STEP(4, 16, PS_SQRT)
#define PS5 STEP(5, 16, PS_FMA)
#define PS6 STEP(6, 16, PS_INT)
#define PS7 STEP(7, 16, PS_NMSUB)
#define LOAD_PS(r) __m512 x##r = _mm512_loadu_ps(in + 16 * (r));
#define STORE_PS(r) _mm512_storeu_ps(out + 16 * (r), x##r);

HWSELFTEST_SIMD("avx512f") void PackedSingle(const void* operands, const void* start, void* end,
                                              std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    const __mmask16 mask[4] = {static_cast<__mmask16>(ChainMask(0)), static_cast<__mmask16>(ChainMask(1)),
                               static_cast<__mmask16>(ChainMask(2)), static_cast<__mmask16>(ChainMask(3))};
    EACH(LOAD_PS)
    HWSELFTEST_STRESS_ROUNDS(8, PS0 PS1 PS2 PS3 PS4 PS5 PS6 PS7,
        if (left > 0) { PS0 } if (left > 1) { PS1 } if (left > 2) { PS2 } if (left > 3) { PS3 }
        if (left > 4) { PS4 } if (left > 5) { PS5 } if (left > 6) { PS6 })
    EACH(STORE_PS)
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
