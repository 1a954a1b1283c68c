// SPDX-License-Identifier: Apache-2.0
// The SSE2 floating-point kernels: packed and scalar, binary64 and binary32,
// on every XMM register but one (7 in 32-bit code, 15 in 64-bit code). A
// round multiplies by a, adds b, divides by a, subtracts a, squares, takes
// the square root, adds b rounded to a multiple of 2^-16 through int32, and
// for binary64 adds a rounded through binary32 (stress/kernels.h says why
// the chain itself is never rounded). MXCSR is set to round to nearest with
// every exception masked and put back. The functions of sse2:: are compiled
// for SSE2 alone (cpu/simd.h) and run only after CPUID has reported it; the
// operands lie on 16-byte boundaries. The scalar kernels change lane 0 only;
// the upper lanes must come back as they started.
#include <emmintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/kernels.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace sse2 {

// EACH(M) expands M(r) once for each chain number r, and the step macros paste that number into
// the variable name x##r. A step macro therefore only compiles where LOAD has already declared the
// chains.
#define EACH HWSELFTEST_STRESS_EACH_VECTOR
// Operands a and b of chain r in the round at s (index s + r).
#define A(r, width) (p + 2 * (width) * (r))
// The width is the number of elements in a vector, so one index holds a and then b, two vectors in
// all. At width 2, chain 3 finds its a at p + 12 and its b at p + 14. Because chain r reads index
// s + r, the pair chain 1 uses at s is the one chain 0 uses at s + 1, and the operands must reach
// as far past the last s as the highest chain number.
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

