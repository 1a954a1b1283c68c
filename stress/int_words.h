// SPDX-License-Identifier: Apache-2.0
// Helpers of the integer kernels' files: the chain lists and the operand
// pointers, as the vector kernels have them in registers.h.
#ifndef HWSELFTEST_STRESS_INT_WORDS_H
#define HWSELFTEST_STRESS_INT_WORDS_H

#include "stress/integer.h"
#include "stress/registers.h"

#if defined(__x86_64__)
#  define HWSELFTEST_STRESS_EACH_WORD(M) M(0) M(1) M(2) M(3)
#  define HWSELFTEST_STRESS_EACH_CARRY(M) M(0) M(1)
#else
#  define HWSELFTEST_STRESS_EACH_WORD(M) M(0) M(1)
#  define HWSELFTEST_STRESS_EACH_CARRY(M) M(0)
#endif

// Step k of the round at s: chain r's operand of this step at P(r), in the
// chain's operand index s + r, which holds `stride` words (width words for
// each step of the round).
// After the step, KEEP(r) of every chain (HWSELFTEST_STRESS_IN_REGISTER of
// its words) pins each word to a general register: without it the
// optimiser may pack the chains into vector registers and compute the step
// with SSE2 instructions instead of the ones under test.
#define HWSELFTEST_STRESS_INT_STEP(k, width, EACH, OP) \
    {                                                  \
        const Word* p = o + kStride * s + (k) * (width); \
        HWSELFTEST_STRESS_OPAQUE(p);                   \
        EACH(OP)                                       \
        EACH(KEEP)                                     \
    }
#define P(r) (p + kStride * (r))
#define HWSELFTEST_STRESS_IN_REGISTER(v) __asm__("" : "+r"(v))

namespace hwselftest::stress {

constexpr Word RotateLeft(Word x, unsigned n) {
    return n == 0 ? x : (x << n) | (x >> (kWordBits - n));
}

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_INT_WORDS_H
