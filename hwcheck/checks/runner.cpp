// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/checks/runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "hwcheck/checks/estimate.h"
#include "hwcheck/output/writer.h"
#include "hwcheck/system/cancel.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/progress.h"

namespace hwcheck {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The CPU check's steps that found their extension missing. The check
// probes each extension in turn and stops after a failing test, so only
// the steps up to the failing one (its last item) were reached. The probes
// run again here, on the thread (and CPU) that ran the check.
std::vector<const TestEntry*> SkippedByCpuCheck(const Report& report) {
    std::vector<const TestEntry*> skipped;
    if (report.checkClass != "CPUCheck") return skipped;
    const TestEntry* stop = nullptr;
    if (!report.checkResult && !report.items.empty())
        stop = FindTestByItem(report.items.back().name);
    HardwareDetect::CCpuTest* cpu = HardwareDetect::CCpuTest::GetInstance();
    for (const TestEntry& test : AllTests()) {
        if (test.kind != TestKind::kCpu || &test == stop) break;
        bool reported = false;
        for (const ReportItem& item : report.items)
            reported = reported || item.name == test.itemName;
        if (!reported && !(cpu->*test.supported)()) skipped.push_back(&test);
    }
    return skipped;
}

bool IsCpuStep(const Step& step) {
    return step.kind == Step::Kind::kCpuCheck ||
           (step.kind == Step::Kind::kTest && step.test->kind == TestKind::kCpu);
}

class RunState {
public:
    RunState(Output& output, Progress& progress) : output_(output), progress_(progress) {}

    // Runs one step; false when the run must stop here because of Ctrl-C.
    bool RunStep(const Step& step, std::optional<int> cpu) {
        bool memoryTest = step.kind == Step::Kind::kTest && step.test->kind == TestKind::kMemory;
        if (CancelRequested() && (!memoryTest || cancelled_)) {
            cancelled_ = true;
            return false;
        }
        if (OutputFailed()) return false;
        std::string where = cpu ? " on CPU " + std::to_string(*cpu) : "";
        // Before the clock starts: the first estimate measures a little.
        std::vector<Phase> phases = step.kind == Step::Kind::kMemCheck ? Phases(nullptr)
                                    : step.kind == Step::Kind::kTest   ? Phases(step.test)
                                                                       : std::vector<Phase>{};
        auto start = Clock::now();
        switch (step.kind) {
            case Step::Kind::kCpuCheck:
                progress_.SetActivity("CPU check" + where);
                Record(CPUCheck(), cpu, start);
                break;
            case Step::Kind::kMemCheck: {
                progress_.SetActivity("memory check", std::move(phases));
                SetUninterruptibleNote(
                    "hwcheck: Ctrl-C, stopping after the memory check in progress, which cannot "
                    "be interrupted (press Ctrl-C again to exit at once)");
                std::string report = MemCheck();
                SetUninterruptibleNote(nullptr);
                if (progress_.enabled()) estimates_.MemCheckTook(SecondsSince(start));
                Record(std::move(report), cpu, start);
                break;
            }
            case Step::Kind::kTest:
                progress_.SetActivity(std::string(step.test->name) + where, std::move(phases));
                if (RunTest(*step.test, cpu, start)) {
                    progress_.SetActivity("");
                    cancelled_ = true;
                    return false;
                }
                break;
        }
        progress_.SetActivity("");
        // A Ctrl-C that came during a step that ran to its end stops the run
        // at the next step: this one's result stands, and a run whose last
        // step finished counts as complete.
        return true;
    }

    void NotPinned(int cpu, const std::string& reason) {
        notPinned_ = true;
        output_.NotPinned(cpu, reason);
    }

