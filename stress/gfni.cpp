// SPDX-License-Identifier: Apache-2.0
// The GFNI kernels: sixteen GF(2^8) elements in every 128-bit lane of every
// XMM register but one (the SSE forms: 15 in 64-bit code, 7 in 32-bit
// code), of every YMM register but one (VEX: 15 and 7) or of every ZMM
// register but one (EVEX: 31 and 7). A round: GF2P8MULB by nonzero bytes,
// GF2P8AFFINEQB and GF2P8AFFINEINVQB by invertible matrices (crypto.h). The
// functions of gfni:: are compiled for GFNI (and SSE2) alone, those of
// gfni256:: for GFNI and AVX, those of gfni512:: for GFNI and AVX-512F and
// BW (the compiler offers the 512-bit forms with BW only, though the
// instructions need F); each runs only after CPUID (and for the wide ones
// XCR0) has reported them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "stress/crypto.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {

// Operand k of chain r in the round at s: index s + r holds three of
// `words` 64-bit words each.
#define OPERAND(TYPE, LOADER, words, r, k) \
    LOADER(reinterpret_cast<const TYPE*>(p + 3 * (words) * (r) + (words) * (k)))
#define STEP(words, OP)                               \
    {                                                 \
        const std::uint64_t* p = o + 3 * (words) * s; \
        HWSELFTEST_STRESS_OPAQUE(p);                  \
        EACH(OP)                                      \
    }

namespace gfni {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
#define A(r, k) OPERAND(__m128i, _mm_load_si128, 2, r, k)
#define MULB(r) x##r = _mm_gf2p8mul_epi8(x##r, A(r, 0));
#define AFFINE(r) x##r = _mm_gf2p8affine_epi64_epi8(x##r, A(r, 1), kGfAffineConstant);
#define AFFINEINV(r) x##r = _mm_gf2p8affineinv_epi64_epi8(x##r, A(r, 2), kGfInverseConstant);
#define S0 STEP(2, MULB)
#define S1 STEP(2, AFFINE)
#define S2 STEP(2, AFFINEINV)

HWSELFTEST_SIMD("gfni,sse2") void Field(const void* operands, const void* start, void* end,
                                   std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const __m128i* in = static_cast<const __m128i*>(start);
    __m128i* out = static_cast<__m128i*>(end);
#define LOAD(r) __m128i x##r = _mm_loadu_si128(in + (r));
#define STORE(r) _mm_storeu_si128(out + (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kGfSteps, S0 S1 S2, if (left > 0) { S0 } if (left > 1) { S1 })
    EACH(STORE)
#undef LOAD
#undef STORE
}

#undef A
#undef MULB
#undef AFFINE
#undef AFFINEINV
#undef S0
#undef S1
#undef S2

}  // namespace gfni

namespace gfni256 {

#define A(r, k) OPERAND(__m256i, _mm256_load_si256, 4, r, k)
#define MULB(r) x##r = _mm256_gf2p8mul_epi8(x##r, A(r, 0));
#define AFFINE(r) x##r = _mm256_gf2p8affine_epi64_epi8(x##r, A(r, 1), kGfAffineConstant);
#define AFFINEINV(r) x##r = _mm256_gf2p8affineinv_epi64_epi8(x##r, A(r, 2), kGfInverseConstant);
#define S0 STEP(4, MULB)
#define S1 STEP(4, AFFINE)
#define S2 STEP(4, AFFINEINV)

HWSELFTEST_SIMD("gfni,avx") void Field(const void* operands, const void* start, void* end,
                                       std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const __m256i* in = static_cast<const __m256i*>(start);
    __m256i* out = static_cast<__m256i*>(end);
#define LOAD(r) __m256i x##r = _mm256_loadu_si256(in + (r));
#define STORE(r) _mm256_storeu_si256(out + (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kGfSteps, S0 S1 S2, if (left > 0) { S0 } if (left > 1) { S1 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm256_zeroupper();
}

#undef EACH
#undef A
#undef MULB
#undef AFFINE
#undef AFFINEINV
#undef S0
#undef S1
#undef S2

}  // namespace gfni256

namespace gfni512 {

#define EACH HWSELFTEST_STRESS_EACH_ZMM
#define A(r, k) OPERAND(__m512i, _mm512_load_si512, 8, r, k)
#define MULB(r) x##r = _mm512_gf2p8mul_epi8(x##r, A(r, 0));
#define AFFINE(r) x##r = _mm512_gf2p8affine_epi64_epi8(x##r, A(r, 1), kGfAffineConstant);
#define AFFINEINV(r) x##r = _mm512_gf2p8affineinv_epi64_epi8(x##r, A(r, 2), kGfInverseConstant);
#define S0 STEP(8, MULB)
#define S1 STEP(8, AFFINE)
#define S2 STEP(8, AFFINEINV)

HWSELFTEST_SIMD("gfni,avx512f,avx512bw") void Field(const void* operands, const void* start, void* end,
                                           std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const auto* in = static_cast<const unsigned char*>(start);
    auto* out = static_cast<unsigned char*>(end);
#define LOAD(r) __m512i x##r = _mm512_loadu_si512(in + 64 * (r));
#define STORE(r) _mm512_storeu_si512(out + 64 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kGfSteps, S0 S1 S2, if (left > 0) { S0 } if (left > 1) { S1 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm256_zeroupper();
}

}  // namespace gfni512
}  // namespace

void GfniKernel(const void* o, const void* in, void* out, std::size_t steps) {
    gfni::Field(o, in, out, steps);
}
void Gfni256Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    gfni256::Field(o, in, out, steps);
}
void Gfni512Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    gfni512::Field(o, in, out, steps);
}

}  // namespace hwselftest::stress
