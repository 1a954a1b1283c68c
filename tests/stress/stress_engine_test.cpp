// SPDX-License-Identifier: Apache-2.0
// The stress engine: every kernel this processor has runs clean and matches
// its digest; chains stay varied; a kernel that computes wrong (a copy of a
// table entry whose function flips a bit) is reported with the element,
// step and instruction; a cleared run flag stops a call quickly; kernels
// leave MXCSR as they found it; a processor or OS without a kernel's state
// is refused, never run.
#include <gtest/gtest.h>
#include <cpuid.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cpu/cpuid.h"
#include "hwselftest_stress.h"
#include "stress/kernels.h"

namespace hwselftest::stress {
namespace {

hwselftest_stress_options Options(std::uint64_t seed, std::uint32_t batch, std::uint64_t reps) {
    hwselftest_stress_options o{};
    o.seed = seed;
    o.batch = batch;
    o.repetitions = reps;
    return o;
}

TEST(StressEngine, EverySupportedKernelRunsCleanAndMatchesItsDigest) {
    int ran = 0;
    for (int i = 0; i < hwselftest_stress_kernels(); ++i) {
        SCOPED_TRACE(hwselftest_stress_name(i));
        if (!hwselftest_stress_supported(i)) continue;
        ++ran;
        // Batches of one step, of a partial round, and of many rounds.
        for (std::uint32_t batch : {1u, 7u, 333u}) {
            hwselftest_stress_result result;
            hwselftest_stress_result_init(&result, nullptr, 0);
            const auto options = Options(0x1234 + batch, batch, 3);
            ASSERT_EQ(hwselftest_stress_run(i, &options, &result), HWSELFTEST_STRESS_OK);
            EXPECT_EQ(result.failures_total, 0u);
            EXPECT_EQ(result.repetitions, 3u);
            EXPECT_GT(result.operations, 0u);
            EXPECT_EQ(result.digest, hwselftest_stress_digest(i, options.seed, batch));
        }
    }
    EXPECT_GT(ran, 0);
}

TEST(StressEngine, AutomaticRepetitionsKeepTheReferenceSmall) {
    const int k = hwselftest_stress_find("sse2-pd");
    ASSERT_GE(k, 0);
    if (!hwselftest_stress_supported(k)) GTEST_SKIP() << "no SSE2";
    hwselftest_stress_result result;
    hwselftest_stress_result_init(&result, nullptr, 0);
    const auto options = Options(5, 256, 0);
    ASSERT_EQ(hwselftest_stress_run(k, &options, &result), HWSELFTEST_STRESS_OK);
    EXPECT_GT(result.repetitions, 1u);
    EXPECT_GE(result.kernel_ns, 19 * result.reference_ns);
}

TEST(StressEngine, DigestsDependOnSeedKernelAndBatch) {
    std::set<std::uint64_t> digests;
    const int n = hwselftest_stress_kernels();
    for (int i = 0; i < n; ++i) {
        digests.insert(hwselftest_stress_digest(i, 1, 64));
        digests.insert(hwselftest_stress_digest(i, 2, 64));
        digests.insert(hwselftest_stress_digest(i, 1, 65));
    }
    EXPECT_EQ(digests.size(), static_cast<std::size_t>(3 * n));
    EXPECT_EQ(digests.count(0), 0u);
    EXPECT_EQ(hwselftest_stress_digest(-1, 1, 64), 0u);
    EXPECT_EQ(hwselftest_stress_digest(0, 1, HWSELFTEST_STRESS_MAX_BATCH + 1), 0u);
}

TEST(StressEngine, RefusesInvalidArguments) {
    hwselftest_stress_result result;
    hwselftest_stress_result_init(&result, nullptr, 0);
    auto options = Options(1, 16, 1);
    EXPECT_EQ(hwselftest_stress_run(-1, &options, &result), HWSELFTEST_STRESS_INVALID_ARGUMENT);
    EXPECT_EQ(hwselftest_stress_run(hwselftest_stress_kernels(), &options, &result),
              HWSELFTEST_STRESS_INVALID_ARGUMENT);
    EXPECT_EQ(hwselftest_stress_run(0, nullptr, &result), HWSELFTEST_STRESS_INVALID_ARGUMENT);
    EXPECT_EQ(hwselftest_stress_run(0, &options, nullptr), HWSELFTEST_STRESS_INVALID_ARGUMENT);
    options.flags = 1;
    EXPECT_EQ(hwselftest_stress_run(0, &options, &result), HWSELFTEST_STRESS_INVALID_ARGUMENT);
    options.flags = 0;
    options.batch = HWSELFTEST_STRESS_MAX_BATCH + 1;
    EXPECT_EQ(hwselftest_stress_run(0, &options, &result), HWSELFTEST_STRESS_INVALID_ARGUMENT);
    EXPECT_EQ(result.repetitions, 0u);
    EXPECT_EQ(hwselftest_stress_name(-1), nullptr);
    EXPECT_EQ(hwselftest_stress_find("no-such-kernel"), -1);
    EXPECT_EQ(hwselftest_stress_find(nullptr), -1);
    EXPECT_EQ(hwselftest_stress_supported(-1), 0);
}

TEST(StressEngine, NamesAreUniqueAndFound) {
    std::set<std::string> names;
    for (int i = 0; i < hwselftest_stress_kernels(); ++i) {
        const std::string name = hwselftest_stress_name(i);
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(hwselftest_stress_find(name.c_str()), i);
        EXPECT_NE(std::string(hwselftest_stress_instructions(i)), "");
        EXPECT_GT(hwselftest_stress_elements(i), 0u);
    }
}

// The reference's chains of a kernel over `steps` steps, with a hook that
// may change the state after each step.
template <typename Hook>
std::vector<unsigned char> ReferenceEnds(const Kernel& k, std::size_t steps, std::uint64_t seed, Hook hook,
                                         int only_chain = -1) {
    const std::size_t opbytes = k.operand_elements * k.element_bytes;
    std::vector<unsigned char> ops((steps + k.registers) * opbytes);
    std::vector<unsigned char> state(k.registers * k.lanes * k.element_bytes);
    k.generate(k, seed, ops.data(), steps + k.registers, state.data());
    for (std::size_t s = 0; s < steps; ++s) {
        for (unsigned r = 0; r < k.registers; ++r) {
            if (only_chain >= 0 && r != static_cast<unsigned>(only_chain)) continue;
            k.reference(k, static_cast<unsigned>(s % k.period), r,
                        state.data() + r * k.lanes * k.element_bytes,
                        ops.data() + (s - s % k.period + r) * opbytes);
        }
        hook(s, state);
    }
    return state;
}

double ElementValue(const Kernel& k, const std::vector<unsigned char>& state, std::size_t e) {
    if (k.element_bytes == 4) {
        float f;
        std::memcpy(&f, state.data() + 4 * e, 4);
        return f;
    }
    double v;
    std::memcpy(&v, state.data() + 8 * e, 8);
    return v;
}

// The floating-point chains over a long batch: every end finite, not 0 and
// in a modest range, every element still changing from one round to the
// next (no fixed point), and no two elements equal.
TEST(StressEngine, FloatingPointChainsStayVaried) {
    constexpr std::size_t kSteps = 8192;
    for (int i = 0; i < KernelCount(); ++i) {
        const Kernel& k = KernelTable()[i];
        if (k.reference != FloatingReference) continue;
        SCOPED_TRACE(k.name);
        std::vector<unsigned char> before;
        const std::size_t last_round = (kSteps - 1) / k.period * k.period;
        const auto state = ReferenceEnds(k, kSteps, 99, [&](std::size_t s, const std::vector<unsigned char>& st) {
            if (s + 1 == last_round) before = st;
        });
        std::set<double> seen;
        std::size_t active = 0;
        for (std::size_t e = 0; e < k.registers * k.lanes; ++e) {
            if (((k.active_lanes >> (e % k.lanes)) & 1) == 0) continue;
            ++active;
            const double v = ElementValue(k, state, e);
            EXPECT_TRUE(std::isfinite(v) && v != 0 && std::fabs(v) < 1e5 && std::fabs(v) > 1e-9)
                << "element " << e << ": " << v;
            EXPECT_NE(ElementValue(k, before, e), v) << "element " << e << " stopped changing";
            seen.insert(v);
        }
        EXPECT_EQ(seen.size(), active);
    }
}

// An error in a chain reaches its end: a bit of one element's significand
// flipped at a step early in a batch (every third bit, after each step of a
// round) changes that element's end. Chains that shrank, or rounded
// themselves to an integer or to binary32, would lose most such flips; these
// lose only the lowest few bits' as the additions' random walk grows a chain
// by a few binary orders of magnitude (about a sixth of binary32's flips,
// fewer of binary64's).
TEST(StressEngine, AnErrorInAFloatingPointChainReachesItsEnd) {
    constexpr std::size_t kSteps = 512;
    for (int i = 0; i < KernelCount(); ++i) {
        const Kernel& k = KernelTable()[i];
        if (k.reference != FloatingReference) continue;
        SCOPED_TRACE(k.name);
        std::vector<std::vector<unsigned char>> clean(k.registers);
        const int fraction_bits = k.element_bytes == 4 ? 23 : 52;
        int flips = 0, lost = 0;
        for (std::size_t at = 100; at < 100 + k.period; ++at) {
            for (int bit = fraction_bits - 1; bit >= 0; bit -= 3) {
                const int chain = static_cast<int>((at * 7) % k.registers);
                const std::size_t e = chain * k.lanes;  // lane 0: active in every kernel
                if (clean[chain].empty()) {
                    clean[chain] = ReferenceEnds(k, kSteps, 5, [](std::size_t, std::vector<unsigned char>&) {}, chain);
                }
                const auto flipped = ReferenceEnds(k, kSteps, 5, [&](std::size_t s, std::vector<unsigned char>& st) {
                    if (s == at) st[e * k.element_bytes + bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
                }, chain);
                ++flips;
                if (std::memcmp(flipped.data() + e * k.element_bytes, clean[chain].data() + e * k.element_bytes,
                                k.element_bytes) == 0) {
                    ++lost;
                }
            }
        }
        EXPECT_LE(lost * 4, flips) << lost << " of " << flips << " flips did not reach the end";
        RecordProperty(std::string(k.name) + "_lost_flips", std::to_string(lost) + "/" + std::to_string(flips));
    }
}

// A copy of a kernel whose function flips bit 3 of element 5 of what it
// leaves: on every call, or on one call only.
KernelFunction g_real = nullptr;
std::atomic<int> g_calls{0};
int g_flip_call = -1;  // -1: every call
unsigned g_element_bytes = 8;

void Faulty(const void* ops, const void* in, void* out, std::size_t steps) {
    g_real(ops, in, out, steps);
    const int call = g_calls++;
    if (g_flip_call < 0 || call == g_flip_call) {
        static_cast<unsigned char*>(out)[5 * g_element_bytes] ^= 0x08;
    }
}

Kernel FaultyCopy(const char* name) {
    const int i = hwselftest_stress_find(name);
    Kernel k = KernelTable()[i];
    g_real = k.run;
    g_element_bytes = k.element_bytes;
    g_calls = 0;
    k.run = Faulty;
    return k;
}

TEST(StressEngine, AFaultEveryTimeIsLocatedToItsStepAndInstruction) {
    for (const char* name : {"sse2-pd", "sse2-ps"}) {
        SCOPED_TRACE(name);
        if (!hwselftest_stress_supported(hwselftest_stress_find(name))) continue;
        g_flip_call = -1;
        const Kernel k = FaultyCopy(name);
        hwselftest_stress_failure failures[4];
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, failures, 4);
        const auto options = Options(77, 50, 6);
        ASSERT_EQ(RunKernel(k, 3, &options, &result), HWSELFTEST_STRESS_OK);
        EXPECT_EQ(result.repetitions, 6u);
        EXPECT_EQ(result.failing_repetitions, 6u);
        EXPECT_EQ(result.failures_total, 6u);
        ASSERT_EQ(result.stored, 4u);
        const hwselftest_stress_failure& f = failures[0];
        EXPECT_EQ(f.kernel, 3u);
        EXPECT_EQ(f.seed, 77u);
        EXPECT_EQ(f.repetition, 0u);
        EXPECT_EQ(f.element, 5u);
        EXPECT_EQ(f.bits, 0x08u);
        EXPECT_EQ(f.expected ^ f.actual, f.bits);
        // Re-run step by step, the flip shows at the first step already.
        EXPECT_EQ(f.located, 1u);
        EXPECT_EQ(f.step, 0u);
        EXPECT_STREQ(f.instruction, k.schedule[0].instruction);
        EXPECT_EQ(failures[3].repetition, 3u);
        EXPECT_EQ(failures[3].located, 0u);  // located once per call
        EXPECT_EQ(failures[3].step, 50u);
    }
}

TEST(StressEngine, AFaultThatDoesNotComeBackIsNotLocated) {
    const char* name = "sse2-pd";
    if (!hwselftest_stress_supported(hwselftest_stress_find(name))) GTEST_SKIP();
    // Batch of 1500 steps: three kernel calls a repetition; the flip hits
    // the last call of the second repetition.
    g_flip_call = 5;
    const Kernel k = FaultyCopy(name);
    hwselftest_stress_failure failures[4];
    hwselftest_stress_result result;
    hwselftest_stress_result_init(&result, failures, 4);
    const auto options = Options(78, 1500, 4);
    ASSERT_EQ(RunKernel(k, 0, &options, &result), HWSELFTEST_STRESS_OK);
    EXPECT_EQ(result.repetitions, 4u);
    EXPECT_EQ(result.failing_repetitions, 1u);
    ASSERT_EQ(result.stored, 1u);
    EXPECT_EQ(failures[0].repetition, 1u);
    EXPECT_EQ(failures[0].located, 0u);
    EXPECT_EQ(failures[0].step, 1500u);
    EXPECT_STREQ(failures[0].instruction, "");
}

TEST(StressEngine, StopsSoonAfterTheRunFlagClears) {
    // The largest batch of the widest kernel here: its reference alone takes
    // far longer than the wait below, so the flag is seen in the reference
    // or the repetitions, whichever the machine's speed gives.
    int k = -1;
    for (const char* name : {"avx512f-pd", "fma-pd", "sse2-pd"}) {
        k = hwselftest_stress_find(name);
        if (hwselftest_stress_supported(k)) break;
    }
    ASSERT_TRUE(hwselftest_stress_supported(k));
    for (int wait_ms : {5, 300}) {
        volatile int run = 1;
        auto options = Options(3, HWSELFTEST_STRESS_MAX_BATCH, 1000000000);
        options.run_flag = &run;
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, nullptr, 0);
        std::chrono::steady_clock::time_point cleared;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            cleared = std::chrono::steady_clock::now();
            run = 0;
        });
        const int status = hwselftest_stress_run(k, &options, &result);
        const auto returned = std::chrono::steady_clock::now();
        stopper.join();
        EXPECT_EQ(status, HWSELFTEST_STRESS_STOPPED);
        // A millisecond is promised; a loaded machine may delay the thread.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - cleared).count(), 100);
        EXPECT_EQ(result.failures_total, 0u);
    }
}

