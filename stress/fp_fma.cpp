// The FMA3 kernels: packed binary64 and binary32 on every YMM register, a
// round of the four fused forms x*a+b, x*a-b, -(x*a)+b and -(x*a)-b, each
// rounded once. The functions of fma:: are compiled for FMA (with the AVX it
// implies) and run only after CPUID has reported FMA and AVX and XCR0 the
// YMM state.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/kernels.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace fma {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
// Operands a and b of chain r at step s + k.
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

#define PD_MADD(r) x##r = _mm256_fmadd_pd(x##r, _mm256_load_pd(A(0, r, 4)), _mm256_load_pd(B(0, r, 4)));
#define PD_MSUB(r) x##r = _mm256_fmsub_pd(x##r, _mm256_load_pd(A(1, r, 4)), _mm256_load_pd(B(1, r, 4)));
#define PD_NMADD(r) x##r = _mm256_fnmadd_pd(x##r, _mm256_load_pd(A(2, r, 4)), _mm256_load_pd(B(2, r, 4)));
#define PD_NMSUB(r) x##r = _mm256_fnmsub_pd(x##r, _mm256_load_pd(A(3, r, 4)), _mm256_load_pd(B(3, r, 4)));
#define PD0 STEP(0, 4, PD_MADD)
#define PD1 STEP(1, 4, PD_MSUB)
#define PD2 STEP(2, 4, PD_NMADD)
#define PD3 STEP(3, 4, PD_NMSUB)
#define LOAD_PD(r) __m256d x##r = _mm256_loadu_pd(in + 4 * (r));
#define STORE_PD(r) _mm256_storeu_pd(out + 4 * (r), x##r);

HWSELFTEST_SIMD("fma") void PackedDouble(const void* operands, const void* start, void* end,
                                          std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    EACH(LOAD_PD)
    HWSELFTEST_STRESS_ROUNDS(4, PD0 PD1 PD2 PD3,
        if (left > 0) { PD0 } if (left > 1) { PD1 } if (left > 2) { PD2 })
    EACH(STORE_PD)
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

#define PS_MADD(r) x##r = _mm256_fmadd_ps(x##r, _mm256_load_ps(A(0, r, 8)), _mm256_load_ps(B(0, r, 8)));
#define PS_MSUB(r) x##r = _mm256_fmsub_ps(x##r, _mm256_load_ps(A(1, r, 8)), _mm256_load_ps(B(1, r, 8)));
#define PS_NMADD(r) x##r = _mm256_fnmadd_ps(x##r, _mm256_load_ps(A(2, r, 8)), _mm256_load_ps(B(2, r, 8)));
#define PS_NMSUB(r) x##r = _mm256_fnmsub_ps(x##r, _mm256_load_ps(A(3, r, 8)), _mm256_load_ps(B(3, r, 8)));
#define PS0 STEP(0, 8, PS_MADD)
#define PS1 STEP(1, 8, PS_MSUB)
#define PS2 STEP(2, 8, PS_NMADD)
#define PS3 STEP(3, 8, PS_NMSUB)
#define LOAD_PS(r) __m256 x##r = _mm256_loadu_ps(in + 8 * (r));
#define STORE_PS(r) _mm256_storeu_ps(out + 8 * (r), x##r);

HWSELFTEST_SIMD("fma") void PackedSingle(const void* operands, const void* start, void* end,
                                          std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    EACH(LOAD_PS)
    HWSELFTEST_STRESS_ROUNDS(4, PS0 PS1 PS2 PS3,
        if (left > 0) { PS0 } if (left > 1) { PS1 } if (left > 2) { PS2 })
    EACH(STORE_PS)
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
