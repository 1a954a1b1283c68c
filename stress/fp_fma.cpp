// SPDX-License-Identifier: Apache-2.0
// The FMA3 kernels: packed binary64 and binary32 on every YMM register but
// one, a round of the four fused forms x*a+b, x*a-b, -(x*a)+b and -(x*a)-b,
// each rounded once, with multiplicands a within 2^-8 of 1 in magnitude. The
// functions of fma:: are compiled for FMA (with the AVX it implies) and run
// only after CPUID has reported FMA and AVX and XCR0 the YMM state.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/kernels.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace fma {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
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
#define PD_0(r) x##r = _mm256_fmadd_pd(x##r, _mm256_load_pd(A(r, 4)), _mm256_load_pd(B(r, 4)));
#define PD0 STEP(4, PD_0)
#define PD_1(r) x##r = _mm256_fmsub_pd(x##r, _mm256_load_pd(A(r, 4)), _mm256_load_pd(B(r, 4)));
#define PD1 STEP(4, PD_1)
#define PD_2(r) x##r = _mm256_fnmadd_pd(x##r, _mm256_load_pd(A(r, 4)), _mm256_load_pd(B(r, 4)));
#define PD2 STEP(4, PD_2)
#define PD_3(r) x##r = _mm256_fnmsub_pd(x##r, _mm256_load_pd(A(r, 4)), _mm256_load_pd(B(r, 4)));
#define PD3 STEP(4, PD_3)

HWSELFTEST_SIMD("fma") void PackedDouble(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
#define LOAD(r) auto x##r = _mm256_loadu_pd(in + 4 * (r));
#define STORE(r) _mm256_storeu_pd(out + 4 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(4, PD0 PD1 PD2 PD3,
        if (left > 0) { PD0 } if (left > 1) { PD1 } if (left > 2) { PD2 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

#define PS_0(r) x##r = _mm256_fmadd_ps(x##r, _mm256_load_ps(A(r, 8)), _mm256_load_ps(B(r, 8)));
#define PS0 STEP(8, PS_0)
#define PS_1(r) x##r = _mm256_fmsub_ps(x##r, _mm256_load_ps(A(r, 8)), _mm256_load_ps(B(r, 8)));
#define PS1 STEP(8, PS_1)
#define PS_2(r) x##r = _mm256_fnmadd_ps(x##r, _mm256_load_ps(A(r, 8)), _mm256_load_ps(B(r, 8)));
#define PS2 STEP(8, PS_2)
#define PS_3(r) x##r = _mm256_fnmsub_ps(x##r, _mm256_load_ps(A(r, 8)), _mm256_load_ps(B(r, 8)));
#define PS3 STEP(8, PS_3)

HWSELFTEST_SIMD("fma") void PackedSingle(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
#define LOAD(r) auto x##r = _mm256_loadu_ps(in + 8 * (r));
#define STORE(r) _mm256_storeu_ps(out + 8 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(4, PS0 PS1 PS2 PS3,
        if (left > 0) { PS0 } if (left > 1) { PS1 } if (left > 2) { PS2 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

}  // namespace fma
}  // namespace

void FmaPackedDouble(const void* o, const void* in, void* out, std::size_t steps) {
    fma::PackedDouble(o, in, out, steps);
}
void FmaPackedSingle(const void* o, const void* in, void* out, std::size_t steps) {
    fma::PackedSingle(o, in, out, steps);
}

}  // namespace hwselftest::stress
