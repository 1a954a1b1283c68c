// SPDX-License-Identifier: Apache-2.0
// CCpuTest and CPUCheck on the processor that runs the tests, through the
// shared library as a host loads it. The test reads CPUID itself to know what
// the processor offers; a case whose extension is missing is skipped, since
// the missing-extension paths are covered on emulated processors instead.
#include <cpuid.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/report_text.h"
#include "hwselftest.h"

namespace {

using HardwareDetect::CCpuTest;

constexpr int kThreads = 8;

// Lets threads start together. Not std::latch: MinGW-w64's libstdc++ (GCC 12)
// waits on an atomic, as std::latch does, with a wake-up lost now and then,
// and a thread then waits for ever (under wine about one run in 500).
class StartGate {
public:
    explicit StartGate(int threads) : waiting_(threads) {}

    void ArriveAndWait() {
        std::unique_lock lock(mutex_);
        if (--waiting_ == 0) {
            open_.notify_all();
            return;
        }
        open_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};

struct Leaf1 {
    std::uint32_t ecx = 0, edx = 0;
};

Leaf1 ReadLeaf1() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    Leaf1 leaf;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        leaf.ecx = ecx;
        leaf.edx = edx;
    }
    return leaf;
}

struct Bit {
    bool inEdx;
    std::uint32_t mask;
    bool IsSet(const Leaf1& leaf) const { return ((inEdx ? leaf.edx : leaf.ecx) & mask) != 0; }
};

constexpr Bit kPopcntBit{false, 0x00800000u};

struct Extension {
    const char* name;
    Bit bit;
    bool (CCpuTest::*probe)();
    unsigned long (CCpuTest::*test)(std::string&);
};

const Extension kExtensions[] = {
    {"SSE", {true, 0x02000000u}, &CCpuTest::IsSupportSSE, &CCpuTest::TestSSE},
    {"SSE2", {true, 0x04000000u}, &CCpuTest::IsSupportSSE2, &CCpuTest::TestSSE2},
    {"SSE3", {false, 0x00000001u}, &CCpuTest::IsSupportSSE3, &CCpuTest::TestSSE3},
    {"SSSE3", {false, 0x00000200u}, &CCpuTest::IsSupportSSSE3, &CCpuTest::TestSSSE3},
    {"SSE41", {false, 0x00080000u}, &CCpuTest::IsSupportSSE41, &CCpuTest::TestSSE41},
    {"SSE42", {false, 0x00100000u}, &CCpuTest::IsSupportSSE42, &CCpuTest::TestSSE42},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Extension& ext, std::ostream* os) { *os << ext.name; }

// The SSE4.2 test also executes POPCNT, which has a CPUID bit of its own.
bool CanPass(const Extension& ext, const Leaf1& leaf) {
    if (!ext.bit.IsSet(leaf)) return false;
    return ext.test != &CCpuTest::TestSSE42 || kPopcntBit.IsSet(leaf);
}

bool CanPassAll(const Leaf1& leaf) {
    for (const Extension& ext : kExtensions) {
        if (!CanPass(ext, leaf)) return false;
    }
    return true;
}

using hwselftest::testing::kCpuAllPassReport;

class ExtensionOnRealCpu : public ::testing::TestWithParam<Extension> {};

TEST_P(ExtensionOnRealCpu, PassesAndLeavesOnlyTheSuccessToken) {
    const Extension& ext = GetParam();
    if (!CanPass(ext, ReadLeaf1())) GTEST_SKIP() << ext.name << " is not offered by this processor";

    // Stateless: the instance, an object of the caller's and one assigned
    // from the instance behave alike.
    CCpuTest own;
    CCpuTest assigned;
    assigned = *CCpuTest::GetInstance();
    for (CCpuTest* cpu : {CCpuTest::GetInstance(), &own, &assigned}) {
        // Longer than the token, and a token itself: an append or a partial
        // overwrite would leave part of it behind.
        std::string message = "{CPU_MSG_SSE42_CALCULATE_BIT_FAILED} left over";
        EXPECT_EQ((cpu->*ext.test)(message), 0u);
        EXPECT_EQ(message, "{CPU_MSG_SUCCESS}");

        // A second run on the same string: nothing carried over.
        EXPECT_EQ((cpu->*ext.test)(message), 0u);
        EXPECT_EQ(message, "{CPU_MSG_SUCCESS}");
    }
}