    void StartRun() {
        failed_ = false;
        notTested_ = false;
    }
    // This run: a test failed; a memory test got no buffer.
    bool failed() const { return failed_; }
    bool notTested() const { return notTested_; }
    bool cancelled() const { return cancelled_; }
    bool notPinned() const { return notPinned_; }
    bool broken() const { return broken_; }

private:
    void Record(std::string text, std::optional<int> cpu, Clock::time_point start) {
        std::string error;
        std::optional<Report> report = ParseReport(std::move(text), &error);
        if (!report) {
            // Not the hardware's fault, and nothing the user can repair
            // beyond reporting it; fail loudly rather than show a guess.
            std::fprintf(stderr,
                         "hwcheck: the library returned a check report that cannot be read: %s; "
                         "run the check with --raw to see its bytes and report this as a bug\n",
                         error.c_str());
            failed_ = true;
            broken_ = true;
            return;
        }
        if (report->errorCode == kBufferNotAllocated)
            notTested_ = true;
        else
            failed_ = failed_ || !report->checkResult;
        double seconds = SecondsSince(start);
        std::vector<const TestEntry*> skipped = SkippedByCpuCheck(*report);
        output_.Check({std::move(*report), cpu, seconds, std::move(skipped)});
    }

    // Runs one test and reports it; true when Ctrl-C cancelled it.
    bool RunTest(const TestEntry& test, std::optional<int> cpu, Clock::time_point start) {
        TestResult result;
        result.test = &test;
        result.cpu = cpu;
        if (test.kind == TestKind::kCpu) {
            // The probe, not the token, tells a missing extension: a failing
            // SSSE3 sub-test leaves the same "not supported" token.
            HardwareDetect::CCpuTest* cpuTest = HardwareDetect::CCpuTest::GetInstance();
            result.unsupported = !(cpuTest->*test.supported)();
            result.code = (cpuTest->*test.cpuTest)(result.token);
        } else {
            int runFlag = 1;
            {
                CancellableRun cancellable(runFlag);
                result.code = (HardwareDetect::CMemFaultDetect::GetInstance()->*test.memTest)(
                    result.token, runFlag);
            }
            // Cancelled only if the flag was ours to clear; 0x7015 with the
            // flag still set would be the library's own doing.
            result.cancelled = result.code == 0x7015 && CancelRequested();
        }
        result.seconds = SecondsSince(start);
        if (progress_.enabled() && !result.cancelled) estimates_.TestTook(test, result.seconds);
        if (result.code == kBufferNotAllocated && test.kind == TestKind::kMemory)
            notTested_ = true;
        else if (result.code != 0 && !result.cancelled && !result.unsupported)
            failed_ = true;
        if (result.unsupported) SayNotRun(test, cpu);
        output_.Test(result);
        return result.cancelled;
    }

    // The estimates are measured only for a progress line that shows them.
    std::vector<Phase> Phases(const TestEntry* test) {
        if (!progress_.enabled()) return {};
        return test ? estimates_.ForTest(*test) : estimates_.ForMemCheck();
    }

    // Whatever the output format, a test asked for by name that could not
    // run is said on standard error, once.
    void SayNotRun(const TestEntry& test, std::optional<int> cpu) {
        if (!notRun_.insert(test.name).second) return;
        std::string where = cpu ? " CPU " + std::to_string(*cpu) : std::string(" this processor");
        std::string text = "hwcheck: " + std::string(test.name) + " did not run:" + where +
                           " does not report " + std::string(test.extension) +
                           "; it counts as unsupported, not as failed\n";
        Progress::Pause pause(progress_);
        std::fputs(text.c_str(), stderr);
    }

