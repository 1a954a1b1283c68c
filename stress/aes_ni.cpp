// SPDX-License-Identifier: Apache-2.0
// The AES-NI kernel: a 128-bit AES state in every XMM register but one (15 in
// 64-bit code, 7 in 32-bit code). A round: AESENC, AESENCLAST, AESDEC and
// AESDECLAST with four round keys from the batch, AESIMC, and the state
// XORed with its own AESKEYGENASSIST (crypto.h). The functions of aes:: are
// compiled for AES-NI (and the SSE2 it implies) alone and run only after
// CPUID has reported both.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "stress/crypto.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace aes {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
// Round key k of chain r in the round at s: index s + r holds four keys.
#define KEY(r, k) _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8 * (r) + 2 * (k)))
#define STEP(OP)                                 \
    {                                            \
        const std::uint64_t* p = o + 8 * s;      \
        HWSELFTEST_STRESS_OPAQUE(p);             \
        (void)p;                                 \
        EACH(OP)                                 \
    }
#define ENC(r) x##r = _mm_aesenc_si128(x##r, KEY(r, 0));
#define ENCLAST(r) x##r = _mm_aesenclast_si128(x##r, KEY(r, 1));
#define DEC(r) x##r = _mm_aesdec_si128(x##r, KEY(r, 2));
#define DECLAST(r) x##r = _mm_aesdeclast_si128(x##r, KEY(r, 3));
#define IMC(r) x##r = _mm_aesimc_si128(x##r);
#define ASSIST(r)                                                          \
    {                                                                      \
        __m128i t = _mm_aeskeygenassist_si128(x##r, kAesAssistConstant);   \
        HWSELFTEST_STRESS_TIE(t, x##r);                                    \
        x##r = _mm_xor_si128(x##r, t);                                     \
    }
#define S0 STEP(ENC)
#define S1 STEP(ENCLAST)
#define S2 STEP(DEC)
#define S3 STEP(DECLAST)
#define S4 STEP(IMC)
#define S5 STEP(ASSIST)

HWSELFTEST_SIMD("aes") void Rounds(const void* operands, const void* start, void* end,
                                   std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const __m128i* in = static_cast<const __m128i*>(start);
    __m128i* out = static_cast<__m128i*>(end);
#define LOAD(r) __m128i x##r = _mm_loadu_si128(in + (r));
#define STORE(r) _mm_storeu_si128(out + (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kAesSteps, S0 S1 S2 S3 S4 S5,
        if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 } if (left > 3) { S3 }
        if (left > 4) { S4 })
    EACH(STORE)
#undef LOAD
#undef STORE
}

}  // namespace aes
}  // namespace

void AesNiKernel(const void* o, const void* in, void* out, std::size_t steps) {
    aes::Rounds(o, in, out, steps);
}

}  // namespace hwselftest::stress
