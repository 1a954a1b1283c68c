// SPDX-License-Identifier: Apache-2.0
// The x87 kernels: six chains held in the FPU's stack registers for a whole
// call, the other two for a step's operands, at 64-bit (extended) and at
// 53-bit precision control. A round multiplies a chain by a, adds b, divides
// by a, subtracts a, adds b * 2^16 through a 32-bit integer (FISTP, FILD)
// and back, adds b * 2^61 (2^50 at 53 bits, which leaves FISTP a fraction to
// round) through a 64-bit integer, adds the remainder of b * 2^100 by a
// (FPREM repeated while C2 says the remainder is partial: the exponents lie
// about 100 apart, more than one FPREM reduces), squares the chain (FLD of
// it, FMULP) and takes the square root. The square comes last because it
// hides the sign of the step before it: after the subtraction it would hide
// one of the wrong order. Every operand is an extended value from the batch
// (FLD TBYTE) of 64 significant bits, 53 for the 53-bit kernel
// (x87_reference.cpp says why).
//
// The loop is one asm statement: the compiler cannot be told to keep six
// values on the stack, and its own x87 code would use the stack itself. The
// caller's FPU environment is saved with FNSTENV (which also masks every
// exception) and put back with FLDENV, control word, flags and empty stack
// included. GNU as names the register forms that write ST(i) the other way
// round from the manuals: "fsubrp %st, %st(i)" is ST(i) - ST(0) and "fdivrp
// %st, %st(i)" ST(i) / ST(0), which the chains compute. A chain's value in
// memory is 16 bytes: the 10 of the extended format and 6 zero bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpuid.h"
#include "stress/kernels.h"

