// SPDX-License-Identifier: Apache-2.0
// hwcheck stress against a core whose instruction computes wrong every time:
// a hardware breakpoint on one stress thread, just after one instruction of
// one kernel, flips a bit of that instruction's destination register on
// every execution. The failure must be found within a second of the kernel's
// first run there, on that CPU alone, classified "this CPU every time", and
// named with its kernel and instruction. The re-runs on the failing CPU use
// its thread, which keeps the debug registers; those on other cores run on
// threads of their own and must pass.
//
// Where the breakpoint goes comes from the library's disassembly at build
// time (breakpoint_sites.py): the copy of the instruction in the partial
// round after the kernel's loop. Each case's batch ends in a partial round
// that runs it, and the re-runs that locate a failure run it too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "breakpoint_sites.h"
#include "common/fault_injector/fault_injector.h"
#include "hwcheck/stress/output.h"
#include "hwcheck/stress/run.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/processor.h"
#include "hwcheck/system/progress.h"

namespace hwcheck {
namespace {

namespace ts = hwselftest::test_support;
using Clock = std::chrono::steady_clock;

class Recorder final : public StressOutput {
public:
    void Start(const StressStart&) override {}
    void Failure(const StressFailure& f) override {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(f);
    }
    void Rerun(const StressRerun& r) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reruns.push_back(r);
        }
        classified.store(true);
    }
    void Finish(const StressSummary& s) override { summary = s; }
    std::mutex mutex;
    std::vector<StressFailure> failures;
    std::vector<StressRerun> reruns;
    std::atomic<bool> classified{false};
    StressSummary summary;
};

struct Case {
    const char* kernel;
    const char* instruction;  // the failure record's, the step's name in the kernel's schedule
    std::uint32_t batch;      // ends in a partial round that runs that step
    unsigned bit;             // of the destination flipped: in the upper lanes where it has any
};

// Batches: the kernel's rounds of 6 (aes), 4 (carry-less multiply), 4 or, in
// 32-bit code, 3 (crc32), 10 (sha) and 2 (vbmi) steps, and one partial round
// that reaches the step (step 0, or sha256rnds2, step 7 of sha's ten).
const Case kCases[] = {
    {"aes-ni", "aesenc", 25, 77},
    {"vpclmulqdq-256", "vpclmulqdq 0x00 (ymm)", 33, 200},
    {"vpclmulqdq-512", "vpclmulqdq 0x00 (zmm)", 33, 450},
    {"crc32", "crc32b", 37, 5},
    {"sha-ni", "sha256rnds2", 48, 100},
    {"avx512vbmi-int", "vpermi2b", 33, 300},
    // A group kernel: a ticket with bit 30 set is out of range, which the
    // faulty member finds itself; the ticket it never logs is found by
    // whichever member checks that part of the log.
    {"lock-xadd", "lock xadd", 64, 30},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.kernel << ", " << c.instruction; }

const BreakpointSite* SiteOf(const char* kernel) {
    for (const BreakpointSite& site : kBreakpointSites)
        if (std::strcmp(site.kernel, kernel) == 0) return &site;
    return nullptr;
}

ts::RegisterFile FileOf(const std::string& name) {
    if (name == "xmm") return ts::RegisterFile::xmm;
    if (name == "ymm") return ts::RegisterFile::ymm;
    if (name == "zmm") return ts::RegisterFile::zmm;
    return ts::RegisterFile::general;
}

// Three CPUs of three cores (fewer where the machine has fewer cores): the
// faulty one and two to compare it with.
std::vector<int> ThreeCpus(const std::vector<int>& cpus) {
    std::vector<int> chosen;
    std::vector<std::pair<int, int>> cores;
    for (const CpuPlace& p : CpuPlaces(cpus)) {
        const std::pair<int, int> core{p.package, p.core};
        bool seen = false;
        for (const auto& c : cores) seen = seen || (p.core >= 0 && c == core);
        if (seen) continue;
        cores.push_back(core);
        chosen.push_back(p.cpu);
        if (chosen.size() == 3) break;
    }
    return chosen;
}

class StressBreakpoint : public testing::TestWithParam<Case> {};

