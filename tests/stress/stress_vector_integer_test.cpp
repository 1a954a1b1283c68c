// SPDX-License-Identifier: Apache-2.0
// The vector integer kernels: their reference against the processor at the
// edges of every instruction (saturation limits, the most negative values,
// shift counts past the lane, shuffle controls with the zeroing bit), an
// error in a chain reaching the chain's end, chains that keep changing, and
// the kernels refused on a processor or OS without their extension.
#include <gtest/gtest.h>
#include <cpuid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cpu/cpuid.h"
#include "hwselftest_stress.h"
#include "stress/kernels.h"
#include "stress/vector_integer.h"

namespace hwselftest::stress {
namespace {

// The kernels read their operands as the engine lays them out, on 64-byte
// boundaries.
struct Words {
    explicit Words(std::size_t n) : v(n + 16) {}
    std::uint32_t* data() {
        return v.data() + (16 - reinterpret_cast<std::uintptr_t>(v.data()) % 64 / 4) % 16;
    }
    const std::uint32_t* data() const { return const_cast<Words*>(this)->data(); }
    std::uint32_t& operator[](std::size_t i) { return data()[i]; }
    std::size_t size() const { return v.size() - 16; }
    std::vector<std::uint32_t> v;
};

const char* const kNames[] = {"sse2-int",         "ssse3-int",        "sse4.1-int",
                              "avx2-int",         "avx512bw-int",     "avx512vbmi-int",
                              "avx512vbmi2-int",  "avx512vnni-int",   "avx512bitalg-int",
                              "avx512vpopcntdq-int"};
const std::set<std::string> kAvx512 = {"avx512bw-int",   "avx512vbmi-int",   "avx512vbmi2-int",
                                       "avx512vnni-int", "avx512bitalg-int", "avx512vpopcntdq-int"};

const Kernel& Find(const char* name) { return KernelTable()[hwselftest_stress_find(name)]; }

// The kernel's function and its reference over `steps` steps from the same
// start and operands; the element where they first differ, or -1.
int FirstDifference(const Kernel& k, const Words& operands,
                    const std::vector<std::uint32_t>& start, std::size_t steps) {
    std::vector<std::uint32_t> expected = start, actual(start.size());
    const std::size_t chain = k.lanes;
    for (std::size_t s = 0; s < steps; ++s) {
        for (unsigned r = 0; r < k.registers; ++r) {
            k.reference(k, static_cast<unsigned>(s % k.period), r, expected.data() + r * chain,
                        operands.data() + (s - s % k.period + r) * k.operand_elements);
        }
    }
    k.run(operands.data(), start.data(), actual.data(), steps);
    for (std::size_t e = 0; e < start.size(); ++e) {
        if (expected[e] != actual[e]) return static_cast<int>(e);
    }
    return -1;
}

// Operands and starting values built from the instructions' edges: every
// byte, word and dword at or next to a saturation limit, zero, the most
// negative value, and counts below, at and past the lane's width.
TEST(VectorInteger, TheReferenceMatchesTheProcessorAtTheInstructionsEdges) {
    const std::uint32_t kEdges[] = {
        0x00000000u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x80008000u, 0x7FFF7FFFu,
        0x80808080u, 0x7F7F7F7Fu, 0x00010001u, 0xFFFEFFFEu, 0x8001FFFFu, 0x7F80807Fu,
        0x0000FFFFu, 0xFFFF0000u, 0x00FF00FFu, 0x01000100u, 0x0000001Fu, 0x00000020u,
        0x0000003Fu, 0x00000040u, 0x00000021u, 0x8F0F8F0Fu, 0x0F8F0F8Fu, 0x00000001u,
    };
    constexpr std::size_t kEdgeCount = sizeof kEdges / sizeof kEdges[0];
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        if (!hwselftest_stress_supported(hwselftest_stress_find(name))) continue;
        const Kernel& k = Find(name);
        // Two rounds, so that every step of the schedule sees the edges both
        // as its chain and as its operands.
        const std::size_t steps = 2 * k.period;
        for (unsigned shift = 0; shift < kEdgeCount; ++shift) {
            Words operands((steps + k.registers) * k.operand_elements);
            std::vector<std::uint32_t> start(k.registers * k.lanes);
            for (std::size_t i = 0; i < operands.size(); ++i) {
                operands[i] = kEdges[(i * 7 + shift) % kEdgeCount];
            }
            for (std::size_t i = 0; i < start.size(); ++i) start[i] = kEdges[(i * 5 + shift + 3) % kEdgeCount];
            if (k.operand_elements == 4 * k.lanes) {
                // AVX2's gather indices stay within their operand index.
                for (std::size_t i = 0; i < operands.size(); ++i) {
                    if ((i % k.operand_elements) / k.lanes == 3) operands[i] %= k.operand_elements;
                }
            }
            EXPECT_EQ(FirstDifference(k, operands, start, steps), -1) << "edge rotation " << shift;
        }
    }
}

// Random data, run directly against the reference, for every batch length
// up to two rounds: the partial rounds at the end of a call.
TEST(VectorInteger, EveryPartialRoundMatchesTheReference) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        if (!hwselftest_stress_supported(hwselftest_stress_find(name))) continue;
        const Kernel& k = Find(name);
        for (std::size_t steps = 0; steps <= 2 * k.period; ++steps) {
            Words operands((steps + k.registers) * k.operand_elements);
            std::vector<std::uint32_t> start(k.registers * k.lanes);
            k.generate(k, 100 + steps, operands.data(), steps + k.registers, start.data());
            EXPECT_EQ(FirstDifference(k, operands, start, steps), -1) << steps << " steps";
        }
    }
}

