// SPDX-License-Identifier: Apache-2.0
// Lists of register numbers for the kernels' macros: a kernel names one
// variable per register and repeats each operation over the list, so every
// register holds a chain of its own for the whole loop.
#ifndef HWSELFTEST_STRESS_REGISTERS_H
#define HWSELFTEST_STRESS_REGISTERS_H

#include <cstdint>

namespace hwselftest::stress {

// The kernels' constants, as memory operands: 2^16 and 2^-16 in both
// formats, and the masks that clear the sign (of every lane, or of lane 0
// only for the scalar kernels).
struct alignas(64) Constants {
    double up[8], down[8];
    float up_f[16], down_f[16];
    std::uint64_t magnitude[8];
    std::uint32_t magnitude_f[16];
    std::uint64_t low_magnitude[2];
    std::uint32_t low_magnitude_f[4];
};

#define HWSELFTEST_STRESS_X8(v) v, v, v, v, v, v, v, v
constexpr Constants kConstants = {
    {HWSELFTEST_STRESS_X8(65536.0)},
    {HWSELFTEST_STRESS_X8(1.0 / 65536.0)},
    {HWSELFTEST_STRESS_X8(65536.0f), HWSELFTEST_STRESS_X8(65536.0f)},
    {HWSELFTEST_STRESS_X8(1.0f / 65536.0f), HWSELFTEST_STRESS_X8(1.0f / 65536.0f)},
    {HWSELFTEST_STRESS_X8(0x7FFFFFFFFFFFFFFFull)},
    {HWSELFTEST_STRESS_X8(0x7FFFFFFFu), HWSELFTEST_STRESS_X8(0x7FFFFFFFu)},
    {0x7FFFFFFFFFFFFFFFull, ~0ull},
    {0x7FFFFFFFu, ~0u, ~0u, ~0u},
};
#undef HWSELFTEST_STRESS_X8

}  // namespace hwselftest::stress

// One chain per register but one: the last holds an operand or a constant
// for a moment (FMA's second operand, a mask loaded once for all registers).
#define HWSELFTEST_STRESS_EACH7(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6)
#if defined(__x86_64__)
#  define HWSELFTEST_STRESS_EACH_VECTOR(M) \
    HWSELFTEST_STRESS_EACH7(M) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14)
#  define HWSELFTEST_STRESS_EACH_ZMM(M) \
    HWSELFTEST_STRESS_EACH_VECTOR(M) M(15) M(16) M(17) M(18) M(19) M(20) M(21) M(22) M(23) \
    M(24) M(25) M(26) M(27) M(28) M(29) M(30)
#else
#  define HWSELFTEST_STRESS_EACH_VECTOR(M) HWSELFTEST_STRESS_EACH7(M)
#  define HWSELFTEST_STRESS_EACH_ZMM(M) HWSELFTEST_STRESS_EACH7(M)
#endif

// A kernel's loop over whole rounds of its schedule, then the steps of a
// last, partial round: STEP(k) is step k of a round starting at step s.
#define HWSELFTEST_STRESS_ROUNDS(period, STEPS, TAIL) \
    std::size_t s = 0;                                \
    for (; s + (period) <= steps; s += (period)) {    \
        STEPS                                         \
    }                                                 \
    const std::size_t left = steps - s;               \
    TAIL

// Makes the compiler forget where a pointer points. Each step reads its
// operands through a pointer passed through this, so the compiler cannot see
// that step k's operand for register r + 1 is step k + 1's for register r and
// keep it in a register between the steps (which would leave too few
// registers for the chains); constants are read the same way, as memory
// operands. Volatile: two steps of a round pass the same pointer, and the
// compiler would merge two plain statements with equal inputs.
#define HWSELFTEST_STRESS_OPAQUE(p) __asm__ volatile("" : "+r"(p))

// A step that computes a temporary from its operands (a conversion) before
// it adds it to the chain: the temporary is tied to the chain's register at
// its load, in program order, so the compiler cannot compute every
// register's temporary ahead of the step (as it likes to, the operands being
// independent of the chains) and spill the chains to make room for them.
#define HWSELFTEST_STRESS_TIE(t, x) __asm__ volatile("" : "+x"(t), "+x"(x))
#define HWSELFTEST_STRESS_TIE_ZMM(t, x) __asm__ volatile("" : "+v"(t), "+v"(x))

#endif  // HWSELFTEST_STRESS_REGISTERS_H
