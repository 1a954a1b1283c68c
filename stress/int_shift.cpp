// SPDX-License-Identifier: Apache-2.0
// The shift and rotate kernel, baseline code: ROL, SHR and SAR by counts in
// CL taken from the operands, and SHLD, which shifts the operand's bits in.
#include <cstddef>

#include "stress/int_words.h"

namespace hwselftest::stress {
namespace {

#define EACH HWSELFTEST_STRESS_EACH_WORD
#define LOAD(r) Word x##r = in[r];
#define KEEP(r) HWSELFTEST_STRESS_IN_REGISTER(x##r);
#define STORE(r) out[r] = x##r;
// The second mask covers n = 0, where kWordBits - n would shift by the full word width, which C++
// leaves undefined: both shifts are then 0 and x | x is x.
#define ROL(r)                                                                           \
    {                                                                                    \
        const unsigned n = static_cast<unsigned>(P(r)[0]) & (kWordBits - 1);                \
        x##r = ((x##r << n) | (x##r >> ((kWordBits - n) & (kWordBits - 1)))) + P(r)[0];      \
    }
// Clearing bit 0 and adding 1 gives an odd count from 1 to kWordBits - 1, so low bits of 6 and 7
// both give 7. A count of 0 would make x ^ x, which wipes the chain.
#define SHR(r) x##r ^= x##r >> ((static_cast<unsigned>(P(r)[0]) & (kWordBits - 2)) + 1);
#define SAR(r)                                                                               \
    x##r += static_cast<Word>(static_cast<SignedWord>(x##r ^ P(r)[0]) >>                        \
                              (static_cast<unsigned>(P(r)[0] >> 8) & (kWordBits - 1)));
// The processor masks CL to the word's width, and the | 1 keeps the count nonzero after that. With
// a count of 0, t would equal x and the sum 2x would drop the chain's top bit.
#define SHLD(r)                                                                              \
    {                                                                                        \
        Word t = x##r;                                                                       \
        __asm__("shld %%cl, %[a], %[t]" : [t] "+r"(t) : [a] "r"(P(r)[0]),                       \
                "c"(static_cast<unsigned>(P(r)[0] >> 16) | 1) : "cc");                         \
        x##r += t;                                                                           \
    }
// With a width of 1, step k of chain r in the round at s reads word 4 * (s + r) + k: s = 4, r = 2,
// k = 3 reads word 27.
#define H0 HWSELFTEST_STRESS_INT_STEP(0, 1, EACH, ROL)
#define H1 HWSELFTEST_STRESS_INT_STEP(1, 1, EACH, SHR)
#define H2 HWSELFTEST_STRESS_INT_STEP(2, 1, EACH, SAR)
#define H3 HWSELFTEST_STRESS_INT_STEP(3, 1, EACH, SHLD)

__attribute__((noipa)) void Shift(const void* operands, const void* start, void* end,
                                  std::size_t steps) {
    // The step macros pick up kStride, o and the x variables by name from this scope. The stride
    // must stay at one word for each of the round's four steps.
    constexpr std::size_t kStride = 4;
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(4, H0 H1 H2 H3, if (left > 0) { H0 } if (left > 1) { H1 } if (left > 2) { H2 })
    EACH(STORE)
}

}  // namespace

void ShiftKernel(const void* o, const void* in, void* out, std::size_t steps) { Shift(o, in, out, steps); }

}  // namespace hwselftest::stress