// MXCSR by SSE's own instructions: the 32-bit baseline has none.
__attribute__((target("sse"), noinline)) unsigned GetMxcsr() { return _mm_getcsr(); }
__attribute__((target("sse"), noinline)) void SetMxcsr(unsigned v) { _mm_setcsr(v); }

TEST(StressEngine, KernelsLeaveMxcsrAsTheyFoundIt) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || ((d >> 25) & 1) == 0) GTEST_SKIP() << "no SSE";
    const unsigned saved = GetMxcsr();
    // Round toward zero, flush to zero, denormals are zero, exception flags set.
    const unsigned odd = 0x7F80u | 0x8000u | 0x0040u | 0x003Fu;
    for (int i = 0; i < hwselftest_stress_kernels(); ++i) {
        if (!hwselftest_stress_supported(i)) continue;
        SCOPED_TRACE(hwselftest_stress_name(i));
        SetMxcsr(odd);
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, nullptr, 0);
        const auto options = Options(9, 40, 2);
        const int status = hwselftest_stress_run(i, &options, &result);
        const unsigned after = GetMxcsr();
        SetMxcsr(saved);
        EXPECT_EQ(status, HWSELFTEST_STRESS_OK);
        EXPECT_EQ(after, odd);
        EXPECT_EQ(result.failures_total, 0u) << "the kernel's rounding must not depend on the caller's";
    }
}

