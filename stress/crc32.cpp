// SPDX-License-Identifier: Apache-2.0
// The CRC32 kernel: CRC-32C values in general registers, a chain each (4 in
// 64-bit code, 2 in 32-bit code), advanced over the batch's data by CRC32
// of every width: 8, 16 and 32 bits, and 64 bits in 64-bit code. For given
// data each step is a bijection of the value (multiplying by a power of x
// modulo the polynomial, then adding), so an error reaches the chain's end.
// The function of crc32:: is compiled for CRC32 alone and runs only after
// CPUID has reported SSE4.2, whose bit reports it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/simd.h"
#include "stress/crypto.h"
#include "stress/registers.h"

namespace hwselftest::stress {
namespace {
namespace crc32 {

#if defined(__x86_64__)
#  define EACH(M) M(0) M(1) M(2) M(3)
#else
#  define EACH(M) M(0) M(1)
#endif
// Chain r's data of the round at s: index s + r, kCrcOperandWords words.
#define D(r) (p + kCrcOperandWords * (r))
#define STEP(OP)                                      \
    {                                                 \
        const std::uint32_t* p = o + kCrcOperandWords * s; \
        HWSELFTEST_STRESS_OPAQUE(p);                  \
        EACH(OP)                                      \
        EACH(KEEP)                                    \
    }
// Pins each chain to a general register after every step.
#define KEEP(r) __asm__("" : "+r"(x##r));
#define C8(r) x##r = _mm_crc32_u8(x##r, *reinterpret_cast<const std::uint8_t*>(D(r)));
#define C16(r) x##r = _mm_crc32_u16(x##r, *reinterpret_cast<const std::uint16_t*>(D(r) + 1));
#define C32(r) x##r = _mm_crc32_u32(x##r, D(r)[2]);
#define S0 STEP(C8)
#define S1 STEP(C16)
#define S2 STEP(C32)
#if defined(__x86_64__)
#  define C64(r) \
    x##r = static_cast<std::uint32_t>(_mm_crc32_u64(x##r, *reinterpret_cast<const std::uint64_t*>(D(r) + 4)));
#  define S3 STEP(C64)
#  define ROUND S0 S1 S2 S3
#  define TAIL if (left > 0) { S0 } if (left > 1) { S1 } if (left > 2) { S2 }
#else
#  define ROUND S0 S1 S2
#  define TAIL if (left > 0) { S0 } if (left > 1) { S1 }
#endif

HWSELFTEST_SIMD("crc32") void Advance(const void* operands, const void* start, void* end,
                                      std::size_t steps) {
    const std::uint32_t* o = static_cast<const std::uint32_t*>(operands);
    const std::uint32_t* in = static_cast<const std::uint32_t*>(start);
    std::uint32_t* out = static_cast<std::uint32_t*>(end);
#define LOAD(r) std::uint32_t x##r = in[r];
// One store at a time: the vectoriser would pack the values into an XMM
// register and store them with SSE2.
#define STORE(r) out[r] = x##r; HWSELFTEST_STRESS_OPAQUE(out);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(kCrcSteps, ROUND, TAIL)
    EACH(STORE)
#undef LOAD
#undef STORE
}

}  // namespace crc32
}  // namespace

void Crc32Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    crc32::Advance(o, in, out, steps);
}

}  // namespace hwselftest::stress
