// SPDX-License-Identifier: Apache-2.0
// The VAES kernels: AES states in every 128-bit lane of every YMM register
// but one (VEX: 15 in 64-bit code, 7 in 32-bit code) or of every ZMM
// register but one (EVEX: 31 and 7). A round: VAESENC, VAESENCLAST, VAESDEC
// and VAESDECLAST with four round keys from the batch, a key per lane. The
// functions of vaes256:: are compiled for VAES and AVX alone and run only
// after CPUID has reported VAES and AVX and XCR0 the OS's saving of the YMM
// state; those of vaes512:: for VAES and AVX-512F, with the opmask and ZMM
// state saved.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "stress/crypto.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {

// Round key k of chain r in the round at s: index s + r holds four keys of
// `words` 64-bit words each.
#define KEY(TYPE, LOADER, words, r, k) \
    LOADER(reinterpret_cast<const TYPE*>(p + 4 * (words) * (r) + (words) * (k)))
#define STEP(words, OP)                             \
    {                                               \
        const std::uint64_t* p = o + 4 * (words) * s; \
        HWSELFTEST_STRESS_OPAQUE(p);                \
        EACH(OP)                                    \
    }

namespace vaes256 {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
#define K(r, k) KEY(__m256i, _mm256_load_si256, 4, r, k)
#define ENC(r) x##r = _mm256_aesenc_epi128(x##r, K(r, 0));
#define ENCLAST(r) x##r = _mm256_aesenclast_epi128(x##r, K(r, 1));
#define DEC(r) x##r = _mm256_aesdec_epi128(x##r, K(r, 2));
#define DECLAST(r) x##r = _mm256_aesdeclast_epi128(x##r, K(r, 3));
#define S0 STEP(4, ENC)
#define S1 STEP(4, ENCLAST)
#define S2 STEP(4, DEC)
#define S3 STEP(4, DECLAST)

HWSELFTEST_SIMD("vaes,avx") void Rounds(const void* operands, const void* start, void* end,
                                        std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const __m256i* in = static_cast<const __m256i*>(start);
    __m256i* out = static_cast<__m256i*>(end);
#define LOAD(r) __m256i x##r = _mm256_loadu_si256(in + (r));
#define STORE(r) _mm256_storeu_si256(out + (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kVaesSteps, S0 S1 S2 S3,
        if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm256_zeroupper();
}

#undef EACH
#undef K
#undef ENC
#undef ENCLAST
#undef DEC
#undef DECLAST
#undef S0
#undef S1
#undef S2
#undef S3

}  // namespace vaes256

namespace vaes512 {

#define EACH HWSELFTEST_STRESS_EACH_ZMM
#define K(r, k) KEY(__m512i, _mm512_load_si512, 8, r, k)
#define ENC(r) x##r = _mm512_aesenc_epi128(x##r, K(r, 0));
#define ENCLAST(r) x##r = _mm512_aesenclast_epi128(x##r, K(r, 1));
#define DEC(r) x##r = _mm512_aesdec_epi128(x##r, K(r, 2));
#define DECLAST(r) x##r = _mm512_aesdeclast_epi128(x##r, K(r, 3));
#define S0 STEP(8, ENC)
#define S1 STEP(8, ENCLAST)
#define S2 STEP(8, DEC)
#define S3 STEP(8, DECLAST)

HWSELFTEST_SIMD("vaes,avx512f") void Rounds(const void* operands, const void* start, void* end,
                                            std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const auto* in = static_cast<const unsigned char*>(start);
    auto* out = static_cast<unsigned char*>(end);
#define LOAD(r) __m512i x##r = _mm512_loadu_si512(in + 64 * (r));
#define STORE(r) _mm512_storeu_si512(out + 64 * (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kVaesSteps, S0 S1 S2 S3,
        if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 })
    EACH(STORE)
#undef LOAD
#undef STORE
    _mm256_zeroupper();
}

}  // namespace vaes512
}  // namespace

void Vaes256Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    vaes256::Rounds(o, in, out, steps);
}
void Vaes512Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    vaes512::Rounds(o, in, out, steps);
}

}  // namespace hwselftest::stress