    Output& output_;
    Progress& progress_;
    bool failed_ = false;
    bool notTested_ = false;
    bool cancelled_ = false;
    bool notPinned_ = false;
    bool broken_ = false;
    std::set<std::string_view> notRun_;
    Estimates estimates_;
};

// One run of every step; false when Ctrl-C stopped it.
bool RunOnce(const Plan& plan, RunState& state) {
    if (!plan.cpus) {
        for (const Step& step : plan.steps)
            if (!state.RunStep(step, std::nullopt)) return false;
        return true;
    }
    bool anyCpuStep = false;
    for (const Step& step : plan.steps) anyCpuStep = anyCpuStep || IsCpuStep(step);
    if (anyCpuStep) {
        for (int cpu : *plan.cpus) {
            std::string cannot = "CPU " + std::to_string(cpu) + " cannot be used: ";
            std::string allowed =
                " (this process may use CPUs " + FormatCpuList(plan.allowedCpus) + ")";
            // A thread could be bound outside the process's own affinity
            // (only a cgroup's set is a hard limit), but a set narrowed with
            // taskset or a scheduler is the user's choice and is kept.
            if (std::find(plan.allowedCpus.begin(), plan.allowedCpus.end(), cpu) ==
                plan.allowedCpus.end()) {
                state.NotPinned(cpu,
                                cannot + "not in the set of CPUs this process may use" + allowed);
                continue;
            }
            bool stopped = false;
            std::optional<std::string> error = RunOnCpu(cpu, [&] {
                for (const Step& step : plan.steps)
                    if (IsCpuStep(step) && !state.RunStep(step, cpu)) {
                        stopped = true;
                        return;
                    }
            });
            if (error) state.NotPinned(cpu, cannot + *error + allowed);
            if (stopped) return false;
        }
    }
    for (const Step& step : plan.steps)
        if (!IsCpuStep(step) && !state.RunStep(step, std::nullopt)) return false;
    return true;
}

// Whether the first step a run executes is a memory test: with CPU binding
// the CPU steps come first.
bool BeginsWithMemoryTest(const Plan& plan) {
    const Step* first = plan.steps.empty() ? nullptr : &plan.steps.front();
    if (plan.cpus)
        for (const Step& step : plan.steps)
            if (IsCpuStep(step)) {
                first = &step;
                break;
            }
    return first && first->kind == Step::Kind::kTest && first->test->kind == TestKind::kMemory;
}

}  // namespace

int RunPlan(const Plan& plan, Output& output, Progress& progress) {
    RunState state(output, progress);
    Summary summary;
    bool notTested = false;
    auto start = Clock::now();
    for (unsigned long run = 1;; ++run) {
        if (run > 1) {
            if (plan.repeat != 0 && run > plan.repeat) break;
            if (plan.duration && SecondsSince(start) >= *plan.duration) break;
        }
        // After Ctrl-C a run starts only to show where the soak stopped: one
        // that begins with a memory test (which then ends cancelled at once).
        // One that would begin with a CPU test or a whole check, which would
        // run to its end, does not start and shows no line.
        if (CancelRequested() && !BeginsWithMemoryTest(plan)) break;
        progress.SetRun(plan.repeat == 1 && !plan.duration ? 0 : run, plan.repeat);
        output.BeginRun(run);
        state.StartRun();
        bool completed = RunOnce(plan, state);
        bool passed = completed && !state.failed() && !state.notTested();
        if (OutputFailed()) break;
        output.EndRun(run, passed, !completed);
        if (!completed) break;
        ++summary.runs;
        if (passed) ++summary.passed;
        if (state.notTested()) {
            notTested = true;
            ++summary.notTested;
        }
        if ((state.failed() || state.notTested()) && !plan.keepGoing) {
            bool moreToCome = (plan.repeat == 0 || run < plan.repeat) &&
                              (!plan.duration || SecondsSince(start) < *plan.duration);
            summary.stoppedAtFailure = moreToCome;
            break;
        }
    }
    // A Ctrl-C after the last step of the last run still means cancelled.
    summary.cancelled = state.cancelled() || CancelRequested();
    summary.seconds = SecondsSince(start);
    output.Finish(summary);
    if (summary.cancelled) return kExitCancelled;
    if (summary.passed + summary.notTested != summary.runs || state.broken()) return kExitFailed;
    if (notTested) return kExitNotTested;
    if (state.notPinned()) return kExitUsage;
    return kExitPassed;
}

}  // namespace hwcheck