// The reference's chains over `steps`, with one bit of one chain flipped
// after step `at` (or none when bit < 0).
std::vector<std::uint32_t> Ends(const Kernel& k, std::size_t steps, std::size_t at, unsigned chain,
                                int bit) {
    std::vector<std::uint32_t> operands((steps + k.registers) * k.operand_elements);
    std::vector<std::uint32_t> state(k.lanes);
    std::vector<std::uint32_t> all(k.registers * k.lanes);
    k.generate(k, 31, operands.data(), steps + k.registers, all.data());
    std::memcpy(state.data(), all.data() + chain * k.lanes, 4 * k.lanes);
    for (std::size_t s = 0; s < steps; ++s) {
        k.reference(k, static_cast<unsigned>(s % k.period), chain, state.data(),
                    operands.data() + (s - s % k.period + chain) * k.operand_elements);
        if (s == at && bit >= 0) state[static_cast<unsigned>(bit) / 32] ^= 1u << (bit % 32);
    }
    return state;
}

// An error in a chain reaches its end: a bit flipped after each step of a
// round, in every lane, changes the chain's end. The rotation carries a
// changed dword into a lane whose result does not depend on it, so only the
// steps that move data across dwords (shuffles, packs, horizontal adds,
// permutes) could cancel one, where a copy of the flipped bit that they
// moved meets the rotated one and their sum carries out of the lane (bit
// 31), or a saturation absorbs it. At most 1 % may; the figures are
// printed.
TEST(VectorInteger, AnErrorInAChainReachesItsEnd) {
    constexpr std::size_t kSteps = 300;
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const Kernel& k = Find(name);
        int flips = 0, lost = 0;
        for (std::size_t at = 100; at < 100 + k.period; ++at) {
            const unsigned chain = static_cast<unsigned>(at % k.registers);
            const auto clean = Ends(k, kSteps, at, chain, -1);
            // Every bit of a lane of 128 bits, every other one of wider chains.
            const int stride = k.lanes > 8 ? 2 : 1;
            for (int bit = static_cast<int>(at % stride); bit < static_cast<int>(32 * k.lanes); bit += stride) {
                ++flips;
                if (Ends(k, kSteps, at, chain, bit) == clean) ++lost;
            }
        }
        EXPECT_LE(lost * 100, flips) << lost << " of " << flips << " flips did not reach the end";
        RecordProperty(std::string(name) + "_lost_flips", std::to_string(lost) + "/" + std::to_string(flips));
        std::printf("%s: %d of %d flips lost\n", name, lost, flips);
    }
}