namespace hwselftest::stress {
namespace {
namespace x87 {

constexpr unsigned kChains = kX87Chains;

// What the asm reads through one register, at the offsets it names.
struct Frame {
    unsigned char environment[32];  // 0: FNSTENV's 28 bytes
    std::uint64_t constants[5];     // 32: 2^16, 2^-16, 2^k, 2^-k, 2^100 (binary64)
    std::int64_t scratch;           // 72: the integer conversions' memory
    std::uint64_t in;               // 80: the chains' starting values
    std::uint64_t out;              // 88: their ends
    std::uint16_t control;          // 96
};
static_assert(offsetof(Frame, constants) == 32 && offsetof(Frame, scratch) == 72 &&
              offsetof(Frame, in) == 80 && offsetof(Frame, out) == 88 && offsetof(Frame, control) == 96);

// Chain r: its operands a and b at A and B from the round's index, its
// register ST(S) (ST(S1) with an operand pushed, ST(S2) with two).
#define EACH(M)                          \
    M("0", "16", "0", "1", "2")          \
    M("32", "48", "1", "2", "3")         \
    M("64", "80", "2", "3", "4")         \
    M("96", "112", "3", "4", "5")        \
    M("128", "144", "4", "5", "6")       \
    M("160", "176", "5", "6", "7")

#define MUL(A, B, S, S1, S2) "fldt " A "(%[p])\n\tfmulp %%st, %%st(" S1 ")\n\t"
#define ADD(A, B, S, S1, S2) "fldt " B "(%[p])\n\tfaddp %%st, %%st(" S1 ")\n\t"
#define DIV(A, B, S, S1, S2) "fldt " A "(%[p])\n\tfdivrp %%st, %%st(" S1 ")\n\t"
#define SUB(A, B, S, S1, S2) "fldt " A "(%[p])\n\tfsubrp %%st, %%st(" S1 ")\n\t"
#define SQUARE(A, B, S, S1, S2) "fld %%st(" S ")\n\tfmulp %%st, %%st(" S1 ")\n\t"
#define SQRT(A, B, S, S1, S2) "fxch %%st(" S ")\n\tfsqrt\n\tfxch %%st(" S ")\n\t"
#define INT32(A, B, S, S1, S2)                                                        \
    "fldt " B "(%[p])\n\tfmull 32(%[f])\n\tfistpl 72(%[f])\n\tfildl 72(%[f])\n\t" \
    "fmull 40(%[f])\n\tfaddp %%st, %%st(" S1 ")\n\t"
#define INT64(A, B, S, S1, S2)                                                          \
    "fldt " B "(%[p])\n\tfmull 48(%[f])\n\tfistpll 72(%[f])\n\tfildll 72(%[f])\n\t" \
    "fmull 56(%[f])\n\tfaddp %%st, %%st(" S1 ")\n\t"
#define REMAINDER(A, B, S, S1, S2)                                              \
    "fldt " A "(%[p])\n\tfldt " B "(%[p])\n\tfmull 64(%[f])\n"                  \
    "1:\n\tfprem\n\tfnstsw %%ax\n\ttestb $4, %%ah\n\tjnz 1b\n\t"                \
    "fstp %%st(1)\n\tfaddp %%st, %%st(" S1 ")\n\t"
// After each step: the end when the steps run out.
#define NEXT "dec %[n]\n\tjz 9f\n\t"
// Chains 5 to 0 pushed, so that chain r is ST(r); stored from ST(0) up.
#define PUSH "fldt 80(%[q])\n\tfldt 64(%[q])\n\tfldt 48(%[q])\n\tfldt 32(%[q])\n\tfldt 16(%[q])\n\tfldt 0(%[q])\n\t"
#define POP "fstpt 0(%[q])\n\tfstpt 16(%[q])\n\tfstpt 32(%[q])\n\tfstpt 48(%[q])\n\tfstpt 64(%[q])\n\tfstpt 80(%[q])\n\t"

// Binary64's 2^e, as bits: the kernels' constants are integers, no FPU
// value of the compiler's.
constexpr std::uint64_t Power(int e) { return static_cast<std::uint64_t>(1023 + e) << 52; }

void Run(const void* operands, const void* start, void* end, std::size_t steps,
         std::uint16_t control, int int64_scale) {
    Frame f;
    std::memset(&f, 0, sizeof f);
    f.constants[0] = Power(16);
    f.constants[1] = Power(-16);
    f.constants[2] = Power(int64_scale);
    f.constants[3] = Power(-int64_scale);
    f.constants[4] = Power(100);
    f.in = reinterpret_cast<std::uintptr_t>(start);
    f.out = reinterpret_cast<std::uintptr_t>(end);
    f.control = control;
    // The padding of every chain's 16 bytes; FSTP TBYTE writes the rest.
    auto* out = static_cast<unsigned char*>(end);
    for (unsigned r = 0; r < kChains; ++r) std::memset(out + 16 * r + 10, 0, 6);
    const unsigned char* p = static_cast<const unsigned char*>(operands);
    std::size_t n = steps;
    const void* q;
    Frame* fp = &f;
    __asm__ volatile(
        "fnstenv 0(%[f])\n\t"
        "fldcw 96(%[f])\n\t"
        "mov 80(%[f]), %[q]\n\t" PUSH
        "test %[n], %[n]\n\tjz 9f\n"
        "8:\n\t"
        EACH(MUL) NEXT
        EACH(ADD) NEXT
        EACH(DIV) NEXT
        EACH(SUB) NEXT
        EACH(INT32) NEXT
        EACH(INT64) NEXT
        EACH(REMAINDER) NEXT
        EACH(SQUARE) NEXT
        EACH(SQRT)
        "add $288, %[p]\n\t"  // the next round's index: 9 steps of 32 bytes
        "dec %[n]\n\tjnz 8b\n"
        "9:\n\t"
        "mov 88(%[f]), %[q]\n\t" POP
        "fldenv 0(%[f])"
        : [p] "+r"(p), [n] "+r"(n), [q] "=&r"(q)
        : [f] "r"(fp)
        : "eax", "cc", "memory", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
          "st(7)");
}

#undef EACH
#undef MUL
#undef ADD
#undef DIV
#undef SUB
#undef SQUARE
#undef SQRT
#undef INT32
#undef INT64
#undef REMAINDER
#undef NEXT
#undef PUSH
#undef POP

// Every exception masked, round to nearest; PC 64 or 53 bits.
void Extended(const void* o, const void* in, void* out, std::size_t steps) {
    Run(o, in, out, steps, 0x037F, kX87Int64Scale[0]);
}
void Double(const void* o, const void* in, void* out, std::size_t steps) {
    Run(o, in, out, steps, 0x027F, kX87Int64Scale[1]);
}

}  // namespace x87
}  // namespace

// CPUID.1:EDX bit 0, through cpu/cpuid.h's seam as the other predicates. A
// processor without CPUID or its leaf 1 counts as without.
bool HasX87() {
    CpuidRegisters r{};
    return ReadCpuid(1, 0, &r) && (r.edx & 1) != 0;
}

void X87Extended(const void* o, const void* in, void* out, std::size_t steps) {
    x87::Extended(o, in, out, steps);
}
void X87Double(const void* o, const void* in, void* out, std::size_t steps) {
    x87::Double(o, in, out, steps);
}

}  // namespace hwselftest::stress
