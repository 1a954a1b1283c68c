// SPDX-License-Identifier: Apache-2.0
// The multiply and divide kernels, baseline code: MUL and IMUL with the full
// double-width product, IMUL's two-operand form, and DIV and IDIV, each on
// its own chains. A divide chain carries its last remainder too: half of it
// is the next dividend's high word, always below the divisor (whose top bit
// is set), so no step can fault; IDIV's divisors are at least 4 in
// magnitude, so no quotient overflows.
#include <cstddef>

#include "stress/int_words.h"

namespace hwselftest::stress {
namespace {

#define EACH HWSELFTEST_STRESS_EACH_WORD
#define LOAD(r) Word x##r = in[r];
#define KEEP(r) HWSELFTEST_STRESS_IN_REGISTER(x##r);
#define STORE(r) out[r] = x##r;

#if defined(__x86_64__)
using Wide = unsigned __int128;
using SignedWide = __int128;
#else
using Wide = std::uint64_t;
using SignedWide = std::int64_t;
#endif

// The cast comes before the multiplication, or the high word would be lost. Adding the halves lets
// either one change the chain: with 64-bit words, x = 2^63 times 4 has low word 0 and high word 2,
// so x becomes 2.
#define MUL(r)                                             \
    {                                                      \
        const Wide w = static_cast<Wide>(x##r) * P(r)[0];     \
        x##r = static_cast<Word>(w) + static_cast<Word>(w >> kWordBits); \
    }
// Going through SignedWord first makes the widening copy the sign. For x = -1 and operand 2 the
// low word is -2 and the high word -1, so x becomes -2 - (-1) = -1.
#define IMUL(r)                                                                                 \
    {                                                                                           \
        const SignedWide w = static_cast<SignedWide>(static_cast<SignedWord>(x##r)) *            \
                             static_cast<SignedWord>(P(r)[0]);                                     \
        x##r = static_cast<Word>(w) - static_cast<Word>(static_cast<Wide>(w) >> kWordBits);    \
    }
// An odd factor maps different x to different low words, so a nonzero chain cannot fall to zero
// here.
#define IMUL2(r) x##r *= P(r)[0] | 1;
#define M0 HWSELFTEST_STRESS_INT_STEP(0, 1, EACH, MUL)
#define M1 HWSELFTEST_STRESS_INT_STEP(1, 1, EACH, IMUL)
#define M2 HWSELFTEST_STRESS_INT_STEP(2, 1, EACH, IMUL2)

__attribute__((noipa)) void Multiply(const void* operands, const void* start, void* end,
                                     std::size_t steps) {
    // Three steps of one operand word each make a round. The tail covers remainders of one and
    // two, so M2 needs no test there.
    constexpr std::size_t kStride = 3;
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(3, M0 M1 M2, if (left > 0) { M0 } if (left > 1) { M1 })
    EACH(STORE)
}

constexpr Word kTop = Word{1} << (kWordBits - 1);

// A divide chain takes two neighbouring words, the value and then the remainder, the layout
// DivideReference reads as state words 0 and 1.
#define LOAD2(r) Word x##r = in[2 * (r)], m##r = in[2 * (r) + 1];
#define STORE2(r) out[2 * (r)] = x##r, out[2 * (r) + 1] = m##r;
// Written as assembly because C++ has no operator that divides a double word by a single one and
// promises DIV. With x = 5, m = 0 and operand 3 the quotient is 0 and the remainder 5, so x and m
// become 5 and the next high word is 2.
#define DIV(r)                                                                         \
    {                                                                                  \
        Word q, rest;                                                                  \
        __asm__("div %[d]" : "=a"(q), "=d"(rest) : "a"(x##r), "d"(m##r >> 1), [d] "r"(P(r)[0] | kTop) \
                : "cc");                                                               \
        x##r = q ^ rest;                                                               \
        m##r = rest;                                                                   \
    }
// Operand 0 gives divisor 4 and all ones gives -4, so neither zero nor -1 can occur. For x = -7
// and d = 4 the quotient is -1 and the remainder -3, and x becomes -224 ^ -1 ^ -3 = -222. A
// negative remainder is a large unsigned m, but the next DIV halves it as unsigned, which clears
// its top bit.
#define IDIV(r)                                                                          \
    {                                                                                    \
        const SignedWord d = static_cast<SignedWord>((P(r)[0] & ~Word{3}) | 4);             \
        const SignedWord q = static_cast<SignedWord>(x##r) / d;                          \
        const SignedWord rest = static_cast<SignedWord>(x##r) % d;                       \
        x##r = (x##r << 5) ^ static_cast<Word>(q) ^ static_cast<Word>(rest);             \
        m##r = static_cast<Word>(rest);                                                  \
    }
#undef KEEP
// Macros expand where they are used, so Multiply above had the one-variable KEEP and Divide gets
// this one, which covers the remainder too.
#define KEEP(r) HWSELFTEST_STRESS_IN_REGISTER(x##r); HWSELFTEST_STRESS_IN_REGISTER(m##r);
#define D0 HWSELFTEST_STRESS_INT_STEP(0, 1, EACH, DIV)
#define D1 HWSELFTEST_STRESS_INT_STEP(1, 1, EACH, IDIV)

__attribute__((noipa)) void Divide(const void* operands, const void* start, void* end,
                                   std::size_t steps) {
    // Two steps of one word each, so at most one step is left over and it is a DIV.
    constexpr std::size_t kStride = 2;
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD2)
    HWSELFTEST_STRESS_ROUNDS(2, D0 D1, if (left > 0) { D0 })
    EACH(STORE2)
}

}  // namespace

void MultiplyKernel(const void* o, const void* in, void* out, std::size_t steps) {
    Multiply(o, in, out, steps);
}
void DivideKernel(const void* o, const void* in, void* out, std::size_t steps) {
    Divide(o, in, out, steps);
}

}  // namespace hwselftest::stress