// Over a long batch every element keeps changing from one round to the next
// and the ends are varied: no chain settles at a fixed point or saturates
// for good.
TEST(VectorInteger, ChainsStayVaried) {
    constexpr std::size_t kSteps = 4096;
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const Kernel& k = Find(name);
        std::vector<std::uint32_t> operands((kSteps + k.registers) * k.operand_elements);
        std::vector<std::uint32_t> state(k.registers * k.lanes), before;
        k.generate(k, 77, operands.data(), kSteps + k.registers, state.data());
        for (std::size_t s = 0; s < kSteps; ++s) {
            if (s == kSteps - k.period) before = state;
            for (unsigned r = 0; r < k.registers; ++r) {
                k.reference(k, static_cast<unsigned>(s % k.period), r, state.data() + r * k.lanes,
                            operands.data() + (s - s % k.period + r) * k.operand_elements);
            }
        }
        const std::set<std::uint32_t> distinct(state.begin(), state.end());
        EXPECT_GE(distinct.size() * 10, state.size() * 9);
        for (std::size_t e = 0; e < state.size(); ++e) EXPECT_NE(state[e], before[e]) << "element " << e;
    }
}

// --- a processor or OS without the extension ------------------------------
std::uint32_t g_clear_ecx = 0;
std::uint64_t g_xcr0 = 0;
bool FakeCpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out) {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) return false;
    *out = {a, b, c, d};
    if (leaf == 1) out->ecx &= ~g_clear_ecx;
    return true;
}
std::uint64_t FakeXcr0() { return g_xcr0; }

class VectorIntegerFake : public ::testing::Test {
protected:
    void TearDown() override {
        ReplaceCpuidReader(nullptr);
        ReplaceXcr0Reader(nullptr);
    }
};

TEST_F(VectorIntegerFake, KernelsWithoutTheirExtensionAreRefusedNotRun) {
    struct Case {
        const char* what;
        std::uint32_t clear_ecx;
        std::uint64_t xcr0;
        std::set<std::string> refused;
    };
    const std::vector<Case> cases = {
        {"no SSSE3 (and so no code of it)", 1u << 9, 0xE7, {"ssse3-int"}},
        {"no SSE4.1", 1u << 19, 0xE7, {"sse4.1-int"}},
        {"no AVX", 1u << 28, 0xE7, {"avx2-int"}},
        {"XCR0 without YMM", 0, 0x3, {"avx2-int"}},
        {"XCR0 with YMM, without the opmask and ZMM state", 0, 0x7, kAvx512},
    };
    ReplaceCpuidReader(FakeCpuid);
    ReplaceXcr0Reader(FakeXcr0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_clear_ecx = c.clear_ecx;
        g_xcr0 = c.xcr0;
        for (const std::string& name : c.refused) {
            const int i = hwselftest_stress_find(name.c_str());
            EXPECT_EQ(hwselftest_stress_supported(i), 0) << name;
            hwselftest_stress_options options{};
            options.seed = 1;
            options.batch = 8;
            options.repetitions = 1;
            hwselftest_stress_result result;
            hwselftest_stress_result_init(&result, nullptr, 0);
            EXPECT_EQ(hwselftest_stress_run(i, &options, &result), HWSELFTEST_STRESS_UNSUPPORTED);
            EXPECT_EQ(result.repetitions, 0u);
        }
    }
    // The SSE2 kernel needs none of these.
    g_clear_ecx = (1u << 9) | (1u << 19) | (1u << 28);
    g_xcr0 = 0x3;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(1, &a, &b, &c, &d);
    EXPECT_EQ(hwselftest_stress_supported(hwselftest_stress_find("sse2-int")), ((d >> 26) & 1) != 0 ? 1 : 0);
}

}  // namespace
}  // namespace hwselftest::stress
