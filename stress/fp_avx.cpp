// The AVX floating-point kernels: packed binary64 and binary32 on every YMM
// register, the same seven-step round as the SSE2 kernels in VEX encoding
// and 256 bits (the binary32 one without the binary64 round trip). The
// functions of avx:: are compiled for AVX alone and run only after CPUID has
// reported AVX and XCR0 the OS's saving of the YMM state; the compiler ends
// each with VZEROUPPER.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/kernels.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace avx {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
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

#define PD_MUL(r) x##r = _mm256_mul_pd(x##r, _mm256_load_pd(A(0, r, 4)));
#define PD_ADD(r) x##r = _mm256_add_pd(x##r, _mm256_load_pd(A(1, r, 4)));
#define PD_DIV(r) x##r = _mm256_div_pd(x##r, _mm256_load_pd(A(2, r, 4)));
#define PD_SUB(r) x##r = _mm256_sub_pd(x##r, _mm256_load_pd(A(3, r, 4)));
#define PD_SQRT(r) \
    x##r = _mm256_sqrt_pd(_mm256_and_pd(x##r, _mm256_load_pd(reinterpret_cast<const double*>(c->magnitude))));
#define PD_INT(r) \
    x##r = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_cvtpd_epi32(_mm256_mul_pd(x##r, _mm256_load_pd(c->up)))), _mm256_load_pd(c->down));
#define PD_NARROW(r) x##r = _mm256_cvtps_pd(_mm256_cvtpd_ps(x##r));
#define PD0 STEP(0, 4, PD_MUL)
#define PD1 STEP(1, 4, PD_ADD)
#define PD2 STEP(2, 4, PD_DIV)
#define PD3 STEP(3, 4, PD_SUB)
#define PD4 STEP(4, 4, PD_SQRT)
#define PD5 STEP(5, 4, PD_INT)
#define PD6 STEP(6, 4, PD_NARROW)
#define LOAD_PD(r) __m256d x##r = _mm256_loadu_pd(in + 4 * (r));
#define STORE_PD(r) _mm256_storeu_pd(out + 4 * (r), x##r);

HWSELFTEST_SIMD("avx") void PackedDouble(const void* operands, const void* start, void* end,
                                          std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    EACH(LOAD_PD)
    HWSELFTEST_STRESS_ROUNDS(7, PD0 PD1 PD2 PD3 PD4 PD5 PD6,
        if (left > 0) { PD0 } if (left > 1) { PD1 } if (left > 2) { PD2 }
        if (left > 3) { PD3 } if (left > 4) { PD4 } if (left > 5) { PD5 })
    EACH(STORE_PD)
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

#define PS_MUL(r) x##r = _mm256_mul_ps(x##r, _mm256_load_ps(A(0, r, 8)));
#define PS_ADD(r) x##r = _mm256_add_ps(x##r, _mm256_load_ps(A(1, r, 8)));
#define PS_DIV(r) x##r = _mm256_div_ps(x##r, _mm256_load_ps(A(2, r, 8)));
#define PS_SUB(r) x##r = _mm256_sub_ps(x##r, _mm256_load_ps(A(3, r, 8)));
#define PS_SQRT(r) \
    x##r = _mm256_sqrt_ps(_mm256_and_ps(x##r, _mm256_load_ps(reinterpret_cast<const float*>(c->magnitude_f))));
#define PS_INT(r) \
    x##r = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtps_epi32(_mm256_mul_ps(x##r, _mm256_load_ps(c->up_f)))), _mm256_load_ps(c->down_f));
#define PS0 STEP(0, 8, PS_MUL)
#define PS1 STEP(1, 8, PS_ADD)
#define PS2 STEP(2, 8, PS_DIV)
#define PS3 STEP(3, 8, PS_SUB)
#define PS4 STEP(4, 8, PS_SQRT)
#define PS5 STEP(5, 8, PS_INT)
#define LOAD_PS(r) __m256 x##r = _mm256_loadu_ps(in + 8 * (r));
#define STORE_PS(r) _mm256_storeu_ps(out + 8 * (r), x##r);

HWSELFTEST_SIMD("avx") void PackedSingle(const void* operands, const void* start, void* end,
                                          std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    EACH(LOAD_PS)
    HWSELFTEST_STRESS_ROUNDS(6, PS0 PS1 PS2 PS3 PS4 PS5,
        if (left > 0) { PS0 } if (left > 1) { PS1 } if (left > 2) { PS2 }
        if (left > 3) { PS3 } if (left > 4) { PS4 })
    EACH(STORE_PS)
    _mm_setcsr(saved);
    _mm256_zeroupper();
}

}  // namespace avx
}  // namespace

void AvxPackedDouble(const void* o, const void* in, void* out, std::size_t steps) {
    avx::PackedDouble(o, in, out, steps);
}
void AvxPackedSingle(const void* o, const void* in, void* out, std::size_t steps) {
    avx::PackedSingle(o, in, out, steps);
}

}  // namespace hwselftest::stress
