// SPDX-License-Identifier: Apache-2.0
// The bit-count kernels: POPCNT (its own CPUID bit) and LZCNT (AMD's ABM
// bit, CPUID 0x80000001 ECX bit 5), each in the namespace of its extension,
// compiled for it alone and run only after CPUID has reported it.
#include <x86intrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/int_words.h"

namespace hwselftest::stress {
namespace {

#define EACH HWSELFTEST_STRESS_EACH_WORD
#define LOAD(r) Word x##r = in[r];
#define KEEP(r) HWSELFTEST_STRESS_IN_REGISTER(x##r);
#define STORE(r) out[r] = x##r;

namespace popcnt {

#define POPCNT(r) x##r = RotateLeft(x##r ^ P(r)[0], 7) + static_cast<Word>(__builtin_popcountll(x##r));
#define P0 HWSELFTEST_STRESS_INT_STEP(0, 1, EACH, POPCNT)

HWSELFTEST_SIMD("popcnt") void Count(const void* operands, const void* start, void* end,
                                      std::size_t steps) {
    constexpr std::size_t kStride = 1;
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(1, P0, (void)left;)
    EACH(STORE)
}

}  // namespace popcnt

namespace lzcnt {

#if defined(__x86_64__)
#  define HWSELFTEST_STRESS_LZCNT _lzcnt_u64
#else
#  define HWSELFTEST_STRESS_LZCNT _lzcnt_u32
#endif
#define LZCNT(r)                                                                              \
    x##r = RotateLeft(x##r ^ P(r)[0], 9) +                                                       \
           static_cast<Word>(HWSELFTEST_STRESS_LZCNT(x##r >> (static_cast<unsigned>(P(r)[0]) & (kWordBits - 1))));
#define L0 HWSELFTEST_STRESS_INT_STEP(0, 1, EACH, LZCNT)

HWSELFTEST_SIMD("lzcnt") void Count(const void* operands, const void* start, void* end,
                                     std::size_t steps) {
    constexpr std::size_t kStride = 1;
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(1, L0, (void)left;)
    EACH(STORE)
}

}  // namespace lzcnt
}  // namespace

void PopcntKernel(const void* o, const void* in, void* out, std::size_t steps) {
    popcnt::Count(o, in, out, steps);
}
void LzcntKernel(const void* o, const void* in, void* out, std::size_t steps) {
    lzcnt::Count(o, in, out, steps);
}

}  // namespace hwselftest::stress
