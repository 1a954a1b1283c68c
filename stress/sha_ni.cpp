// SPDX-License-Identifier: Apache-2.0
// The SHA-NI kernel: a 128-bit state in every XMM register but one (15 in
// 64-bit code, 7 in 32-bit code; the one left is XMM0, SHA256RNDS2's
// implicit operand). A round: SHA1RNDS4 under each of its four functions,
// SHA1NEXTE, SHA1MSG1, SHA1MSG2, SHA256RNDS2, SHA256MSG1 and SHA256MSG2,
// with the batch's message words (crypto.h). The function of sha:: is
// compiled for SHA (and the SSE2 it implies) alone and runs only after
// CPUID has reported both.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "stress/crypto.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace sha {

#define EACH HWSELFTEST_STRESS_EACH_VECTOR
// Operand k of chain r in the round at s: index s + r holds kShaOperands.
#define W(r, k) _mm_load_si128(reinterpret_cast<const __m128i*>(p + 2 * kShaOperands * (r) + 2 * (k)))
#define STEP(OP)                                         \
    {                                                    \
        const std::uint64_t* p = o + 2 * kShaOperands * s; \
        HWSELFTEST_STRESS_OPAQUE(p);                     \
        EACH(OP)                                         \
    }
#define RNDS4_0(r) x##r = _mm_sha1rnds4_epu32(x##r, W(r, 0), 0);
#define RNDS4_1(r) x##r = _mm_sha1rnds4_epu32(x##r, W(r, 1), 1);
#define RNDS4_2(r) x##r = _mm_sha1rnds4_epu32(x##r, W(r, 2), 2);
#define RNDS4_3(r) x##r = _mm_sha1rnds4_epu32(x##r, W(r, 3), 3);
// The chain is SHA1NEXTE's second source, whose dwords 2-0 pass through;
// the destination is the operand, loaded into the spare register and tied
// to the chain in program order (else the compiler stores chains to the
// stack to use them as memory sources).
#define NEXTE(r)                                     \
    {                                                \
        __m128i t = W(r, 4);                         \
        HWSELFTEST_STRESS_TIE(t, x##r);              \
        x##r = _mm_sha1nexte_epu32(t, x##r);         \
    }
#define MSG1(r) x##r = _mm_sha1msg1_epu32(x##r, W(r, 5));
#define MSG2(r) x##r = _mm_sha1msg2_epu32(x##r, W(r, 6));
#define RNDS2(r) x##r = _mm_sha256rnds2_epu32(x##r, W(r, 7), W(r, 8));
#define MSG1_256(r) x##r = _mm_sha256msg1_epu32(x##r, W(r, 9));
#define MSG2_256(r) x##r = _mm_sha256msg2_epu32(x##r, W(r, 10));
#define S0 STEP(RNDS4_0)
#define S1 STEP(RNDS4_1)
#define S2 STEP(RNDS4_2)
#define S3 STEP(RNDS4_3)
#define S4 STEP(NEXTE)
#define S5 STEP(MSG1)
#define S6 STEP(MSG2)
#define S7 STEP(RNDS2)
#define S8 STEP(MSG1_256)
#define S9 STEP(MSG2_256)

HWSELFTEST_SIMD("sha") void Rounds(const void* operands, const void* start, void* end,
                                   std::size_t steps) {
    const std::uint64_t* o = static_cast<const std::uint64_t*>(operands);
    const __m128i* in = static_cast<const __m128i*>(start);
    __m128i* out = static_cast<__m128i*>(end);
#define LOAD(r) __m128i x##r = _mm_loadu_si128(in + (r));
#define STORE(r) _mm_storeu_si128(out + (r), x##r);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kShaSteps, S0 S1 S2 S3 S4 S5 S6 S7 S8 S9,
        if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 } if (left > 3) { S3 }
        if (left > 4) { S4 } if (left > 5) { S5 } if (left > 6) { S6 } if (left > 7) { S7 }
        if (left > 8) { S8 })
    EACH(STORE)
#undef LOAD
#undef STORE
}

}  // namespace sha
}  // namespace

void ShaNiKernel(const void* o, const void* in, void* out, std::size_t steps) {
    sha::Rounds(o, in, out, steps);
}

}  // namespace hwselftest::stress