TEST_P(ExtensionOnRealCpu, ProbeAgreesWithCpuid) {
    const Extension& ext = GetParam();
    const bool expected = ext.bit.IsSet(ReadLeaf1());
    CCpuTest own;
    EXPECT_EQ((CCpuTest::GetInstance()->*ext.probe)(), expected);
    EXPECT_EQ((own.*ext.probe)(), expected);
}

INSTANTIATE_TEST_SUITE_P(AllSix, ExtensionOnRealCpu, ::testing::ValuesIn(kExtensions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CpuCheckOnRealCpu, ReportsAllSixPassed) {
    if (!CanPassAll(ReadLeaf1())) GTEST_SKIP() << "this processor lacks an extension up to SSE4.2";
    ASSERT_EQ(kCpuAllPassReport.size(), 412u);
    EXPECT_EQ(CPUCheck(), kCpuAllPassReport);
}

TEST(CpuCheckOnRealCpu, ConcurrentChecksGiveTheSameReport) {
    const std::string alone = CPUCheck();
    std::vector<std::string> reports(kThreads);
    std::vector<std::string> messages(kThreads);
    std::vector<unsigned long> codes(kThreads, 0xFFFFFFFFu);
    StartGate start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.ArriveAndWait();
                for (int round = 0; round < 20; ++round) reports[t] = CPUCheck();
                // The shared instance, each thread with its own string.
                codes[t] = CCpuTest::GetInstance()->TestSSE2(messages[t]);
            });
        }
    }
    const bool sse2 = kExtensions[1].bit.IsSet(ReadLeaf1());
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(reports[t], alone) << "thread " << t;
        EXPECT_EQ(codes[t], sse2 ? 0u : 0x3007u) << "thread " << t;
        EXPECT_EQ(messages[t], sse2 ? "{CPU_MSG_SUCCESS}" : "{CPU_MSG_SSE2_NOT_SUPPORT}");
    }
}

// Each test runs in a process of its own, so the threads below make the very
// first GetInstance call together, and each runs every probe and test on
// the object it got: all must give what one thread gets afterwards.
TEST(CpuTestInstance, ConcurrentFirstCallsGiveAWorkingInstance) {
    struct Outcome {
        bool supported;
        unsigned long code;
        std::string message;
    };
    auto runAll = [](CCpuTest* cpu) {
        std::vector<Outcome> outcomes;
        for (const Extension& ext : kExtensions) {
            Outcome outcome{(cpu->*ext.probe)(), 0, {}};
            outcome.code = (cpu->*ext.test)(outcome.message);
            outcomes.push_back(outcome);
        }
        return outcomes;
    };
    std::vector<std::vector<Outcome>> seen(kThreads);
    StartGate start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.ArriveAndWait();
                seen[t] = runAll(CCpuTest::GetInstance());
            });
        }
    }
    const std::vector<Outcome> alone = runAll(CCpuTest::GetInstance());
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), alone.size()) << "thread " << t;
        for (std::size_t i = 0; i < alone.size(); ++i) {
            SCOPED_TRACE(std::string("thread ") + std::to_string(t) + ", " + kExtensions[i].name);
            EXPECT_EQ(seen[t][i].supported, alone[i].supported);
            EXPECT_EQ(seen[t][i].code, alone[i].code);
            EXPECT_EQ(seen[t][i].message, alone[i].message);
        }
    }
}

}  // namespace
