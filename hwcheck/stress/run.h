// SPDX-License-Identifier: Apache-2.0
// 'hwcheck stress': the driver over the library's stress engine, and what
// it reports to the formats.
//
// One thread per chosen CPU, bound to it. Each runs the chosen kernels in
// turn over batch after batch (batch i's seed from the run's seed, the same
// on every CPU), until the main thread clears the run flag at the deadline,
// on Ctrl-C or SIGTERM, or when the processor grows hotter than
// --max-temperature. A call that finds a failure is followed, on the same
// thread, by re-runs of its batch there and on CPUs of two other physical
// cores, and classified (classify.h). The main thread watches the time, the
// temperature and the frequencies, and hands the failures to the output as
// they come.
//
// The group kernels run in group phases: at the start and again after
// every round of the other kernels, the main thread stops the calls in
// progress and every thread takes part in each group kernel in turn, all of
// them one group on one shared block, for a slice each. A group kernel's
// failure is narrowed to a CPU by running it over pairs of the group's CPUs
// (the first CPU with each other one, and the second with the third), each
// pair three times, every CPU on its own thread.
#ifndef HWCHECK_STRESS_RUN_H
#define HWCHECK_STRESS_RUN_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hwcheck/stress/classify.h"
#include "hwcheck/stress/plan.h"
#include "hwcheck/system/processor.h"
#include "hwselftest_stress.h"

namespace hwcheck {

class Progress;

// Failures listed per CPU and kernel; all are counted.
inline constexpr std::size_t kListedStressFailures = 16;

// One failure the engine recorded, where it ran.
struct StressFailure {
    int cpu = -1;                  // that ran the call (of a group kernel: that found it)
    std::uint64_t batchIndex = 0;  // the batch of the run (seed of it in record.seed)
    hwselftest_stress_failure record{};
    std::vector<int> group;        // a group kernel's: the CPUs of the group
};

// A group kernel's failure narrowed down: the kernel run by two CPUs of the
// group at a time.
struct PairRerun {
    int first = -1;
    int second = -1;
    unsigned runs = 0;
    unsigned failed = 0;
};

// A failing call's re-runs and what they mean.
struct StressRerun {
    int cpu = -1;
    int kernel = 0;
    std::uint64_t batchIndex = 0;
    std::uint64_t seed = 0;         // the batch's seed
    std::uint64_t repetitions = 0;  // of each re-run
    std::uint64_t digest = 0;       // of the batch, computed on the failing CPU
    Reruns reruns;
    StressVerdict verdict = StressVerdict::kNotClassified;
    // A group kernel's: the group, and its pairs. cpu is then the CPU in
    // every failing pair and in no passing one (the group's first when
    // there is none), and reruns.runs and .failed count its pairs' runs.
    std::vector<int> group;
    std::vector<PairRerun> pairs;
};

// One CPU's work with one kernel.
struct StressTally {
    int cpu = -1;
    int kernel = 0;
    std::uint64_t calls = 0;
    std::uint64_t batches = 0;      // calls that ran to their end
    std::uint64_t repetitions = 0;
    std::uint64_t operations = 0;
    std::uint64_t failures = 0;     // elements that differed
    double seconds = 0;             // in the kernel, the reference included
};

enum class StressEnd { kDeadline, kCancelled, kTemperature, kOutputFailed };

struct StressStart {
    const StressPlan* plan = nullptr;
    std::string version;
    std::string kernel;             // of the host system (HostKernel)
    ProcessorIdentity processor;
    std::optional<double> temperature;  // at the start; nothing: no sensor
};

struct FailingCpu {
    CpuPlace place;
    std::uint64_t failures = 0;
    std::optional<double> minMhz;   // during the run; nothing: no cpufreq
    std::optional<double> maxMhz;
};

struct StressSummary {
    const StressPlan* plan = nullptr;
    std::vector<StressTally> tallies;   // CPU by CPU, kernel by kernel
    std::vector<StressRerun> reruns;
    std::vector<FailingCpu> failing;    // ascending CPU
    std::map<int, std::uint64_t> failuresByCpu;
    std::uint64_t failures = 0;
    ProcessorIdentity processor;
    std::optional<double> maxTemperature;  // the highest seen; nothing: no sensor
    double seconds = 0;
    StressEnd end = StressEnd::kDeadline;
    bool softwareFault() const;     // a failure on every CPU
    int status() const;             // exit status: 0, 1, 3, or 130 when cancelled
};

class StressOutput {
public:
    virtual ~StressOutput() = default;
    virtual void Start(const StressStart& start) = 0;
    // As they are found; the first kListedStressFailures per CPU and kernel.
    virtual void Failure(const StressFailure& failure) = 0;
    virtual void Rerun(const StressRerun& rerun) = 0;
    virtual void Finish(const StressSummary& summary) = 0;
};

// The command line that replays a failure's batch on its CPU (a group
// kernel's: on its group's CPUs).
std::string ReplayCommand(const StressPlan& plan, int cpu, int kernel, std::uint64_t batchIndex,
                          const std::vector<int>& group = {});

// For tests of hwcheck itself, never set by the command: the binding of a
// thread to a CPU in place of BindThisThread (so a test may name CPUs the
// machine lacks), what a call found (to put in a wrong result for one CPU:
// called on the calling thread after every call, re-runs included, with the
// CPU it was bound to), and the CPUs' places in place of CpuPlaces.
struct StressTestHooks {
    std::function<std::optional<std::string>(int cpu)> bind;
    std::function<void(int cpu, int kernel, std::uint64_t seed, hwselftest_stress_result& result)>
        afterCall;
    std::function<std::vector<CpuPlace>(const std::vector<int>& cpus)> places;
};

// Runs the plan; returns the exit status (exit_status.h): 0 no failure, 1
// a failure (of a CPU, or not classified or reproduced), 2 a CPU could not
// be used, 3 a failure on every CPU (the tool's), 130 cancelled, by Ctrl-C
// or SIGTERM alike (the command turns it into 143 after SIGTERM).
int RunStress(const StressPlan& plan, StressOutput& output, Progress& progress,
              const StressTestHooks& hooks = {});

}  // namespace hwcheck

#endif  // HWCHECK_STRESS_RUN_H
