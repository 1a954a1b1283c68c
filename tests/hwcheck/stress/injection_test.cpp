// SPDX-License-Identifier: Apache-2.0
// hwcheck stress's driver against transient faults a core really shows: the
// stress thread of one CPU stopped every few milliseconds by ptrace and one
// bit of one of its XMM registers flipped, while the thread of another CPU
// runs clean. The failures must be that CPU's alone and never "every CPU";
// the same stops without flips leave both clean.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/fault_injector/fault_injector.h"
#include "hwcheck/stress/output.h"
#include "hwcheck/stress/run.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/progress.h"

namespace hwcheck {
namespace {

namespace ts = hwselftest::test_support;

class Recorder final : public StressOutput {
public:
    void Start(const StressStart&) override {}
    void Failure(const StressFailure&) override {}
    void Rerun(const StressRerun& r) override { reruns.push_back(r); }
    void Finish(const StressSummary& s) override { summary = s; }
    std::vector<StressRerun> reruns;
    StressSummary summary;
};

struct Injected {
    int status = -1;
    Recorder out;
    ts::InjectionResult injection;
    int flipped = -1;  // the CPU whose thread was traced
    int clean = -1;
    std::string skip;  // why it could not run
};

// Runs sse2-pd on two CPUs with the injector on the first one's thread.
Injected RunInjected(bool flip) {
    Injected result;
    std::string error;
    std::vector<int> cpus = AllowedCpus(&error);
    if (cpus.size() < 2) {
        result.skip = "needs two CPUs";
        return result;
    }
    StressPlan plan;
    plan.cpus = {cpus[0], cpus[1]};
    plan.spare = cpus;
    plan.kernels = {hwselftest_stress_find("sse2-pd")};
    plan.duration = 1.5;
    plan.seed = 0x1f;
    plan.batch = HWSELFTEST_STRESS_DEFAULT_BATCH;
    result.flipped = plan.cpus[0];
    result.clean = plan.cpus[1];

    std::atomic<pid_t> victim{0};
    StressTestHooks hooks;
    hooks.afterCall = [&](int cpu, int, std::uint64_t, hwselftest_stress_result&) {
        if (cpu == plan.cpus[0] && victim.load() == 0) victim.store(ts::currentThreadId());
    };
    std::thread runner([&] {
        Progress progress(false);
        result.status = RunStress(plan, result.out, progress, hooks);
    });
    while (victim.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ts::FlipOptions options;
#if defined(__x86_64__)
    options.registers = ts::registerRange(ts::RegisterFile::xmm, 0, 16);
#else
    options.registers = ts::registerRange(ts::RegisterFile::xmm, 0, 8);
#endif
    options.periodMicroseconds = 5000;
    options.flip = flip;
    ts::FaultInjector injector;
    if (injector.startFlips(victim.load(), options, &error)) {
        // Flips for most of the run; the victim outlives stop().
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        result.injection = injector.stop();
    } else {
        result.skip = "ptrace is not permitted here: " + error;
    }
    runner.join();
    return result;
}

TEST(StressInjection, FlipsAreTheFlippedCpusFailuresAlone) {
    Injected run = RunInjected(true);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    ASSERT_TRUE(run.injection.error.empty()) << run.injection.error;
    ASSERT_GT(run.injection.flipCount, 20u);
    const int flipped = run.flipped;
    const int clean = run.clean;
    std::printf("%llu flips on CPU %d: %llu failures there, %llu on CPU %d\n",
                static_cast<unsigned long long>(run.injection.flipCount), flipped,
                static_cast<unsigned long long>(run.out.summary.failuresByCpu[flipped]),
                static_cast<unsigned long long>(run.out.summary.failuresByCpu[clean]), clean);
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_GT(run.out.summary.failuresByCpu[flipped], 0u);
    EXPECT_EQ(run.out.summary.failuresByCpu[clean], 0u);
    ASSERT_EQ(run.out.reruns.size(), 1u);
    std::printf("classified %s: %s\n", VerdictText(run.out.reruns[0].verdict),
                RerunText(run.out.reruns[0]).c_str());
    EXPECT_EQ(run.out.reruns[0].cpu, flipped);
    EXPECT_NE(run.out.reruns[0].verdict, StressVerdict::kEveryCpu) << RerunText(run.out.reruns[0]);
    for (const OtherCpuRerun& other : run.out.reruns[0].reruns.others)
        EXPECT_EQ(other.failed, 0u) << "CPU " << other.cpu << ", not flipped, failed a re-run";
}

TEST(StressInjection, StopsWithoutFlipsLeaveItClean) {
    Injected run = RunInjected(false);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    ASSERT_TRUE(run.injection.error.empty()) << run.injection.error;
    EXPECT_GT(run.injection.stops, 20u);
    EXPECT_EQ(run.injection.flipCount, 0u);
    EXPECT_EQ(run.status, kExitPassed);
    EXPECT_EQ(run.out.summary.failures, 0u);
    EXPECT_TRUE(run.out.reruns.empty());
}

}  // namespace
}  // namespace hwcheck