TEST_P(StressBreakpoint, TheWrongInstructionsCpuAloneEveryTime) {
    const Case& c = GetParam();
    const int kernel = hwselftest_stress_find(c.kernel);
    ASSERT_GE(kernel, 0) << c.kernel;
    if (!hwselftest_stress_supported(kernel))
        GTEST_SKIP() << "this processor or OS lacks " << c.kernel;
    std::string error;
    const std::vector<int> cpus = AllowedCpus(&error);
    if (cpus.size() < 3) GTEST_SKIP() << "needs three CPUs, has " << cpus.size();
    const BreakpointSite* site = SiteOf(c.kernel);
    ASSERT_NE(site, nullptr);
    ASSERT_NE(site->at, 0u) << "no " << c.kernel << " instruction in the library";
    const ts::Register destination{FileOf(site->file), static_cast<std::uint8_t>(site->index)};
    ASSERT_TRUE(ts::registerFileAvailable(destination.file));
    ASSERT_LT(c.bit, ts::registerBits(destination));

    // The library's base, and the instruction's bytes there as the
    // disassembly gave them: the address is the loaded code's.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&hwselftest_stress_find), &info), 0);
    const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    const auto* code = reinterpret_cast<const unsigned char*>(base + site->at);
    std::string bytes;
    for (unsigned long long i = 0; i < site->next - site->at; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", code[i]);
        bytes += hex;
    }
    ASSERT_EQ(bytes, site->bytes) << site->mnemonic << " is not where the disassembly put it";

    StressPlan plan;
    plan.cpus = ThreeCpus(cpus);
    if (plan.cpus.size() < 3) GTEST_SKIP() << "needs CPUs of three cores, has " << plan.cpus.size();
    plan.spare = cpus;
    plan.kernels = {kernel};
    plan.duration = 2;
    plan.seed = 0x5eed;
    plan.batch = c.batch;
    const int faulty = plan.cpus[0];

    // The faulty CPU's thread waits, before its first call, until the
    // breakpoint is armed on it.
    std::atomic<pid_t> victim{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> abandon{false};
    std::atomic<long long> firstFailure{-1};  // ns since arming
    Clock::time_point armedAt{};
    StressTestHooks hooks;
    hooks.bind = [&](int cpu) -> std::optional<std::string> {
        if (cpu == faulty && victim.load() == 0) {
            victim.store(ts::currentThreadId());
            while (!armed.load() && !abandon.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return BindThisThread(cpu);
    };
    hooks.afterCall = [&](int cpu, int, std::uint64_t, hwselftest_stress_result& result) {
        if (cpu == faulty && result.failures_total > 0 && firstFailure.load() < 0)
            firstFailure.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   Clock::now() - armedAt).count());
    };

    Recorder out;
    int status = -1;
    std::thread runner([&] {
        Progress progress(false);
        status = RunStress(plan, out, progress, hooks);
    });
    while (victim.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ts::BreakpointOptions options;
    options.address = base + site->next;
    options.destination = destination;
    options.bit = c.bit;
    ts::FaultInjector injector;
    if (!injector.startBreakpoint(victim.load(), options, &error)) {
        abandon.store(true);
        runner.join();
        GTEST_SKIP() << "ptrace is not permitted here: " << error;
    }
    armedAt = Clock::now();
    armed.store(true);
    // Until the failure is classified (its re-runs on this thread are done),
    // then the thread goes on clean to the deadline.
    const Clock::time_point limit = armedAt + std::chrono::milliseconds(3000);
    while (!out.classified.load() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const ts::InjectionResult injection = injector.stop();
    runner.join();

    ASSERT_TRUE(injection.error.empty()) << injection.error;
    EXPECT_TRUE(injection.debugRegistersCleared);
    EXPECT_GT(injection.hits, 0u);
    const double found = static_cast<double>(firstFailure.load()) / 1e9;
    const char* verdict = out.reruns.empty() ? "none" : VerdictText(out.reruns[0].verdict);
    std::string others;
    if (!out.reruns.empty())
        for (const OtherCpuRerun& other : out.reruns[0].reruns.others)
            others += " " + std::to_string(other.cpu);
    if (!out.reruns.empty() && !out.reruns[0].pairs.empty())
        others = " of the " + RerunText(out.reruns[0]);
    std::printf("%s, %s (%s, bit %u of %s): CPU %d, %llu hits, found after %.1f ms, %s"
                " (re-run on CPUs%s)\n",
                c.kernel, c.instruction, site->mnemonic, c.bit,
                ts::registerName(destination).c_str(), faulty,
                static_cast<unsigned long long>(injection.hits), found * 1e3, verdict,
                others.c_str());

    EXPECT_EQ(status, kExitFailed);
    ASSERT_GE(firstFailure.load(), 0) << "no failure on CPU " << faulty;
    EXPECT_LT(found, 1.0);
    for (int cpu : plan.cpus) {
        if (cpu == faulty)
            EXPECT_GT(out.summary.failuresByCpu[cpu], 0u);
        else
            EXPECT_EQ(out.summary.failuresByCpu[cpu], 0u) << "CPU " << cpu;
    }
    // A call locates the step of its first failing repetition only; the
    // failures of its later repetitions are listed unlocated. A group
    // kernel's failures are the group's, found by any member; its own
    // checks (located) by the faulty one.
    const bool group = hwselftest_stress_group_kernel(kernel) != 0;
    ASSERT_FALSE(out.failures.empty());
    std::size_t located = 0;
    for (const StressFailure& f : out.failures) {
        if (group) {
            EXPECT_EQ(f.group, plan.cpus);
            if (f.record.located) {
                EXPECT_EQ(f.cpu, faulty);
            }
        } else {
            EXPECT_EQ(f.cpu, faulty);
        }
        EXPECT_EQ(f.record.kernel, static_cast<std::uint32_t>(kernel));
        if (f.record.located == 0) continue;
        ++located;
        EXPECT_STREQ(f.record.instruction, c.instruction)
            << "step " << f.record.step << ", element " << f.record.element;
    }
    EXPECT_GT(located, 0u);
    ASSERT_EQ(out.reruns.size(), 1u);
    const StressRerun& rerun = out.reruns[0];
    EXPECT_EQ(rerun.cpu, faulty);
    EXPECT_EQ(rerun.kernel, kernel);
    EXPECT_EQ(rerun.verdict, StressVerdict::kEveryTime) << RerunText(rerun);
    if (group) {
        // Narrowed by pairs: those with the faulty CPU failed every run,
        // the other passed every one.
        ASSERT_EQ(rerun.pairs.size(), 3u);
        for (const PairRerun& pair : rerun.pairs) {
            const bool withFaulty = pair.first == faulty || pair.second == faulty;
            EXPECT_EQ(pair.failed, withFaulty ? pair.runs : 0u) << RerunText(rerun);
        }
        return;
    }
    EXPECT_GE(rerun.reruns.others.size(), 2u);
    for (const OtherCpuRerun& other : rerun.reruns.others)
        EXPECT_EQ(other.failed, 0u) << "CPU " << other.cpu << " failed a re-run";
}

INSTANTIATE_TEST_SUITE_P(Kernels, StressBreakpoint, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.kernel;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace hwcheck
