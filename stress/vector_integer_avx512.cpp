// SPDX-License-Identifier: Apache-2.0
// The AVX-512 vector integer kernels (stress/vector_integer_avx512.h): 30
// chains in 64-bit code, 6 in 32-bit code. The functions of each namespace
// are compiled for AVX-512F and that namespace's subset alone and run only
// after CPUID has reported both and XCR0 the OS's saving of the opmask and
// ZMM state.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/registers.h"
#include "stress/vector_integer.h"
#include "stress/vector_integer_avx512.h"

// GCC 12's intrinsics pass an "undefined" vector as the unused merge source
// (of VPSHUFD here), which its own uninitialised-use warning flags.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace hwselftest::stress {
namespace {

#if defined(__x86_64__)
#  define E(M)                                                                               \
    HWSELFTEST_STRESS_EACH7(M) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15) M(16) M(17) \
    M(18) M(19) M(20) M(21) M(22) M(23) M(24) M(25) M(26) M(27)
#else
#  define E(M) M(0) M(1) M(2) M(3) M(4) M(5)
#endif

#define A(r) _mm512_load_si512(p + 2 * (r))
#define B(r) _mm512_load_si512(p + 2 * (r) + 1)
#define STEP(OP)                        \
    {                                   \
        const __m512i* p = o + 2 * s;   \
        HWSELFTEST_STRESS_OPAQUE(p);    \
        E(OP)                           \
    }
