// SPDX-License-Identifier: Apache-2.0
// The carry kernels. int-carry adds and subtracts multi-word integers (four
// words a chain) with ADD/ADC and SUB/SBB; it is baseline code, as every x86
// processor has them. adx runs two carry chains through one sequence of
// instructions, ADCX on the carry flag and ADOX on the overflow flag, each
// chain a multi-word integer; its function, in adx::, is compiled for ADX
// and runs only after CPUID has reported it.
#include <x86intrin.h>

#include <cstddef>

#include "cpu/simd.h"
#include "stress/int_words.h"

namespace hwselftest::stress {
namespace {

inline unsigned char AddCarry(unsigned char c, Word a, Word b, Word* out) {
#if defined(__x86_64__)
    unsigned long long r;
    c = _addcarry_u64(c, a, b, &r);
#else
    unsigned int r;
    c = _addcarry_u32(c, a, b, &r);
#endif
    *out = r;
    return c;
}

inline unsigned char SubBorrow(unsigned char c, Word a, Word b, Word* out) {
#if defined(__x86_64__)
    unsigned long long r;
    c = _subborrow_u64(c, a, b, &r);
#else
    unsigned int r;
    c = _subborrow_u32(c, a, b, &r);
#endif
    *out = r;
    return c;
}

#define EACH HWSELFTEST_STRESS_EACH_CARRY
#define LOAD(r) Word x##r##a = in[4 * (r)], x##r##b = in[4 * (r) + 1], x##r##c = in[4 * (r) + 2], \
                     x##r##d = in[4 * (r) + 3];
#define KEEP(r) HWSELFTEST_STRESS_IN_REGISTER(x##r##a); HWSELFTEST_STRESS_IN_REGISTER(x##r##b); \
    HWSELFTEST_STRESS_IN_REGISTER(x##r##c); HWSELFTEST_STRESS_IN_REGISTER(x##r##d);
#define STORE(r) out[4 * (r)] = x##r##a, out[4 * (r) + 1] = x##r##b, out[4 * (r) + 2] = x##r##c, \
                 out[4 * (r) + 3] = x##r##d;
#define ADD(r)                                                 \
    {                                                          \
        const Word* a = P(r);                           \
        unsigned char c = AddCarry(0, x##r##a, a[0], &x##r##a); \
        c = AddCarry(c, x##r##b, a[1], &x##r##b);              \
        c = AddCarry(c, x##r##c, a[2], &x##r##c);              \
        AddCarry(c, x##r##d, a[3], &x##r##d);                  \
    }
#define SUB(r)                                                  \
    {                                                           \
        const Word* a = P(r);                            \
        unsigned char c = SubBorrow(0, x##r##a, a[0], &x##r##a); \
        c = SubBorrow(c, x##r##b, a[1], &x##r##b);              \
        c = SubBorrow(c, x##r##c, a[2], &x##r##c);              \
        SubBorrow(c, x##r##d, a[3], &x##r##d);                  \
    }
#define S0 HWSELFTEST_STRESS_INT_STEP(0, 4, EACH, ADD)
#define S1 HWSELFTEST_STRESS_INT_STEP(1, 4, EACH, SUB)

__attribute__((noipa)) void Carry(const void* operands, const void* start, void* end,
                                  std::size_t steps) {
    constexpr std::size_t kStride = 8;
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(2, S0 S1, if (left > 0) { S0 })
    EACH(STORE)
}

namespace adx {

HWSELFTEST_SIMD("adx") void TwoChains(const void* operands, const void* start, void* end,
                                       std::size_t steps) {
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
#if defined(__x86_64__)
    Word x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], y0 = in[4], y1 = in[5], y2 = in[6], y3 = in[7];
    for (std::size_t s = 0; s < steps; ++s) {
        const Word* p = o + 4 * s;
        // TEST clears both flags; the carry chain adds the operand, the
        // overflow chain the operand's words turned by one.
        __asm__("test %[x0], %[x0]\n\t"
                "adcx %[a0], %[x0]\n\tadox %[a1], %[y0]\n\t"
                "adcx %[a1], %[x1]\n\tadox %[a2], %[y1]\n\t"
                "adcx %[a2], %[x2]\n\tadox %[a3], %[y2]\n\t"
                "adcx %[a3], %[x3]\n\tadox %[a0], %[y3]"
                : [x0] "+r"(x0), [x1] "+r"(x1), [x2] "+r"(x2), [x3] "+r"(x3), [y0] "+r"(y0),
                  [y1] "+r"(y1), [y2] "+r"(y2), [y3] "+r"(y3)
                : [a0] "m"(p[0]), [a1] "m"(p[1]), [a2] "m"(p[2]), [a3] "m"(p[3])
                : "cc");
    }
    out[0] = x0, out[1] = x1, out[2] = x2, out[3] = x3, out[4] = y0, out[5] = y1, out[6] = y2, out[7] = y3;
#else
    Word x0 = in[0], x1 = in[1], y0 = in[2], y1 = in[3];
    for (std::size_t s = 0; s < steps; ++s) {
        const Word* p = o + 2 * s;
        __asm__("test %[x0], %[x0]\n\t"
                "adcx %[a0], %[x0]\n\tadox %[a1], %[y0]\n\t"
                "adcx %[a1], %[x1]\n\tadox %[a0], %[y1]"
                : [x0] "+r"(x0), [x1] "+r"(x1), [y0] "+r"(y0), [y1] "+r"(y1)
                : [a0] "m"(p[0]), [a1] "m"(p[1])
                : "cc");
    }
    out[0] = x0, out[1] = x1, out[2] = y0, out[3] = y1;
#endif
}

}  // namespace adx
}  // namespace

void CarryKernel(const void* o, const void* in, void* out, std::size_t steps) { Carry(o, in, out, steps); }
void AdxKernel(const void* o, const void* in, void* out, std::size_t steps) {
    adx::TwoChains(o, in, out, steps);
}

}  // namespace hwselftest::stress
