// SPDX-License-Identifier: Apache-2.0
// The crypto kernels beyond what the engine's tests check of every kernel
// (clean runs, digests): an error anywhere in a chain reaches the chain's
// end, which is what lets a kernel compare the ends only; and a processor
// or OS without a kernel's CPUID bit or register state is refused.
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

const char* const kCryptoKernels[] = {"aes-ni",    "vaes-256",       "vaes-512",
                                      "pclmulqdq", "vpclmulqdq-256", "vpclmulqdq-512",
                                      "crc32",     "gfni",           "gfni-256",
                                      "gfni-512",  "sha-ni",         "string-compare"};

const Kernel& Find(const char* name) {
    const int i = hwselftest_stress_find(name);
    EXPECT_GE(i, 0) << name;
    return KernelTable()[i < 0 ? 0 : i];
}

// Chain 0's end after `steps` steps of the reference from `start`.
std::vector<unsigned char> ChainEnd(const Kernel& k, const std::vector<unsigned char>& operands,
                                    std::vector<unsigned char> state, std::size_t steps) {
    const std::size_t operand_bytes = static_cast<std::size_t>(k.operand_elements) * k.element_bytes;
    for (std::size_t s = 0; s < steps; ++s) {
        k.reference(k, static_cast<unsigned>(s % k.period), 0, state.data(),
                    operands.data() + (s - s % k.period) * operand_bytes);
    }
    return state;
}

// Every step is a bijection of the chain (the key-assist step nearly so),
// so a bit flipped in the start, or in the chain after any step, changes
// the end. A step that dropped part of the chain (a carry-less multiply by
// an odd multiplier, a masked lane) would let some flips vanish. Run on the
// reference, so on every processor.
TEST(StressCrypto, AFlippedBitAnywhereInAChainReachesItsEnd) {
    for (const char* name : kCryptoKernels) {
        SCOPED_TRACE(name);
        const Kernel& k = Find(name);
        const std::size_t steps = 3 * k.period + 1;
        const std::size_t chain_bytes = static_cast<std::size_t>(k.lanes) * k.element_bytes;
        std::vector<unsigned char> operands((steps + k.registers) * k.operand_elements *
                                            k.element_bytes);
        std::vector<unsigned char> start(k.registers * chain_bytes);
        k.generate(k, 0xC0FFEE, operands.data(), steps + k.registers, start.data());
        std::vector<unsigned char> chain(start.begin(), start.begin() + chain_bytes);
        const auto end = ChainEnd(k, operands, chain, steps);
        EXPECT_NE(end, chain) << "the steps left the chain as it was";
        // A flip before step `at`: the first `at` steps run clean, then the
        // flip, then the rest.
        for (std::size_t at = 0; at < steps; at += k.period / 2 + 1) {
            const auto before = ChainEnd(k, operands, chain, at);
            for (std::size_t bit = at % 5; bit < 8 * chain_bytes; bit += 5) {
                auto flipped = before;
                flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
                // The remaining steps from `at` (a round's phase 0 or not).
                std::vector<unsigned char> state = flipped;
                const std::size_t operand_bytes =
                    static_cast<std::size_t>(k.operand_elements) * k.element_bytes;
                for (std::size_t s = at; s < steps; ++s) {
                    k.reference(k, static_cast<unsigned>(s % k.period), 0, state.data(),
                                operands.data() + (s - s % k.period) * operand_bytes);
                }
                ASSERT_NE(state, end) << "bit " << bit << " flipped before step " << at;
            }
        }
    }
}

// --- a processor or OS without the extension: a fake CPUID and XCR0 ------
struct Clear {
    std::uint32_t leaf;
    int reg;  // 0 EBX, 1 ECX, 2 EDX
    int bit;
};
std::vector<Clear> g_clear;
std::uint64_t g_xcr0 = 0;
std::uint64_t FakeXcr0() { return g_xcr0; }
bool FakeCpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out) {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) return false;
    for (const Clear& cl : g_clear) {
        if (cl.leaf != leaf || subleaf != 0) continue;
        unsigned& r = cl.reg == 0 ? b : cl.reg == 1 ? c : d;
        r &= ~(1u << cl.bit);
    }
    *out = {a, b, c, d};
    return true;
}

