// SPDX-License-Identifier: Apache-2.0
// The AVX floating-point kernels: packed binary64 and binary32 on every YMM
// register but one, the SSE2 packed kernels' rounds in VEX encoding and 256
// bits. The functions of avx:: are compiled for AVX alone and run only after
// CPUID has reported AVX and XCR0 the OS's saving of the YMM state; each
// ends with VZEROUPPER.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/kernels.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace avx {

// Applies a one-argument macro to each chain's register number r. LOAD declares the locals x##r,
// and the step macros and STORE then name the same locals, so all of them must expand inside one
// function body.
#define EACH HWSELFTEST_STRESS_EACH_VECTOR
// Operands a and b of chain r in the round at s (index s + r).
#define A(r, width) (p + 2 * (width) * (r))
// With width 4, s = 2 and r = 3, p is o + 16, a starts at o + 40 and b at o + 44: index 5, eight
// doubles per index. The aligned loads below need each group of four on a 32-byte boundary.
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

// One chain through the first six steps, with x = 3, a = 0.5, b = 1: 1.5, 2.5, 5, 4.5, 20.25, 4.5.
#define PD_MUL(r) x##r = _mm256_mul_pd(x##r, _mm256_load_pd(A(r, 4)));
#define PD_ADD(r) x##r = _mm256_add_pd(x##r, _mm256_load_pd(B(r, 4)));
// s stays put within a round, so this a is the one PD_MUL used and the scaling cancels, leaving
// about x + b/a.
#define PD_DIV(r) x##r = _mm256_div_pd(x##r, _mm256_load_pd(A(r, 4)));
#define PD_SUB(r) x##r = _mm256_sub_pd(x##r, _mm256_load_pd(A(r, 4)));
// The square is never negative, so the root that follows cannot make a NaN; the pair leaves the
// magnitude about as it was but drops the sign.
#define PD_SQUARE(r) x##r = _mm256_mul_pd(x##r, x##r);
#define PD_SQRT(r) x##r = _mm256_sqrt_pd(x##r);
// Rounds b through int32 before adding it. With the reference's scale of 2^16, b = 0.3 becomes
// 19660.8, then 19661, then about 0.300003. As b stays below 2 in magnitude, the scaled value is
// below 2^17 and fits. The constants are read from memory because t needs the one register the
// chains leave free.
#define PD_INT(r)                                                               \
    {                                                                                    \
        __m256d t = _mm256_load_pd(B(r, 4));                                             \
        HWSELFTEST_STRESS_TIE(t, x##r); \
        const Constants* k = c;                                                        \
        HWSELFTEST_STRESS_OPAQUE(k);                                                  \
        t = _mm256_cvtepi32_pd(_mm256_cvtpd_epi32(_mm256_mul_pd(t, _mm256_load_pd(k->up)))); \
        x##r = _mm256_add_pd(x##r, _mm256_mul_pd(t, _mm256_load_pd(k->down)));          \
    }
// Adds a after a trip through binary32, which rounds away the low 29 of its 52 fraction bits;
// widening back is exact.
#define PD_NARROW(r)                                                            \
    {                                                                                 \
        __m256d t = _mm256_load_pd(A(r, 4));                                          \
        HWSELFTEST_STRESS_TIE(t, x##r);                                               \
        x##r = _mm256_add_pd(x##r, _mm256_cvtps_pd(_mm256_cvtpd_ps(t)));              \
    }
#define PD0 STEP(4, PD_MUL)
#define PD1 STEP(4, PD_ADD)
#define PD2 STEP(4, PD_DIV)
#define PD3 STEP(4, PD_SUB)
#define PD4 STEP(4, PD_SQUARE)
#define PD5 STEP(4, PD_SQRT)
#define PD6 STEP(4, PD_INT)
#define PD7 STEP(4, PD_NARROW)

// The count is in steps, not rounds: 19 steps are two rounds of eight, then PD0 to PD2 from the
// tail list.
HWSELFTEST_SIMD("avx") void PackedDouble(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    // Round to nearest, exceptions masked, denormals kept: a caller's other rounding mode would
    // change the result bits. Restoring the saved word also discards the flags raised here.
    _mm_setcsr(0x1F80);
// Chain r owns doubles 4r to 4r + 3 of both states. These accesses are unaligned, so only the
// operands carry an alignment rule.
#define LOAD(r) auto x##r = _mm256_loadu_pd(in + 4 * (r));
#define STORE(r) _mm256_storeu_pd(out + 4 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(8, PD0 PD1 PD2 PD3 PD4 PD5 PD6 PD7,
        if (left > 0) { PD0 } if (left > 1) { PD1 } if (left > 2) { PD2 } if (left > 3) { PD3 } if (left > 4) { PD4 } if (left > 5) { PD5 } if (left > 6) { PD6 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
    // Must follow the stores, since it clears the upper half of every YMM register; it spares
    // later SSE code the transition penalty.
    _mm256_zeroupper();
}

#define PS_MUL(r) x##r = _mm256_mul_ps(x##r, _mm256_load_ps(A(r, 8)));
#define PS_ADD(r) x##r = _mm256_add_ps(x##r, _mm256_load_ps(B(r, 8)));
#define PS_DIV(r) x##r = _mm256_div_ps(x##r, _mm256_load_ps(A(r, 8)));
#define PS_SUB(r) x##r = _mm256_sub_ps(x##r, _mm256_load_ps(A(r, 8)));
#define PS_SQUARE(r) x##r = _mm256_mul_ps(x##r, x##r);
#define PS_SQRT(r) x##r = _mm256_sqrt_ps(x##r);
// Both conversions are exact but for the rounding to int32: a magnitude up to 2^17 fits binary32's
// 24-bit significand.
#define PS_INT(r)                                                               \
    {                                                                                    \
        __m256 t = _mm256_load_ps(B(r, 8));                                              \
        HWSELFTEST_STRESS_TIE(t, x##r); \
        const Constants* k = c;                                                        \
        HWSELFTEST_STRESS_OPAQUE(k);                                                  \
        t = _mm256_cvtepi32_ps(_mm256_cvtps_epi32(_mm256_mul_ps(t, _mm256_load_ps(k->up_f)))); \
        x##r = _mm256_add_ps(x##r, _mm256_mul_ps(t, _mm256_load_ps(k->down_f)));        \
    }
#define PS0 STEP(8, PS_MUL)
#define PS1 STEP(8, PS_ADD)
#define PS2 STEP(8, PS_DIV)
#define PS3 STEP(8, PS_SUB)
#define PS4 STEP(8, PS_SQUARE)
#define PS5 STEP(8, PS_SQRT)
// The last step here: binary32 has no narrowing step, so a round is seven steps.
#define PS6 STEP(8, PS_INT)

HWSELFTEST_SIMD("avx") void PackedSingle(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
#define LOAD(r) auto x##r = _mm256_loadu_ps(in + 8 * (r));
#define STORE(r) _mm256_storeu_ps(out + 8 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(7, PS0 PS1 PS2 PS3 PS4 PS5 PS6,
        if (left > 0) { PS0 } if (left > 1) { PS1 } if (left > 2) { PS2 } if (left > 3) { PS3 } if (left > 4) { PS4 } if (left > 5) { PS5 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

}  // namespace avx
}  // namespace

// Entry points outside the unnamed namespace; they test nothing themselves, so the caller must
// have established AVX support first.
void AvxPackedDouble(const void* o, const void* in, void* out, std::size_t steps) {
    avx::PackedDouble(o, in, out, steps);
}
void AvxPackedSingle(const void* o, const void* in, void* out, std::size_t steps) {
    avx::PackedSingle(o, in, out, steps);
}

}  // namespace hwselftest::stress
