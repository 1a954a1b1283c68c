// SPDX-License-Identifier: Apache-2.0
// The x87 kernels in the engine: their chains stay varied and carry an error
// to their ends; each precision control is the one its reference models (the
// other kernel's function fails against it); a kernel that computes wrong is
// located to its step; and a kernel leaves the caller's FPU environment as
// it found it: control word, exception flags, an empty stack.
#include <gtest/gtest.h>
#include <cpuid.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cpu/cpuid.h"
#include "hwselftest_stress.h"
#include "stress/kernels.h"

namespace hwselftest::stress {
namespace {

std::vector<const Kernel*> X87Kernels() {
    std::vector<const Kernel*> v;
    for (int i = 0; i < KernelCount(); ++i) {
        if (std::string(KernelTable()[i].extension) == "x87") v.push_back(&KernelTable()[i]);
    }
    return v;
}

TEST(StressX87, BothPrecisionsAreInTheTable) {
    std::set<std::string> names;
    for (const Kernel* k : X87Kernels()) names.insert(k->name);
    EXPECT_EQ(names, (std::set<std::string>{"x87-pc64", "x87-pc53"}));
}

// Chain r's value: its significand and its sign and exponent word.
struct Chain {
    std::uint64_t significand;
    std::uint64_t sign_exponent;
    bool operator<(const Chain& o) const {
        return significand != o.significand ? significand < o.significand : sign_exponent < o.sign_exponent;
    }
    bool operator==(const Chain& o) const {
        return significand == o.significand && sign_exponent == o.sign_exponent;
    }
};

Chain At(const std::vector<unsigned char>& state, unsigned r) {
    Chain c;
    std::memcpy(&c.significand, state.data() + 16 * r, 8);
    std::memcpy(&c.sign_exponent, state.data() + 16 * r + 8, 8);
    return c;
}

// The reference's chains over `steps` steps; `hook` may change the state
// after each step.
template <typename Hook>
std::vector<unsigned char> ReferenceEnds(const Kernel& k, std::size_t steps, std::uint64_t seed, Hook hook) {
    const std::size_t opbytes = k.operand_elements * k.element_bytes;
    std::vector<unsigned char> ops((steps + k.registers) * opbytes);
    std::vector<unsigned char> state(k.registers * k.lanes * k.element_bytes);
    k.generate(k, seed, ops.data(), steps + k.registers, state.data());
    for (std::size_t s = 0; s < steps; ++s) {
        for (unsigned r = 0; r < k.registers; ++r) {
            k.reference(k, static_cast<unsigned>(s % k.period), r, state.data() + 16 * r,
                        ops.data() + (s - s % k.period + r) * opbytes);
        }
        hook(s, state);
    }
    return state;
}

// Over a long batch every chain ends finite, neither tiny nor huge (its
// exponent within 2^-30 to 2^17), still changing from one round to the next,
// and unlike the others.
TEST(StressX87, ChainsStayVaried) {
    constexpr std::size_t kSteps = 8190;
    for (const Kernel* k : X87Kernels()) {
        SCOPED_TRACE(k->name);
        std::vector<unsigned char> before;
        const std::size_t last_round = (kSteps - 1) / k->period * k->period;
        const auto end = ReferenceEnds(*k, kSteps, 99, [&](std::size_t s, const std::vector<unsigned char>& st) {
            if (s + 1 == last_round) before = st;
        });
        std::set<Chain> seen;
        for (unsigned r = 0; r < k->registers; ++r) {
            const Chain c = At(end, r);
            const int exponent = static_cast<int>(c.sign_exponent & 0x7FFF) - 16383;
            EXPECT_TRUE(exponent > -30 && exponent < 17 && c.sign_exponent < 0x10000)
                << "chain " << r << ": exponent " << exponent;
            EXPECT_FALSE(At(before, r) == c) << "chain " << r << " stopped changing";
            seen.insert(c);
        }
        EXPECT_EQ(seen.size(), k->registers);
    }
}

// A significand bit flipped early in a batch (every third bit, after each
// step of a round) reaches the chain's end, all but a few of the lowest.
TEST(StressX87, AnErrorInAChainReachesItsEnd) {
    constexpr std::size_t kSteps = 513;
    for (const Kernel* k : X87Kernels()) {
        SCOPED_TRACE(k->name);
        const auto clean = ReferenceEnds(*k, kSteps, 5, [](std::size_t, std::vector<unsigned char>&) {});
        // At 53 bits the significand's low 11 bits are zero after a step:
        // flip the bits a 53-bit value has.
        const int low = std::string(k->name) == "x87-pc53" ? 11 : 0;
        int flips = 0, lost = 0;
        for (std::size_t at = 100; at < 100 + k->period; ++at) {
            for (int bit = 62; bit >= low; bit -= 3) {
                const unsigned chain = static_cast<unsigned>((at * 5) % k->registers);
                const auto flipped = ReferenceEnds(*k, kSteps, 5, [&](std::size_t s, std::vector<unsigned char>& st) {
                    if (s == at) st[16 * chain + bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
                });
                ++flips;
                if (At(flipped, chain) == At(clean, chain)) ++lost;
            }
        }
        EXPECT_LE(lost * 8, flips) << lost << " of " << flips << " flips did not reach the end";
        RecordProperty(std::string(k->name) + "_lost_flips", std::to_string(lost) + "/" + std::to_string(flips));
    }
}

hwselftest_stress_options Options(std::uint64_t seed, std::uint32_t batch, std::uint64_t reps) {
    hwselftest_stress_options o{};
    o.seed = seed;
    o.batch = batch;
    o.repetitions = reps;
    return o;
}

// Each kernel's function with the other's reference: if the control word's
// precision did not take effect, one of the two would pass.
TEST(StressX87, EachPrecisionControlTakesEffect) {
    const auto kernels = X87Kernels();
    ASSERT_EQ(kernels.size(), 2u);
    if (!HasX87()) GTEST_SKIP() << "no x87";
    for (int i = 0; i < 2; ++i) {
        Kernel k = *kernels[i];
        SCOPED_TRACE(k.name);
        k.run = kernels[1 - i]->run;
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, nullptr, 0);
        const auto options = Options(11, 90, 2);
        ASSERT_EQ(RunKernel(k, 0, &options, &result), HWSELFTEST_STRESS_OK);
        EXPECT_EQ(result.failing_repetitions, 2u);
    }
}

// A copy of a kernel whose function flips bit 40 of chain 2's significand.
KernelFunction g_real = nullptr;
void Faulty(const void* ops, const void* in, void* out, std::size_t steps) {
    g_real(ops, in, out, steps);
    static_cast<unsigned char*>(out)[16 * 2 + 5] ^= 0x01;
}

TEST(StressX87, AFaultIsLocatedToItsElementStepAndInstruction) {
    if (!HasX87()) GTEST_SKIP() << "no x87";
    for (const Kernel* kernel : X87Kernels()) {
        SCOPED_TRACE(kernel->name);
        Kernel k = *kernel;
        g_real = k.run;
        k.run = Faulty;
        hwselftest_stress_failure failures[2];
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, failures, 2);
        const auto options = Options(21, 40, 3);
        ASSERT_EQ(RunKernel(k, 7, &options, &result), HWSELFTEST_STRESS_OK);
        EXPECT_EQ(result.failing_repetitions, 3u);
        EXPECT_EQ(result.failures_total, 3u);  // one element, the significand's
        ASSERT_EQ(result.stored, 2u);
        EXPECT_EQ(failures[0].element, 4u);
        EXPECT_EQ(failures[0].bits, std::uint64_t{1} << 40);
        EXPECT_EQ(failures[0].located, 1u);
        EXPECT_EQ(failures[0].step, 0u);
        EXPECT_STREQ(failures[0].instruction, "fmulp");
    }
}

// A processor whose CPUID leaf 1 reports no FPU (EDX bit 0 clear) is refused
// both kernels, which never run; with the bit they are supported again.
bool g_fpu = false;
bool FakeCpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out) {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) return false;
    if (leaf == 1) d = g_fpu ? (d | 1u) : (d & ~1u);
    *out = {a, b, c, d};
    return true;
}