class FakeProcessor : public ::testing::Test {
protected:
    void TearDown() override {
        ReplaceXcr0Reader(nullptr);
        ReplaceCpuidReader(nullptr);
        g_clear.clear();
    }
};

TEST_F(FakeProcessor, CryptoKernelsWithoutTheirBitOrStateAreRefusedAndNotRun) {
    struct Case {
        const char* what;
        std::vector<Clear> clear;
        std::uint64_t xcr0;
        std::set<std::string> refused;  // kernels that must be unsupported
    };
    constexpr std::uint64_t kAll = 0xE7;  // x87, SSE, AVX, opmask, ZMM
    const std::vector<Case> cases = {
        {"no AES", {{1, 1, 25}}, kAll, {"aes-ni"}},
        {"no SSE2", {{1, 2, 26}}, kAll, {"aes-ni", "pclmulqdq", "gfni", "sha-ni"}},
        {"no SHA", {{7, 0, 29}}, kAll, {"sha-ni"}},
        {"no VAES", {{7, 1, 9}}, kAll, {"vaes-256", "vaes-512"}},
        {"no PCLMULQDQ", {{1, 1, 1}}, kAll, {"pclmulqdq"}},
        {"no SSE4.2", {{1, 1, 20}}, kAll, {"crc32", "string-compare"}},
        {"no GFNI", {{7, 1, 8}}, kAll, {"gfni", "gfni-256", "gfni-512"}},
        {"no AVX-512BW", {{7, 0, 30}}, kAll, {"gfni-512"}},
        {"no VPCLMULQDQ", {{7, 1, 10}}, kAll, {"vpclmulqdq-256", "vpclmulqdq-512"}},
        {"no AVX2", {{7, 0, 5}}, kAll, {"vpclmulqdq-256"}},
        {"no AVX", {{1, 1, 28}}, kAll, {"vaes-256", "vaes-512", "vpclmulqdq-256", "vpclmulqdq-512", "gfni-256", "gfni-512"}},
        {"no AVX-512F", {{7, 0, 16}}, kAll, {"vaes-512", "vpclmulqdq-512", "gfni-512"}},
        {"XCR0 x87 and SSE only", {}, 0x3, {"vaes-256", "vaes-512", "vpclmulqdq-256", "vpclmulqdq-512", "gfni-256", "gfni-512"}},
        {"YMM saved, no opmask or ZMM", {}, 0x7, {"vaes-512", "vpclmulqdq-512", "gfni-512"}},
    };
    ReplaceCpuidReader(FakeCpuid);
    ReplaceXcr0Reader(FakeXcr0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_clear = c.clear;
        g_xcr0 = c.xcr0;
        for (const char* name : kCryptoKernels) {
            if (!c.refused.count(name)) continue;
            const int i = hwselftest_stress_find(name);
            SCOPED_TRACE(name);
            EXPECT_EQ(hwselftest_stress_supported(i), 0);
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
    // Nothing cleared, everything saved: each kernel as the processor says.
    g_clear.clear();
    g_xcr0 = kAll;
    unsigned a = 0, b = 0, c1 = 0, d1 = 0, c7 = 0;
    __get_cpuid(1, &a, &b, &c1, &d1);
    __get_cpuid_count(7, 0, &a, &b, &c7, &d1);
    EXPECT_EQ(hwselftest_stress_supported(hwselftest_stress_find("aes-ni")),
              ((c1 >> 25) & 1) != 0 ? 1 : 0);
    EXPECT_EQ(hwselftest_stress_supported(hwselftest_stress_find("vaes-256")),
              ((c1 >> 28) & 1) != 0 && ((c1 >> 27) & 1) != 0 && ((c7 >> 9) & 1) != 0 ? 1 : 0);
}

}  // namespace
}  // namespace hwselftest::stress