// --- packed binary64 ---------------------------------------------------------
#define PD_MUL(r) x##r = _mm_mul_pd(x##r, _mm_load_pd(A(r, 2)));
#define PD_ADD(r) x##r = _mm_add_pd(x##r, _mm_load_pd(B(r, 2)));
// Dividing by the factor just multiplied in leaves x + b / a, which keeps the chain from growing
// with each product. For x = 1.5, a = 2 and b = 3 the round runs 3, 6, 3, then 1 after the
// subtraction, 1 after the square and the root, 4 after PD_INT and 6 after PD_NARROW.
#define PD_DIV(r) x##r = _mm_div_pd(x##r, _mm_load_pd(A(r, 2)));
#define PD_SUB(r) x##r = _mm_sub_pd(x##r, _mm_load_pd(A(r, 2)));
// The square must come directly before the root: the subtraction can leave a negative chain, and
// the root of that would be a NaN that every later step carries on. Square and root together give
// the magnitude, so -3 becomes 9 and then 3.
#define PD_SQUARE(r) x##r = _mm_mul_pd(x##r, x##r);
#define PD_SQRT(r) x##r = _mm_sqrt_pd(x##r);
// Scaling by a power of two is exact, so the only rounding is in the conversion to int32, which
// follows MXCSR. A b of 1.00001 becomes 65536.65536, then 65537, and 1.0000152587890625 is added.
// The magnitude of b must stay below 2^15, or the scaled value leaves int32 and the conversion
// returns its indefinite value. Each chain hides the constants' pointer again in k, so the
// compiler cannot reuse one chain's load for the next.
#define PD_INT(r)                                                            \
    {                                                                                 \
        __m128d t = _mm_load_pd(B(r, 2));                                             \
        HWSELFTEST_STRESS_TIE(t, x##r); \
        const Constants* k = c;                                                        \
        HWSELFTEST_STRESS_OPAQUE(k);                                               \
        t = _mm_cvtepi32_pd(_mm_cvtpd_epi32(_mm_mul_pd(t, _mm_load_pd(k->up))));       \
        x##r = _mm_add_pd(x##r, _mm_mul_pd(t, _mm_load_pd(k->down)));                 \
    }
// The operand goes through binary32, not the chain: narrowing the chain would cut its significand
// from 53 bits to 24 and lose any difference held in the low 29. The two floats sit in the low
// half of the register between the conversions, and widening them again is exact.
#define PD_NARROW(r)                                                         \
    {                                                                              \
        __m128d t = _mm_load_pd(A(r, 2));                                          \
        HWSELFTEST_STRESS_TIE(t, x##r);                                            \
        x##r = _mm_add_pd(x##r, _mm_cvtps_pd(_mm_cvtpd_ps(t)));                    \
    }
// The digits give the order within a round. The same macros serve the whole round and the
// shortened one at the end, so both run the steps in one order and PD5 never comes without PD4
// before it.
#define PD0 STEP(2, PD_MUL)
#define PD1 STEP(2, PD_ADD)
#define PD2 STEP(2, PD_DIV)
#define PD3 STEP(2, PD_SUB)
#define PD4 STEP(2, PD_SQUARE)
#define PD5 STEP(2, PD_SQRT)
#define PD6 STEP(2, PD_INT)
// The last step has no place in the shortened round, since eight steps left over would make a
// whole one. With 19 steps there are two whole rounds and then PD0, PD1 and PD2.
#define PD7 STEP(2, PD_NARROW)

// Values flow from start through the x variables to end, and nothing is written to end before the
// last step. The operands need 16-byte alignment because _mm_load_pd faults without it; start and
// end go through unaligned loads and stores. The count is in single steps, not rounds.
HWSELFTEST_SIMD("sse2") void PackedDouble(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    // The saved word holds the sticky exception flags too, so writing it back also drops the
    // inexact flags the kernel raised.
    const unsigned saved = _mm_getcsr();
    // This value also leaves flush-to-zero and denormals-are-zero off and clears the flags. It has
    // to be set before the first step, or the caller's rounding mode would change the results.
    _mm_setcsr(0x1F80);
// LOAD declares the chain's variable as well as filling it, so it must expand in the function's
// own scope. Both macros are undefined after use because the next kernel defines them again for
// another element type.
#define LOAD(r) auto x##r = _mm_loadu_pd(in + 2 * (r));
#define STORE(r) _mm_storeu_pd(out + 2 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(8, PD0 PD1 PD2 PD3 PD4 PD5 PD6 PD7,
        if (left > 0) { PD0 } if (left > 1) { PD1 } if (left > 2) { PD2 } if (left > 3) { PD3 } if (left > 4) { PD4 } if (left > 5) { PD5 } if (left > 6) { PD6 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
}

// --- packed binary32 ---------------------------------------------------------
#define PS_MUL(r) x##r = _mm_mul_ps(x##r, _mm_load_ps(A(r, 4)));
// At width 4 an index spans 8 floats, the same 32 bytes as the 4 doubles of the binary64 kernels.
#define PS_ADD(r) x##r = _mm_add_ps(x##r, _mm_load_ps(B(r, 4)));
#define PS_DIV(r) x##r = _mm_div_ps(x##r, _mm_load_ps(A(r, 4)));
#define PS_SUB(r) x##r = _mm_sub_ps(x##r, _mm_load_ps(A(r, 4)));
#define PS_SQUARE(r) x##r = _mm_mul_ps(x##r, x##r);
#define PS_SQRT(r) x##r = _mm_sqrt_ps(x##r);
// A b of 0.3 becomes about 19660.8, then 19661, and 0.3000030517578125 is added. From 128 up the
// scaled float is at least 2^23 and already an integer, so the conversion has nothing left to
// round; the limit of 2^15 holds here as well.
#define PS_INT(r)                                                            \
    {                                                                                 \
        __m128 t = _mm_load_ps(B(r, 4));                                              \
        HWSELFTEST_STRESS_TIE(t, x##r); \
        const Constants* k = c;                                                        \
        HWSELFTEST_STRESS_OPAQUE(k);                                               \
        t = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(t, _mm_load_ps(k->up_f))));     \
        x##r = _mm_add_ps(x##r, _mm_mul_ps(t, _mm_load_ps(k->down_f)));               \
    }
#define PS0 STEP(4, PS_MUL)
#define PS1 STEP(4, PS_ADD)
#define PS2 STEP(4, PS_DIV)
#define PS3 STEP(4, PS_SUB)
#define PS4 STEP(4, PS_SQUARE)
#define PS5 STEP(4, PS_SQRT)
// The round ends here at seven steps: the chain is binary32 already, so there is no narrowing
// step. At most six can be left over, which is why the shortened round stops at PS5.
#define PS6 STEP(4, PS_INT)

HWSELFTEST_SIMD("sse2") void PackedSingle(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
#define LOAD(r) auto x##r = _mm_loadu_ps(in + 4 * (r));
#define STORE(r) _mm_storeu_ps(out + 4 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(7, PS0 PS1 PS2 PS3 PS4 PS5 PS6,
        if (left > 0) { PS0 } if (left > 1) { PS1 } if (left > 2) { PS2 } if (left > 3) { PS3 } if (left > 4) { PS4 } if (left > 5) { PS5 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
}

// --- scalar binary64 ---------------------------------------------------------
#define SD_MUL(r) x##r = _mm_mul_sd(x##r, _mm_load_pd(A(r, 2)));
// The scalar intrinsics copy the upper lane from their first argument, so the chain must stand
// first; with the arguments swapped, the operand's upper lane would replace it. The load still
// reads all 16 bytes and needs their alignment.
#define SD_ADD(r) x##r = _mm_add_sd(x##r, _mm_load_pd(B(r, 2)));
#define SD_DIV(r) x##r = _mm_div_sd(x##r, _mm_load_pd(A(r, 2)));
#define SD_SUB(r) x##r = _mm_sub_sd(x##r, _mm_load_pd(A(r, 2)));
#define SD_SQUARE(r) x##r = _mm_mul_sd(x##r, x##r);
// The second argument supplies the value for the root and the first the upper lane, hence the
// chain twice.
#define SD_SQRT(r) x##r = _mm_sqrt_sd(x##r, x##r);
// The integer passes through a general register here, not through a vector as in PD_INT. The upper
// lane of t still holds part of b, which does no harm because _mm_add_sd adds lane 0 alone.
#define SD_INT(r)                                                            \
    {                                                                                 \
        __m128d t = _mm_load_pd(B(r, 2));                                             \
        HWSELFTEST_STRESS_TIE(t, x##r); \
        const Constants* k = c;                                                        \
        HWSELFTEST_STRESS_OPAQUE(k);                                               \
        t = _mm_cvtsi32_sd(t, _mm_cvtsd_si32(_mm_mul_sd(t, _mm_load_pd(k->up))));     \
        x##r = _mm_add_sd(x##r, _mm_mul_sd(t, _mm_load_pd(k->down)));                 \
    }
// Both conversions merge into t, so its other lanes keep bits of a; only lane 0 reaches the chain.
#define SD_NARROW(r)                                                         \
    {                                                                              \
        __m128d t = _mm_load_pd(A(r, 2));                                          \
        HWSELFTEST_STRESS_TIE(t, x##r);                                            \
        t = _mm_cvtss_sd(t, _mm_cvtsd_ss(_mm_castpd_ps(t), t));                    \
        x##r = _mm_add_sd(x##r, t);                                                \
    }
#define SD0 STEP(2, SD_MUL)
#define SD1 STEP(2, SD_ADD)
#define SD2 STEP(2, SD_DIV)
#define SD3 STEP(2, SD_SUB)
#define SD4 STEP(2, SD_SQUARE)
#define SD5 STEP(2, SD_SQRT)
#define SD6 STEP(2, SD_INT)
#define SD7 STEP(2, SD_NARROW)

// Start and end hold two doubles for each chain although only the first is computed. The second
// travels from LOAD to STORE untouched, so a scalar instruction that disturbed it would show in
// end.
HWSELFTEST_SIMD("sse2") void ScalarDouble(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const double* o = static_cast<const double*>(operands);
    const double* in = static_cast<const double*>(start);
    double* out = static_cast<double*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
#define LOAD(r) auto x##r = _mm_loadu_pd(in + 2 * (r));
#define STORE(r) _mm_storeu_pd(out + 2 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(8, SD0 SD1 SD2 SD3 SD4 SD5 SD6 SD7,
        if (left > 0) { SD0 } if (left > 1) { SD1 } if (left > 2) { SD2 } if (left > 3) { SD3 } if (left > 4) { SD4 } if (left > 5) { SD5 } if (left > 6) { SD6 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
}

// --- scalar binary32 ---------------------------------------------------------
#define SS_MUL(r) x##r = _mm_mul_ss(x##r, _mm_load_ps(A(r, 4)));
#define SS_ADD(r) x##r = _mm_add_ss(x##r, _mm_load_ps(B(r, 4)));
#define SS_DIV(r) x##r = _mm_div_ss(x##r, _mm_load_ps(A(r, 4)));
#define SS_SUB(r) x##r = _mm_sub_ss(x##r, _mm_load_ps(A(r, 4)));
#define SS_SQUARE(r) x##r = _mm_mul_ss(x##r, x##r);
// _mm_sqrt_ss has a single argument, so _mm_move_ss states the merge: lane 0 from the root, lanes
// 1 to 3 from the chain.
#define SS_SQRT(r) x##r = _mm_move_ss(x##r, _mm_sqrt_ss(x##r));
// The conversion must be the rounding one: a truncating _mm_cvttss_si32 would turn 19660.8 into
// 19660 instead of 19661.
#define SS_INT(r)                                                            \
    {                                                                                 \
        __m128 t = _mm_load_ps(B(r, 4));                                              \
        HWSELFTEST_STRESS_TIE(t, x##r); \
        const Constants* k = c;                                                        \
        HWSELFTEST_STRESS_OPAQUE(k);                                               \
        t = _mm_cvtsi32_ss(t, _mm_cvtss_si32(_mm_mul_ss(t, _mm_load_ps(k->up_f))));   \
        x##r = _mm_add_ss(x##r, _mm_mul_ss(t, _mm_load_ps(k->down_f)));               \
    }
#define SS0 STEP(4, SS_MUL)
#define SS1 STEP(4, SS_ADD)
#define SS2 STEP(4, SS_DIV)
#define SS3 STEP(4, SS_SUB)
#define SS4 STEP(4, SS_SQUARE)
#define SS5 STEP(4, SS_SQRT)
#define SS6 STEP(4, SS_INT)

HWSELFTEST_SIMD("sse2") void ScalarSingle(const void* operands, const void* start, void* end,
                                 std::size_t steps) {
    const float* o = static_cast<const float*>(operands);
    const float* in = static_cast<const float*>(start);
    float* out = static_cast<float*>(end);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
#define LOAD(r) auto x##r = _mm_loadu_ps(in + 4 * (r));
// All four lanes are stored, so the three that must not change can be compared along with the
// result.
#define STORE(r) _mm_storeu_ps(out + 4 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(7, SS0 SS1 SS2 SS3 SS4 SS5 SS6,
        if (left > 0) { SS0 } if (left > 1) { SS1 } if (left > 2) { SS2 } if (left > 3) { SS3 } if (left > 4) { SS4 } if (left > 5) { SS5 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm_setcsr(saved);
}

}  // namespace sse2
}  // namespace

// The kernels have internal linkage, and these functions are the way in from outside. They check
// neither the processor nor the alignment; both are up to the caller.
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