// --- a processor or OS without the state: a fake CPUID and XCR0 -------------
std::uint64_t g_xcr0 = 0;
std::uint64_t FakeXcr0() { return g_xcr0; }
bool g_osxsave = true;
bool g_avx = true;  // AVX's own bit, leaf 1 ECX bit 28
bool RealCpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out) {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) return false;
    *out = {a, b, c, d};
    if (leaf == 1 && !g_osxsave) out->ecx &= ~(1u << 27);
    if (leaf == 1 && !g_avx) out->ecx &= ~(1u << 28);
    return true;
}

class FakeState : public ::testing::Test {
protected:
    void TearDown() override {
        ReplaceXcr0Reader(nullptr);
        ReplaceCpuidReader(nullptr);
        g_osxsave = true;
        g_avx = true;
    }
};

TEST_F(FakeState, KernelsOfStateTheOsDoesNotSaveAreUnsupportedAndNotRun) {
    struct Case {
        const char* what;
        std::uint64_t xcr0;
        bool osxsave;
        std::set<std::string> refused;  // extensions that must be unsupported
        bool avx = true;
    };
    const std::vector<Case> cases = {
        {"XCR0 x87 and SSE only", 0x3, true, {"avx", "fma", "avx2", "avx512f"}},
        {"no OSXSAVE", 0xE7, false, {"avx", "fma", "avx2", "avx512f"}},
        {"YMM saved, no opmask or ZMM", 0x7, true, {"avx512f"}},
        // The compiler's AVX-512 code has VEX instructions too.
        {"AVX-512F reported without AVX's bit", 0xE7, true, {"avx", "fma", "avx2", "avx512f"}, false},
    };
    ReplaceCpuidReader(RealCpuid);
    ReplaceXcr0Reader(FakeXcr0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_xcr0 = c.xcr0;
        g_osxsave = c.osxsave;
        g_avx = c.avx;
        for (int i = 0; i < hwselftest_stress_kernels(); ++i) {
            const std::string ext = hwselftest_stress_extension(i);
            if (!c.refused.count(ext)) continue;
            SCOPED_TRACE(hwselftest_stress_name(i));
            EXPECT_EQ(hwselftest_stress_supported(i), 0);
            hwselftest_stress_result result;
            hwselftest_stress_result_init(&result, nullptr, 0);
            const auto options = Options(1, 8, 1);
            EXPECT_EQ(hwselftest_stress_run(i, &options, &result), HWSELFTEST_STRESS_UNSUPPORTED);
            EXPECT_EQ(result.repetitions, 0u);
        }
    }
    // With the state saved, a kernel the processor has is supported again.
    g_xcr0 = 0xE7;
    g_osxsave = true;
    g_avx = true;
    const int avx = hwselftest_stress_find("avx-pd");
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(1, &a, &b, &c, &d);
    EXPECT_EQ(hwselftest_stress_supported(avx), ((c >> 28) & 1) != 0 ? 1 : 0);
}

}  // namespace
}  // namespace hwselftest::stress
