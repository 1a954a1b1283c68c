// The SSE2 floating-point kernels: packed and scalar, binary64 and binary32,
// on every XMM register (8 in 32-bit code, 16 in 64-bit code). A round is
// seven steps: multiply, add, divide, subtract, square root of the absolute
// value, a round trip through int32 (and for binary64 one through binary32).
// MXCSR is set to round to nearest with every exception masked and put back.
// The functions of sse2:: are compiled for SSE2 alone (cpu/simd.h) and run
// only after CPUID has reported it; the operands lie on 16-byte boundaries.
#include <emmintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/kernels.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace sse2 {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
#define LOAD_PD(r) __m128d x##r = _mm_loadu_pd(in + 2 * (r));
#define STORE_PD(r) _mm_storeu_pd(out + 2 * (r), x##r);
#define LOAD_PS(r) __m128 x##r = _mm_loadu_ps(in + 4 * (r));
#define STORE_PS(r) _mm_storeu_ps(out + 4 * (r), x##r);
// Operand a of chain r at step s + k (index s + k + r), 16 bytes each.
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

#define TAIL7(STEP) \
    if (left > 0) { STEP##0 } \
    if (left > 1) { STEP##1 } \
    if (left > 2) { STEP##2 } \
    if (left > 3) { STEP##3 } \
    if (left > 4) { STEP##4 } \
    if (left > 5) { STEP##5 }

// --- packed binary64 ---------------------------------------------------------
#define PD_MUL(r) x##r = _mm_mul_pd(x##r, _mm_load_pd(A(0, r, 2)));
#define PD_ADD(r) x##r = _mm_add_pd(x##r, _mm_load_pd(A(1, r, 2)));
#define PD_DIV(r) x##r = _mm_div_pd(x##r, _mm_load_pd(A(2, r, 2)));
#define PD_SUB(r) x##r = _mm_sub_pd(x##r, _mm_load_pd(A(3, r, 2)));
#define PD_SQRT(r) \
    x##r = _mm_sqrt_pd(_mm_and_pd(x##r, _mm_load_pd(reinterpret_cast<const double*>(c->magnitude))));
#define PD_INT(r) \
    x##r = _mm_mul_pd(_mm_cvtepi32_pd(_mm_cvtpd_epi32(_mm_mul_pd(x##r, _mm_load_pd(c->up)))), _mm_load_pd(c->down));
#define PD_NARROW(r) x##r = _mm_cvtps_pd(_mm_cvtpd_ps(x##r));
#define PD0 STEP(0, 2, PD_MUL)
#define PD1 STEP(1, 2, PD_ADD)
#define PD2 STEP(2, 2, PD_DIV)
#define PD3 STEP(3, 2, PD_SUB)
#define PD4 STEP(4, 2, PD_SQRT)
#define PD5 STEP(5, 2, PD_INT)
#define PD6 STEP(6, 2, PD_NARROW)

HWSELFTEST_SIMD("sse2") void PackedDouble(const void* operands, const void* start, void* end,
                                           std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    EACH(LOAD_PD)
    HWSELFTEST_STRESS_ROUNDS(7, PD0 PD1 PD2 PD3 PD4 PD5 PD6, TAIL7(PD))
    EACH(STORE_PD)
    _mm_setcsr(saved);
}

// --- packed binary32 ---------------------------------------------------------
#define PS_MUL(r) x##r = _mm_mul_ps(x##r, _mm_load_ps(A(0, r, 4)));
#define PS_ADD(r) x##r = _mm_add_ps(x##r, _mm_load_ps(A(1, r, 4)));
#define PS_DIV(r) x##r = _mm_div_ps(x##r, _mm_load_ps(A(2, r, 4)));
#define PS_SUB(r) x##r = _mm_sub_ps(x##r, _mm_load_ps(A(3, r, 4)));
#define PS_SQRT(r) \
    x##r = _mm_sqrt_ps(_mm_and_ps(x##r, _mm_load_ps(reinterpret_cast<const float*>(c->magnitude_f))));
#define PS_INT(r) \
    x##r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(x##r, _mm_load_ps(c->up_f)))), _mm_load_ps(c->down_f));
#define PS0 STEP(0, 4, PS_MUL)
#define PS1 STEP(1, 4, PS_ADD)
#define PS2 STEP(2, 4, PS_DIV)
#define PS3 STEP(3, 4, PS_SUB)
#define PS4 STEP(4, 4, PS_SQRT)
#define PS5 STEP(5, 4, PS_INT)

#define TAIL6(STEP) \
    if (left > 0) { STEP##0 } \
    if (left > 1) { STEP##1 } \
    if (left > 2) { STEP##2 } \
    if (left > 3) { STEP##3 } \
    if (left > 4) { STEP##4 }

HWSELFTEST_SIMD("sse2") void PackedSingle(const void* operands, const void* start, void* end,
                                           std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    EACH(LOAD_PS)
    HWSELFTEST_STRESS_ROUNDS(6, PS0 PS1 PS2 PS3 PS4 PS5, TAIL6(PS))
    EACH(STORE_PS)
    _mm_setcsr(saved);
}

// --- scalar binary64: lane 0 computes, lane 1 must stay as it started --------
#define SD_MUL(r) x##r = _mm_mul_sd(x##r, _mm_load_pd(A(0, r, 2)));
#define SD_ADD(r) x##r = _mm_add_sd(x##r, _mm_load_pd(A(1, r, 2)));
#define SD_DIV(r) x##r = _mm_div_sd(x##r, _mm_load_pd(A(2, r, 2)));
#define SD_SUB(r) x##r = _mm_sub_sd(x##r, _mm_load_pd(A(3, r, 2)));
#define SD_SQRT(r) \
    x##r = _mm_sqrt_sd(x##r, _mm_and_pd(x##r, _mm_load_pd(reinterpret_cast<const double*>(c->low_magnitude))));
#define SD_INT(r) \
    x##r = _mm_mul_sd(_mm_cvtsi32_sd(x##r, _mm_cvtsd_si32(_mm_mul_sd(x##r, _mm_load_sd(c->up)))), _mm_load_sd(c->down));
#define SD_NARROW(r) x##r = _mm_cvtss_sd(x##r, _mm_cvtsd_ss(_mm_castpd_ps(x##r), x##r));
#define SD0 STEP(0, 2, SD_MUL)
#define SD1 STEP(1, 2, SD_ADD)
#define SD2 STEP(2, 2, SD_DIV)
#define SD3 STEP(3, 2, SD_SUB)
#define SD4 STEP(4, 2, SD_SQRT)
#define SD5 STEP(5, 2, SD_INT)
#define SD6 STEP(6, 2, SD_NARROW)

HWSELFTEST_SIMD("sse2") void ScalarDouble(const void* operands, const void* start, void* end,
                                           std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    EACH(LOAD_PD)
    HWSELFTEST_STRESS_ROUNDS(7, SD0 SD1 SD2 SD3 SD4 SD5 SD6, TAIL7(SD))
    EACH(STORE_PD)
    _mm_setcsr(saved);
}

// --- scalar binary32 ----------------------------------------------------------
#define SS_MUL(r) x##r = _mm_mul_ss(x##r, _mm_load_ps(A(0, r, 4)));
#define SS_ADD(r) x##r = _mm_add_ss(x##r, _mm_load_ps(A(1, r, 4)));
#define SS_DIV(r) x##r = _mm_div_ss(x##r, _mm_load_ps(A(2, r, 4)));
#define SS_SUB(r) x##r = _mm_sub_ss(x##r, _mm_load_ps(A(3, r, 4)));
#define SS_SQRT(r) \
    x##r = _mm_sqrt_ss(_mm_and_ps(x##r, _mm_load_ps(reinterpret_cast<const float*>(c->low_magnitude_f))));
#define SS_INT(r) \
    x##r = _mm_mul_ss(_mm_cvtsi32_ss(x##r, _mm_cvtss_si32(_mm_mul_ss(x##r, _mm_load_ss(c->up_f)))), _mm_load_ss(c->down_f));
#define SS0 STEP(0, 4, SS_MUL)
#define SS1 STEP(1, 4, SS_ADD)
#define SS2 STEP(2, 4, SS_DIV)
#define SS3 STEP(3, 4, SS_SUB)
#define SS4 STEP(4, 4, SS_SQRT)
#define SS5 STEP(5, 4, SS_INT)

HWSELFTEST_SIMD("sse2") void ScalarSingle(const void* operands, const void* start, void* end,
                                           std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    EACH(LOAD_PS)
    HWSELFTEST_STRESS_ROUNDS(6, SS0 SS1 SS2 SS3 SS4 SS5, TAIL6(SS))
    EACH(STORE_PS)
    _mm_setcsr(saved);
}

}  // namespace sse2
}  // namespace

void Sse2PackedDouble(const void* o, const void* in, void* out, std::size_t steps) {
    sse2::PackedDouble(o, in, out, steps);
}
void Sse2PackedSingle(const void* o, const void* in, void* out, std::size_t steps) {
    sse2::PackedSingle(o, in, out, steps);
}
void Sse2ScalarDouble(const void* o, const void* in, void* out, std::size_t steps) {
    sse2::ScalarDouble(o, in, out, steps);
}
void Sse2ScalarSingle(const void* o, const void* in, void* out, std::size_t steps) {
    sse2::ScalarSingle(o, in, out, steps);
}

}  // namespace hwselftest::stress