TEST(StressX87, WithoutTheFpuBitTheKernelsAreUnsupported) {
    ReplaceCpuidReader(FakeCpuid);
    for (bool fpu : {false, true}) {
        g_fpu = fpu;
        for (int i = 0; i < hwselftest_stress_kernels(); ++i) {
            if (std::string(hwselftest_stress_extension(i)) != "x87") continue;
            SCOPED_TRACE(hwselftest_stress_name(i));
            hwselftest_stress_result result;
            hwselftest_stress_result_init(&result, nullptr, 0);
            const auto options = Options(1, 9, 1);
            EXPECT_EQ(hwselftest_stress_supported(i), fpu ? 1 : 0);
            EXPECT_EQ(hwselftest_stress_run(i, &options, &result),
                      fpu ? HWSELFTEST_STRESS_OK : HWSELFTEST_STRESS_UNSUPPORTED);
            EXPECT_EQ(result.repetitions, fpu ? 1u : 0u);
        }
    }
    ReplaceCpuidReader(nullptr);
}

// --- the caller's FPU environment ------------------------------------------
struct Environment {
    std::uint16_t control, status, tags;
};

// FNSTENV's first words (control, status, tag word), taken without changing them.
Environment Read() {
    unsigned char env[32];
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(env));
    Environment e;
    std::memcpy(&e.control, env, 2);
    std::memcpy(&e.status, env + 4, 2);
    std::memcpy(&e.tags, env + 8, 2);
    return e;
}

TEST(StressX87, KernelsLeaveTheCallersEnvironment) {
    if (!HasX87()) GTEST_SKIP() << "no x87";
    const Environment saved = Read();
    for (int i = 0; i < hwselftest_stress_kernels(); ++i) {
        if (std::string(hwselftest_stress_extension(i)) != "x87") continue;
        SCOPED_TRACE(hwselftest_stress_name(i));
        // 24-bit precision, round toward zero, every exception masked; then
        // the invalid and precision flags raised by 0/0 and 1/3.
        const std::uint16_t odd = 0x0C7F;
        __asm__ volatile("fldcw %0\n\tfldz\n\tfldz\n\tfdivrp\n\tfstp %%st(0)\n\tfld1\n\tfld1\n\t"
                         "fadd %%st(0), %%st(0)\n\tfadd %%st(1), %%st(0)\n\tfdivrp\n\tfstp %%st(0)"
                         : : "m"(odd) : "st", "st(1)");
        const Environment before = Read();
        EXPECT_EQ(before.status & 0x3F, 0x21) << "invalid and precision raised";
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, nullptr, 0);
        const auto options = Options(9, 40, 2);
        const int status = hwselftest_stress_run(i, &options, &result);
        const Environment after = Read();
        __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(saved.control));
        EXPECT_EQ(status, HWSELFTEST_STRESS_OK);
        EXPECT_EQ(result.failures_total, 0u) << "the kernel's precision must not be the caller's";
        EXPECT_EQ(after.control, odd);
        EXPECT_EQ(after.status, before.status);  // flags and stack top
        EXPECT_EQ(after.tags, 0xFFFF);           // every register empty
    }
}

}  // namespace
}  // namespace hwselftest::stress
