// SPDX-License-Identifier: Apache-2.0
// The bit-manipulation kernels: BMI1's ANDN, BEXTR, BLSI, BLSMSK, BLSR and
// TZCNT, and BMI2's BZHI, PDEP, PEXT, MULX, RORX and the flagless shifts
// SHLX, SHRX and SARX. Each set in the namespace of its extension, compiled
// for it alone and run only after CPUID (leaf 7) has reported it.
#include <x86intrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/int_words.h"

namespace hwselftest::stress {
namespace {

#define EACH HWSELFTEST_STRESS_EACH_WORD
#define LOAD(r) Word x##r = in[r];
// Each chain is one local variable named by its number, so LOAD, which declares it, has to come
// once and before the first step.
#define KEEP(r) HWSELFTEST_STRESS_IN_REGISTER(x##r);
#define STORE(r) out[r] = x##r;
// A C++ shift by the word width or more is undefined, so each variable count is cut to its low
// bits first: with 64-bit words 0x47 becomes 7.
#define COUNT(v) (static_cast<unsigned>(v) & (kWordBits - 1))

#if defined(__x86_64__)
#  define W(name) name##_u64
// Pastes the width suffix, so one macro body serves both builds: W(_pdep) is _pdep_u64 here and
// _pdep_u32 in the other branch.
#  define BEXTR __builtin_ia32_bextr_u64
#else
#  define W(name) name##_u32
#  define BEXTR __builtin_ia32_bextr_u32
#endif
// BEXTR reads the start bit from bits 0 to 7 of its control word and the length from bits 8 to 15.
// The mask keeps both below the word width: with 64-bit words 0x4C48 becomes 0x0C08, start 8 and
// length 12.
constexpr Word kFieldMask = (kWordBits - 1) | ((kWordBits - 1) << 8);

namespace bmi1 {

// The two addends share no set bit, so the sum never carries: x = 1100 and operand 1010 give 0010
// + 1100 = 1110 in binary.
#define ANDN(r) x##r = W(_andn)(x##r, P(r)[0]) + x##r;
// The chain supplies the control word and the operand is the source, so the field's place depends
// on the steps before.
#define BEXTR_(r) x##r = RotateLeft(x##r, 13) + BEXTR(P(r)[0], x##r & kFieldMask);
// If x equals the operand, the XOR is zero, BLSI yields zero and x stays as it was.
#define BLSI(r) x##r = x##r + W(_blsi)(x##r ^ P(r)[0]);
// GCC writes _blsmsk as x ^ (x - 1) and leaves that as it is: the
// instruction by its mnemonic.
#define BLSMSK(r)                                                            \
    {                                                                        \
        Word t;                                                              \
        __asm__("blsmsk %[v], %[t]" : [t] "=r"(t) : [v] "r"(x##r ^ P(r)[0]) : "cc"); \
        x##r = RotateLeft(x##r, 5) ^ t;                                      \
    }
#define BLSR(r) x##r = W(_blsr)(x##r) + P(r)[0];
// The shift can push out every set bit. TZCNT then returns the word width, where BSF would leave
// its result undefined.
#define TZCNT(r) x##r = RotateLeft(x##r ^ P(r)[0], 7) + static_cast<Word>(W(_tzcnt)(x##r << COUNT(P(r)[0])));
// The first argument is the step's place in the round. It has to agree with the case number in
// Bmi1Reference and the index in kBmi1Steps.
#define B0 HWSELFTEST_STRESS_INT_STEP(0, 1, EACH, ANDN)
#define B1 HWSELFTEST_STRESS_INT_STEP(1, 1, EACH, BEXTR_)
#define B2 HWSELFTEST_STRESS_INT_STEP(2, 1, EACH, BLSI)
#define B3 HWSELFTEST_STRESS_INT_STEP(3, 1, EACH, BLSMSK)
#define B4 HWSELFTEST_STRESS_INT_STEP(4, 1, EACH, BLSR)
#define B5 HWSELFTEST_STRESS_INT_STEP(5, 1, EACH, TZCNT)

HWSELFTEST_SIMD("bmi") void Manipulate(const void* operands, const void* start, void* end,
                                        std::size_t steps) {
    // Operand words in one round: six steps of one word each.
    constexpr std::size_t kStride = 6;
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(6, B0 B1 B2 B3 B4 B5,
        if (left > 0) { B0 } if (left > 1) { B1 } if (left > 2) { B2 } if (left > 3) { B3 }
        if (left > 4) { B4 })
    EACH(STORE)
}

}  // namespace bmi1

namespace bmi2 {

// The index is a whole byte and may exceed the word width, in which case BZHI keeps the entire
// operand; index 4 keeps its low four bits.
#define BZHI(r) x##r = RotateLeft(x##r, 17) ^ W(_bzhi)(P(r)[0], static_cast<unsigned>(x##r & 255));
// With x = 101 and operand 11010 in binary, the three low bits of x land on bits 1, 3 and 4,
// giving 10010.
#define PDEP(r) x##r = x##r + W(_pdep)(x##r, P(r)[0]);
#define PEXT(r) x##r = RotateLeft(x##r, 3) ^ W(_pext)(x##r, P(r)[0]);
#if defined(__x86_64__)
// Setting bit 0 makes the multiplier odd, so it is never zero. The XOR then brings both halves of
// the product into the chain.
#  define MULX(r)                                                 \
    {                                                             \
        unsigned long long hi;                                    \
        const Word lo = _mulx_u64(x##r, P(r)[0] | 1, &hi);           \
        x##r = lo ^ static_cast<Word>(hi);                        \
    }
#else
#  define MULX(r)                                                 \
    {                                                             \
        unsigned int hi;                                          \
        const Word lo = _mulx_u32(x##r, P(r)[0] | 1, &hi);           \
        x##r = lo ^ static_cast<Word>(hi);                        \
    }
#endif
// RORX writes no flags, hence no "cc" clobber.
#define RORX(r)                                                        \
    {                                                                  \
        Word t;                                                        \
        __asm__("rorx $19, %[x], %[t]" : [t] "=r"(t) : [x] "r"(x##r)); \
        x##r = t + P(r)[0];                                               \
    }
// All three shifts read the old x. Operand 0x0305 shifts x left by 5 and arithmetically right by
// 3, while the low bits of x give the count for the operand's own shift.
#define SHIFTS(r)                                                                          \
    x##r = ((x##r << COUNT(P(r)[0])) ^ (P(r)[0] >> COUNT(x##r))) +                              \
           static_cast<Word>(static_cast<SignedWord>(x##r) >> COUNT(P(r)[0] >> 8));
#define C0 HWSELFTEST_STRESS_INT_STEP(0, 1, EACH, BZHI)
#define C1 HWSELFTEST_STRESS_INT_STEP(1, 1, EACH, PDEP)
#define C2 HWSELFTEST_STRESS_INT_STEP(2, 1, EACH, PEXT)
#define C3 HWSELFTEST_STRESS_INT_STEP(3, 1, EACH, MULX)
#define C4 HWSELFTEST_STRESS_INT_STEP(4, 1, EACH, RORX)
#define C5 HWSELFTEST_STRESS_INT_STEP(5, 1, EACH, SHIFTS)

HWSELFTEST_SIMD("bmi2") void Manipulate(const void* operands, const void* start, void* end,
                                         std::size_t steps) {
    constexpr std::size_t kStride = 6;
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(6, C0 C1 C2 C3 C4 C5,
        if (left > 0) { C0 } if (left > 1) { C1 } if (left > 2) { C2 } if (left > 3) { C3 }
        if (left > 4) { C4 })
    EACH(STORE)
}

}  // namespace bmi2
}  // namespace

void Bmi1Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    bmi1::Manipulate(o, in, out, steps);
}
void Bmi2Kernel(const void* o, const void* in, void* out, std::size_t steps) {
    bmi2::Manipulate(o, in, out, steps);
}

}  // namespace hwselftest::stress