#define CHAIN(r, EXPR)                                   \
    {                                                    \
        __m512i t = _mm512_shuffle_epi32(x##r, static_cast<_MM_PERM_ENUM>(kRotate)); \
        HWSELFTEST_STRESS_TIE_ZMM(t, x##r);              \
        x##r = _mm512_add_epi32(EXPR, t);                \
        __asm__ volatile("" : "+v"(x##r));               \
    }
#define LOAD(r) __m512i x##r = _mm512_loadu_si512(in + (r));
#define STORE(r) _mm512_storeu_si512(out + (r), x##r);
// A kernel of two steps or more: its rounds, then the steps of a partial one.
#define KERNEL(ext, PERIOD, ROUND, TAIL)                                        \
    HWSELFTEST_SIMD("avx512f," ext) void Integer(const void* operands, const void* start, \
                                                  void* end, std::size_t steps) { \
        const __m512i* o = static_cast<const __m512i*>(operands);               \
        const __m512i* in = static_cast<const __m512i*>(start);                 \
        __m512i* out = static_cast<__m512i*>(end);                              \
        E(LOAD)                                                                 \
        HWSELFTEST_STRESS_ROUNDS(PERIOD, ROUND, TAIL)                           \
        E(STORE)                                                                \
        _mm256_zeroupper();                                                     \
    }

namespace avx512bw {

// Byte masks: x > a signed, x < b unsigned; (the first XOR the second
// shifted left) plus the second; b added to the bytes the mask selects.
#define MASKED_ADD(r)                                                                  \
    _mm512_mask_add_epi8(x##r,                                                         \
                         _kadd_mask64(_kxor_mask64(_mm512_cmpgt_epi8_mask(x##r, A(r)), \
                                                   _kshiftli_mask64(_mm512_cmplt_epu8_mask(x##r, B(r)), kMaskShift)), \
                                      _mm512_cmplt_epu8_mask(x##r, B(r))),              \
                         x##r, B(r))
// The dwords above a compressed to the bottom, then expanded into those
// below b (masks from the chain and an operand in memory each: from the
// operands alone, the compiler loads both into registers).
#define COMPRESS(r)                                                                          \
    _mm512_mask_expand_epi32(x##r, _mm512_cmplt_epi32_mask(x##r, B(r)),                      \
                             _mm512_maskz_compress_epi32(_mm512_cmpgt_epi32_mask(x##r, A(r)), x##r))
#define W0(r) CHAIN(r, _mm512_subs_epu8(_mm512_adds_epi16(x##r, A(r)), B(r)))
#define W1(r) CHAIN(r, _mm512_min_epi8(_mm512_shuffle_epi8(x##r, A(r)), B(r)))
#define W2(r) CHAIN(r, _mm512_max_epu16(_mm512_madd_epi16(x##r, A(r)), B(r)))
#define W3(r) CHAIN(r, MASKED_ADD(r))
#define W4(r) CHAIN(r, _mm512_ternarylogic_epi32(x##r, A(r), B(r), kTernary))
#define W5(r) CHAIN(r, COMPRESS(r))

KERNEL("avx512bw", 6, STEP(W0) STEP(W1) STEP(W2) STEP(W3) STEP(W4) STEP(W5),
       if (left > 0) { STEP(W0) } if (left > 1) { STEP(W1) } if (left > 2) { STEP(W2) }
       if (left > 3) { STEP(W3) } if (left > 4) { STEP(W4) })

}  // namespace avx512bw

namespace avx512vbmi {

#define M0(r) CHAIN(r, _mm512_permutex2var_epi8(x##r, A(r), B(r)))
#define M1(r) CHAIN(r, _mm512_multishift_epi64_epi8(A(r), x##r))
KERNEL("avx512bw,avx512vbmi", 2, STEP(M0) STEP(M1), if (left > 0) { STEP(M0) })

}  // namespace avx512vbmi

namespace avx512vbmi2 {

#define N0(r) CHAIN(r, _mm512_shrdv_epi64(_mm512_shldv_epi32(x##r, A(r), B(r)), A(r), B(r)))
#define N1(r)                                                                                 \
    CHAIN(r, _mm512_mask_expand_epi8(x##r, _mm512_cmplt_epi8_mask(x##r, B(r)),                \
                                     _mm512_maskz_compress_epi8(_mm512_cmpgt_epi8_mask(x##r, A(r)), x##r)))
KERNEL("avx512bw,avx512vbmi2", 2, STEP(N0) STEP(N1), if (left > 0) { STEP(N0) })

}  // namespace avx512vbmi2

namespace avx512vnni {

// The dot products accumulate into the chain itself, which keeps a change
// as it is: no rotated copy. Added to one, a step that passes the chain
// through (x + f(a, b) + rotated x) would double and so, over the chain's
// four dwords, in time wipe out every change. The forms that wrap: a
// saturating one would hold a chain at its limit.
#define ACCUMULATE(r, EXPR)                 \
    {                                       \
        x##r = EXPR;                        \
        __asm__ volatile("" : "+v"(x##r));  \
    }
#define D0(r) ACCUMULATE(r, _mm512_dpbusd_epi32(x##r, A(r), B(r)))
#define D1(r) ACCUMULATE(r, _mm512_dpwssd_epi32(x##r, A(r), B(r)))
KERNEL("avx512vnni", 2, STEP(D0) STEP(D1), if (left > 0) { STEP(D0) })

}  // namespace avx512vnni

namespace avx512bitalg {

#define G0(r) CHAIN(r, _mm512_popcnt_epi8(_mm512_xor_si512(x##r, A(r))))
#define G1(r) CHAIN(r, _mm512_mask_mov_epi8(_mm512_popcnt_epi16(x##r), _mm512_bitshuffle_epi64_mask(x##r, A(r)), B(r)))
KERNEL("avx512bw,avx512bitalg", 2, STEP(G0) STEP(G1), if (left > 0) { STEP(G0) })

}  // namespace avx512bitalg

namespace avx512vpopcntdq {

// The qword counts are of the operands alone: counts of the chain on both
// steps let a change of one in a count meet one of the rotated copy and
// cancel (a few flips in a hundred did).
#define Q0(r) CHAIN(r, _mm512_popcnt_epi32(_mm512_xor_si512(x##r, A(r))))
#define Q1(r) CHAIN(r, _mm512_popcnt_epi64(_mm512_xor_si512(A(r), B(r))))
KERNEL("avx512vpopcntdq", 2, STEP(Q0) STEP(Q1), if (left > 0) { STEP(Q0) })

}  // namespace avx512vpopcntdq
}  // namespace

void Avx512bwInteger(const void* o, const void* in, void* out, std::size_t steps) {
    avx512bw::Integer(o, in, out, steps);
}
void Avx512vbmiInteger(const void* o, const void* in, void* out, std::size_t steps) {
    avx512vbmi::Integer(o, in, out, steps);
}
void Avx512vbmi2Integer(const void* o, const void* in, void* out, std::size_t steps) {
    avx512vbmi2::Integer(o, in, out, steps);
}
void Avx512vnniInteger(const void* o, const void* in, void* out, std::size_t steps) {
    avx512vnni::Integer(o, in, out, steps);
}
void Avx512bitalgInteger(const void* o, const void* in, void* out, std::size_t steps) {
    avx512bitalg::Integer(o, in, out, steps);
}
void Avx512vpopcntdqInteger(const void* o, const void* in, void* out, std::size_t steps) {
    avx512vpopcntdq::Integer(o, in, out, steps);
}

}  // namespace hwselftest::stress
