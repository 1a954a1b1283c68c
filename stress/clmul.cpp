// SPDX-License-Identifier: Apache-2.0
// The carry-less multiply kernels: a chain per XMM register (PCLMULQDQ; 15
// in 64-bit code, 7 in 32-bit code), per YMM register (VPCLMULQDQ with
// AVX2's XOR: 15 and 7) or per ZMM register (VPCLMULQDQ with AVX-512F: 31
// and 7). A round: the chain XORed with its product by a multiplier of the
// batch under each of the four selections of imm8, 0x00, 0x01, 0x10 and
// 0x11 (crypto.h says why the step loses nothing). The functions of pclmul::
// are compiled for PCLMULQDQ (and SSE2) alone, those of vpclmul256:: for
// VPCLMULQDQ and AVX2, those of vpclmul512:: for VPCLMULQDQ and AVX-512F;
// each runs only after CPUID (and for the wide ones XCR0) has reported them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "stress/crypto.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {

// Multiplier k of chain r in the round at s: index s + r holds four of
// `words` 64-bit words each.
#define MULTIPLIER(TYPE, LOADER, words, r, k) \
    LOADER(reinterpret_cast<const TYPE*>(p + 4 * (words) * (r) + (words) * (k)))
#define STEP(words, OP)                               \
    {                                                 \
        const std::uint64_t* p = o + 4 * (words) * s; \
        HWSELFTEST_STRESS_OPAQUE(p);                  \
        EACH(OP)                                      \
    }
// x ^= x * a under imm8: the product tied to its chain in program order,
// so that the compiler computes one product at a time in the spare
// register instead of spilling chains to hold them all.
#define PRODUCT(r, k, imm, CLMUL, XOR, TIE, M)   \
    {                                            \
        auto t = CLMUL(x##r, M(r, k), imm);      \
        TIE(t, x##r);                            \
        x##r = XOR(x##r, t);                     \
    }

namespace pclmul {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
#define M(r, k) MULTIPLIER(__m128i, _mm_load_si128, 2, r, k)
#define MUL_0(r) PRODUCT(r, 0, 0x00, _mm_clmulepi64_si128, _mm_xor_si128, HWSELFTEST_STRESS_TIE, M)
#define MUL_1(r) PRODUCT(r, 1, 0x01, _mm_clmulepi64_si128, _mm_xor_si128, HWSELFTEST_STRESS_TIE, M)
#define MUL_2(r) PRODUCT(r, 2, 0x10, _mm_clmulepi64_si128, _mm_xor_si128, HWSELFTEST_STRESS_TIE, M)
#define MUL_3(r) PRODUCT(r, 3, 0x11, _mm_clmulepi64_si128, _mm_xor_si128, HWSELFTEST_STRESS_TIE, M)
#define S0 STEP(2, MUL_0)
#define S1 STEP(2, MUL_1)
#define S2 STEP(2, MUL_2)
#define S3 STEP(2, MUL_3)

HWSELFTEST_SIMD("pclmul") void Multiply(const void* operands, const void* start, void* end,
                                        std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const __m128i* in = static_cast<const __m128i*>(start);
    __m128i* out = static_cast<__m128i*>(end);
#define LOAD(r) __m128i x##r = _mm_loadu_si128(in + (r));
#define STORE(r) _mm_storeu_si128(out + (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kClmulSteps, S0 S1 S2 S3,
        if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 })
    EACH(STORE)
#undef LOAD
#undef STORE
}

#undef M
#undef MUL_0
#undef MUL_1
#undef MUL_2
#undef MUL_3

}  // namespace pclmul

namespace vpclmul256 {

#define M(r, k) MULTIPLIER(__m256i, _mm256_load_si256, 4, r, k)
#define MUL_0(r) PRODUCT(r, 0, 0x00, _mm256_clmulepi64_epi128, _mm256_xor_si256, HWSELFTEST_STRESS_TIE, M)
#define MUL_1(r) PRODUCT(r, 1, 0x01, _mm256_clmulepi64_epi128, _mm256_xor_si256, HWSELFTEST_STRESS_TIE, M)
#define MUL_2(r) PRODUCT(r, 2, 0x10, _mm256_clmulepi64_epi128, _mm256_xor_si256, HWSELFTEST_STRESS_TIE, M)
#define MUL_3(r) PRODUCT(r, 3, 0x11, _mm256_clmulepi64_epi128, _mm256_xor_si256, HWSELFTEST_STRESS_TIE, M)
#undef S0
#undef S1
#undef S2
#undef S3
#define S0 STEP(4, MUL_0)
#define S1 STEP(4, MUL_1)
#define S2 STEP(4, MUL_2)
#define S3 STEP(4, MUL_3)

HWSELFTEST_SIMD("vpclmulqdq,avx2") void Multiply(const void* operands, const void* start,
                                                 void* end, std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const __m256i* in = static_cast<const __m256i*>(start);
    __m256i* out = static_cast<__m256i*>(end);
#define LOAD(r) __m256i x##r = _mm256_loadu_si256(in + (r));
#define STORE(r) _mm256_storeu_si256(out + (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kClmulSteps, S0 S1 S2 S3,
        if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm256_zeroupper();
}

#undef EACH
#undef M
#undef MUL_0
#undef MUL_1
#undef MUL_2
#undef MUL_3

}  // namespace vpclmul256

namespace vpclmul512 {

#define EACH HWSELFTEST_STRESS_EACH_ZMM
#define M(r, k) MULTIPLIER(__m512i, _mm512_load_si512, 8, r, k)
#define MUL_0(r) PRODUCT(r, 0, 0x00, _mm512_clmulepi64_epi128, _mm512_xor_si512, HWSELFTEST_STRESS_TIE_ZMM, M)
#define MUL_1(r) PRODUCT(r, 1, 0x01, _mm512_clmulepi64_epi128, _mm512_xor_si512, HWSELFTEST_STRESS_TIE_ZMM, M)
#define MUL_2(r) PRODUCT(r, 2, 0x10, _mm512_clmulepi64_epi128, _mm512_xor_si512, HWSELFTEST_STRESS_TIE_ZMM, M)
#define MUL_3(r) PRODUCT(r, 3, 0x11, _mm512_clmulepi64_epi128, _mm512_xor_si512, HWSELFTEST_STRESS_TIE_ZMM, M)
#undef S0
#undef S1
#undef S2
#undef S3
#define S0 STEP(8, MUL_0)
#define S1 STEP(8, MUL_1)
#define S2 STEP(8, MUL_2)
#define S3 STEP(8, MUL_3)

HWSELFTEST_SIMD("vpclmulqdq,avx512f") void Multiply(const void* operands, const void* start,
                                                    void* end, std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const auto* in = static_cast<const unsigned char*>(start);
    auto* out = static_cast<unsigned char*>(end);
#define LOAD(r) __m512i x##r = _mm512_loadu_si512(in + 64 * (r));
#define STORE(r) _mm512_storeu_si512(out + 64 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kClmulSteps, S0 S1 S2 S3,
        if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm256_zeroupper();
}

}  // namespace vpclmul512
}  // namespace

void PclmulKernel(const void* o, const void* in, void* out, std::size_t steps) {
    pclmul::Multiply(o, in, out, steps);
}
void Vpclmul256Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    vpclmul256::Multiply(o, in, out, steps);
}
void Vpclmul512Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    vpclmul512::Multiply(o, in, out, steps);
}

}  // namespace hwselftest::stress
