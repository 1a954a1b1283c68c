// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/stress/run.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "hwcheck/output/text.h"
#include "hwcheck/output/writer.h"
#include "hwcheck/ram/start_line.h"
#include "hwcheck/stress/idle.h"
#include "hwcheck/system/cancel.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/progress.h"
#include "hwcheck/version.h"

namespace hwcheck {
namespace {

using Clock = std::chrono::steady_clock;

// How long a re-run of a failing batch runs its kernel, about: ten of them
// on the failing CPU and five on each of two others take a second or so.
constexpr double kRerunNs = 50e6;
// How often the main thread looks at the flags, and reads the sensors.
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr auto kSample = std::chrono::seconds(1);

bool Cleared(const int& flag) {
    return std::atomic_ref<const int>(flag).load(std::memory_order_relaxed) == 0;
}

void Clear(int& flag) {
    std::atomic_ref<int>(flag).store(0, std::memory_order_relaxed);
}

void Set(int& flag) {
    std::atomic_ref<int>(flag).store(1, std::memory_order_relaxed);
}

struct Worker {
    int cpu = -1;
    std::vector<StressTally> tallies;   // one per kernel of the plan
    std::optional<std::string> error;   // the thread could not be set up
    bool outOfMemory = false;
};

struct Shared {
    Shared(const StressPlan& p, const StressTestHooks& h) : plan(p), hooks(h) {}

    const StressPlan& plan;
    const StressTestHooks& hooks;
    std::vector<CpuPlace> sparePlaces;
    // Cleared at the deadline, on a cancel, when too hot, when the output
    // fails: the stress calls stop.
    int runFlag = 1;
    // Cleared on a cancel only: the re-runs of a failure found just before
    // the deadline still finish.
    int rerunFlag = 1;
    // The flag of the other kernels' calls: cleared with runFlag, and when a
    // group phase begins.
    int callFlag = 1;

    // The group phases (run.h): the main thread asks for one by a new
    // epoch; the threads meet in it with a barrier of their own.
    std::vector<int> groupKernels;
    std::atomic<std::uint64_t> groupEpoch{0};
    std::atomic<bool> groupPhase{false};  // asked for or in progress
    std::mutex meetMutex;
    std::condition_variable meetWake;
    std::size_t members = 0;
    std::size_t arrived = 0;
    std::uint64_t generation = 0;
    // Set by the last thread to meet (under meetMutex), read after.
    bool groupGo = false;
    bool groupFailed = false;
    bool narrow = false;
    Clock::time_point kernelEnd{};
    std::vector<std::uint64_t> groupBatch;   // next batch of each group kernel
    std::vector<bool> groupClassified;
    std::vector<PairRerun> pairs;
    void* block = nullptr;                   // the group's
    std::size_t blockBytes = 0;

    // The threads meet the main thread once bound, and go on when it says.
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t ready = 0;
    std::size_t finished = 0;
    bool go = false;

    // What the threads found, for the main thread to hand to the output.
    std::vector<StressFailure> failures;
    std::vector<StressRerun> reruns;
    // For the progress line.
    std::atomic<std::uint64_t> operations{0};
    std::atomic<std::uint64_t> failed{0};
};

std::optional<std::string> Bind(const Shared& shared, int cpu) {
    if (shared.hooks.bind) return shared.hooks.bind(cpu);
    std::optional<std::string> error = BindThisThread(cpu);
    if (!error && CurrentCpu() != cpu)
        error = "bound to it, but the thread runs on CPU " + std::to_string(CurrentCpu());
    return error;
}

// The thread's scheduling as the plan asks: bound, and idle with --idle.
std::optional<std::string> SetUp(const Shared& shared, int cpu) {
    if (std::optional<std::string> error = Bind(shared, cpu)) return error;
    if (shared.plan.idle) return EnterIdleClass();
    return std::nullopt;
}

int Call(const Shared& shared, int cpu, int kernel, std::uint64_t seed, std::uint64_t repetitions,
         const int* flag, hwselftest_stress_result& result, hwselftest_stress_failure* store,
         std::size_t capacity) {
    hwselftest_stress_result_init(&result, store, capacity);
    hwselftest_stress_options options{};
    options.seed = seed;
    options.batch = shared.plan.batch;
    options.repetitions = repetitions;
    options.run_flag = flag;
    const int status = hwselftest_stress_run(kernel, &options, &result);
    if (shared.hooks.afterCall) shared.hooks.afterCall(cpu, kernel, seed, result);
    if (status == HWSELFTEST_STRESS_NO_MEMORY) throw std::bad_alloc();
    return status;
}

// runs re-runs of the batch on the calling thread, into counts; false when
// the cancel cut them short.
bool Repeat(const Shared& shared, const StressRerun& rerun, int cpu, unsigned runs,
            unsigned& done, unsigned& failed) {
    for (unsigned i = 0; i < runs; ++i) {
        if (Cleared(shared.rerunFlag)) return false;
        hwselftest_stress_result result;
        const int status = Call(shared, cpu, rerun.kernel, rerun.seed, rerun.repetitions,
                                &shared.rerunFlag, result, nullptr, 0);
        if (status == HWSELFTEST_STRESS_STOPPED) return false;
        if (status != HWSELFTEST_STRESS_OK) return true;
        ++done;
        if (result.failures_total) ++failed;
    }
    return true;
}

StressRerun Rerun(Shared& shared, int cpu, int kernel, std::uint64_t batchIndex, std::uint64_t seed,
                  const hwselftest_stress_result& found) {
    StressRerun rerun;
    rerun.cpu = cpu;
    rerun.kernel = kernel;
    rerun.batchIndex = batchIndex;
    rerun.seed = seed;
    const double perRepetition =
        found.repetitions ? static_cast<double>(found.kernel_ns) / found.repetitions : 0;
    rerun.repetitions = perRepetition > 0
                            ? static_cast<std::uint64_t>(kRerunNs / perRepetition)
                            : 1;
    rerun.repetitions = std::clamp<std::uint64_t>(rerun.repetitions, 1,
                                                  std::max<std::uint64_t>(found.repetitions, 1));
    rerun.digest = hwselftest_stress_digest(kernel, seed, shared.plan.batch);
    Reruns& reruns = rerun.reruns;
    reruns.cut = !Repeat(shared, rerun, cpu, kSameCpuReruns, reruns.runs, reruns.failed);

    CpuPlace place{cpu, -1, -1, {cpu}};
    for (const CpuPlace& p : shared.sparePlaces)
        if (p.cpu == cpu) place = p;
    for (int other : OtherCoreCpus(place, shared.sparePlaces, kOtherCores)) {
        if (reruns.cut) break;
        OtherCpuRerun result;
        result.cpu = other;
        bool complete = true;
        bool outOfMemory = false;
        auto work = [&] {
            try {
                if ((result.error = SetUp(shared, other))) return;
                result.digestAgrees =
                    hwselftest_stress_digest(kernel, seed, shared.plan.batch) == rerun.digest;
                complete = Repeat(shared, rerun, other, kOtherCpuReruns, result.runs,
                                  result.failed);
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            }
        };
        try {
            std::thread(work).join();
        } catch (const std::system_error& e) {
            result.error = std::string("cannot start a thread: ") + e.what();
        }
        if (outOfMemory) throw std::bad_alloc();
        reruns.cut = reruns.cut || !complete;
        reruns.others.push_back(std::move(result));
    }
    rerun.verdict = Classify(reruns);
    return rerun;
}

// The threads' own barrier: every one meets here, and the last to come
// runs `last` under the lock. False once `flag` is cleared before all have
// come: a thread that leaves takes its arrival back, so that meeting can no
// longer complete and every thread leaves it the same way.
bool Meet(Shared& shared, const int& flag, const std::function<void()>& last = {}) {
    std::unique_lock<std::mutex> lock(shared.meetMutex);
    const std::uint64_t generation = shared.generation;
    if (++shared.arrived == shared.members) {
        shared.arrived = 0;
        if (last) last();
        ++shared.generation;
        shared.meetWake.notify_all();
        return true;
    }
    while (shared.generation == generation) {
        if (Cleared(flag)) {
            --shared.arrived;
            return false;
        }
        shared.meetWake.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

int GroupCallOf(const Shared& shared, int cpu, int kernel, std::uint64_t seed, std::uint32_t members,
                std::uint32_t index, const int* flag, hwselftest_stress_result& result,
                hwselftest_stress_failure* store, std::size_t capacity) {
    hwselftest_stress_result_init(&result, store, capacity);
    hwselftest_stress_options options{};
    options.seed = seed;
    options.batch = shared.plan.batch;
    options.run_flag = flag;
    hwselftest_stress_group group{shared.block, shared.blockBytes, members, index};
    const int status = hwselftest_stress_run_group(kernel, &options, &group, &result);
    if (shared.hooks.afterCall) shared.hooks.afterCall(cpu, kernel, seed, result);
    if (status == HWSELFTEST_STRESS_NO_MEMORY) throw std::bad_alloc();
    return status;
}

// The pairs a group's failure is narrowed over, as indices of the group's
// threads: the first with each other one, and the second with the third.
std::vector<std::pair<std::size_t, std::size_t>> PairsOf(std::size_t members) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t j = 1; j < members; ++j) pairs.emplace_back(0, j);
    if (members >= 3) pairs.emplace_back(1, 2);
    return pairs;
}

inline constexpr unsigned kPairReruns = 3;

// What the pairs say (run.h), into the re-run record.
void Narrowed(const Shared& shared, StressRerun& rerun) {
    const std::vector<PairRerun>& pairs = rerun.pairs;
    std::size_t failing = 0;
    for (const PairRerun& p : pairs) failing += p.failed > 0 ? 1 : 0;
    rerun.cpu = shared.plan.cpus[0];
    if (failing == 0) {
        rerun.verdict = pairs.empty() ? StressVerdict::kNotClassified : StressVerdict::kNotReproduced;
        return;
    }
    if (shared.plan.cpus.size() < 3) {
        rerun.verdict = StressVerdict::kNotClassified;
        return;
    }
    if (failing == pairs.size()) {
        rerun.verdict = StressVerdict::kEveryCpu;
        return;
    }
    for (int cpu : shared.plan.cpus) {
        bool fits = true;
        unsigned runs = 0, failed = 0;
        for (const PairRerun& p : pairs) {
            const bool in = p.first == cpu || p.second == cpu;
            fits = fits && in == (p.failed > 0);
            if (in) {
                runs += p.runs;
                failed += p.failed;
            }
        }
        if (!fits) continue;
        rerun.cpu = cpu;
        rerun.reruns.runs = runs;
        rerun.reruns.failed = failed;
        rerun.verdict = failed == runs ? StressVerdict::kEveryTime : StressVerdict::kIntermittent;
        return;
    }
    rerun.verdict = StressVerdict::kNotClassified;
}

// Every thread runs this when a group call failed: the kernel over the
// pairs, each pair on its own two threads while the others wait. False
// when cancelled.
bool Narrow(Shared& shared, std::size_t index, int kernel, std::uint64_t batch, std::uint64_t seed) {
    const std::vector<std::pair<std::size_t, std::size_t>> pairs = PairsOf(shared.members);
    const std::vector<int>& cpus = shared.plan.cpus;
    if (!Meet(shared, shared.rerunFlag, [&] {
            shared.pairs.clear();
            for (const auto& [a, b] : pairs) shared.pairs.push_back({cpus[a], cpus[b], 0, 0});
        }))
        return false;
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (unsigned run = 0; run < kPairReruns; ++run) {
            if (!Meet(shared, shared.rerunFlag, [&] {
                    std::memset(shared.block, 0, shared.blockBytes);
                    shared.groupFailed = false;
                }))
                return false;
            const auto [a, b] = pairs[p];
            if (index == a || index == b) {
                hwselftest_stress_result result;
                GroupCallOf(shared, cpus[index], kernel, seed, 2, index == a ? 0 : 1,
                            &shared.rerunFlag, result, nullptr, 0);
                std::lock_guard<std::mutex> lock(shared.meetMutex);
                shared.groupFailed = shared.groupFailed || result.failures_total > 0;
            }
            if (!Meet(shared, shared.rerunFlag, [&] {
                    ++shared.pairs[p].runs;
                    if (shared.groupFailed) ++shared.pairs[p].failed;
                }))
                return false;
        }
    return Meet(shared, shared.rerunFlag, [&] {
        StressRerun rerun;
        rerun.kernel = kernel;
        rerun.batchIndex = batch;
        rerun.seed = seed;
        rerun.digest = hwselftest_stress_digest(kernel, seed, shared.plan.batch);
        rerun.group = cpus;
        rerun.pairs = shared.pairs;
        Narrowed(shared, rerun);
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.reruns.push_back(std::move(rerun));
    });
}

// One group phase (run.h), on every thread; `record` books a call as the
// other kernels' calls are booked. False when the run is over.
bool GroupPhase(Shared& shared, std::size_t index, double sliceNs,
                const std::function<void(int kernel, std::uint64_t batch, int status,
                                         const hwselftest_stress_result& result)>& record,
                hwselftest_stress_failure* store, std::size_t capacity) {
    const StressPlan& plan = shared.plan;
    if (!Meet(shared, shared.runFlag, [&] {
            if (!Cleared(shared.runFlag)) Set(shared.callFlag);
        }))
        return false;
    const auto slice = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::nano>(sliceNs));
    for (std::size_t g = 0; g < shared.groupKernels.size(); ++g) {
        const int kernel = shared.groupKernels[g];
        for (bool first = true;; first = false) {
            if (!Meet(shared, shared.runFlag, [&] {
                    const Clock::time_point now = Clock::now();
                    if (first) shared.kernelEnd = now + slice;
                    shared.groupGo = first || now < shared.kernelEnd;
                    std::memset(shared.block, 0, shared.blockBytes);
                    shared.groupFailed = false;
                }))
                return false;
            if (!shared.groupGo) break;
            const std::uint64_t batch = shared.groupBatch[g];
            const std::uint64_t seed = hwselftest_stress_batch_seed(plan.seed, batch);
            hwselftest_stress_result result;
            const int status = GroupCallOf(shared, plan.cpus[index], kernel, seed,
                                           static_cast<std::uint32_t>(shared.members),
                                           static_cast<std::uint32_t>(index), &shared.runFlag,
                                           result, store, capacity);
            record(kernel, batch, status, result);
            {
                std::lock_guard<std::mutex> lock(shared.meetMutex);
                shared.groupFailed = shared.groupFailed || result.failures_total > 0;
            }
            if (!Meet(shared, shared.rerunFlag, [&] {
                    shared.narrow = shared.groupFailed && !shared.groupClassified[g];
                    if (shared.narrow) shared.groupClassified[g] = true;
                    ++shared.groupBatch[g];
                }))
                return false;
            if (shared.narrow && !Narrow(shared, index, kernel, batch, seed)) return false;
        }
    }
    return Meet(shared, shared.runFlag, [&] { shared.groupPhase.store(false); });
}

void Work(Shared& shared, Worker& worker, std::size_t index) {
    try {
        worker.error = SetUp(shared, worker.cpu);
    } catch (const std::bad_alloc&) {
        worker.outOfMemory = true;
    }
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        ++shared.ready;
        shared.wake.notify_all();
        shared.wake.wait(lock, [&] { return shared.go; });
    }
    const StressPlan& plan = shared.plan;
    hwselftest_stress_failure store[kListedStressFailures];
    std::vector<std::size_t> listed(plan.kernels.size(), 0);
    std::vector<bool> classified(plan.kernels.size(), false);
    // A call's time, so that a short run still goes through every kernel:
    // left to the engine (which repeats the batch until its reference is
    // under 5 % of the time) when that fits the run's share of each kernel,
    // else fewer repetitions. The first call of each kernel measures it with
    // one repetition.
    const double shareNs = plan.duration * 1e9 / static_cast<double>(plan.kernels.size());
    std::vector<double> repetitionNs(plan.kernels.size(), 0);
    std::vector<double> referenceNs(plan.kernels.size(), 0);
    auto repetitionsOf = [&](std::size_t i) -> std::uint64_t {
        if (repetitionNs[i] <= 0) return 1;
        if (20 * referenceNs[i] <= shareNs) return 0;
        return std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>((shareNs - referenceNs[i]) / repetitionNs[i]));
    };
    try {
        // One call of kernel i over a batch; the time it took.
        auto once = [&](std::size_t i, std::uint64_t batch) -> double {
            const int kernel = plan.kernels[i];
            const std::uint64_t seed = hwselftest_stress_batch_seed(plan.seed, batch);
            hwselftest_stress_result result;
            const int status = Call(shared, worker.cpu, kernel, seed, repetitionsOf(i),
                                    &shared.callFlag, result, store, kListedStressFailures);
            if (status == HWSELFTEST_STRESS_OK && result.repetitions) {
                repetitionNs[i] = static_cast<double>(result.kernel_ns) /
                                  static_cast<double>(result.repetitions);
                referenceNs[i] = static_cast<double>(result.reference_ns);
            }
            StressTally& tally = worker.tallies[i];
            const double ns = static_cast<double>(result.kernel_ns + result.reference_ns);
            ++tally.calls;
            if (status == HWSELFTEST_STRESS_OK) ++tally.batches;
            tally.repetitions += result.repetitions;
            tally.operations += result.operations;
            tally.failures += result.failures_total;
            tally.seconds += ns / 1e9;
            shared.operations.fetch_add(result.operations, std::memory_order_relaxed);
            if (!result.failures_total) return ns;
            shared.failed.fetch_add(result.failures_total, std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                for (std::size_t f = 0; f < result.stored && listed[i] < kListedStressFailures;
                     ++f, ++listed[i])
                    shared.failures.push_back({worker.cpu, batch, store[f], {}});
            }
            // The first failing batch of each kernel tells what the CPU
            // does; the later ones are counted.
            if (classified[i]) return ns;
            classified[i] = true;
            StressRerun rerun = Rerun(shared, worker.cpu, kernel, batch, seed, result);
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.reruns.push_back(std::move(rerun));
            return ns;
        };
        // A group kernel's call, booked as once() books the others'.
        auto record = [&](int kernel, std::uint64_t batch, int status,
                          const hwselftest_stress_result& result) {
            const std::size_t i = static_cast<std::size_t>(
                std::find(plan.kernels.begin(), plan.kernels.end(), kernel) - plan.kernels.begin());
            StressTally& tally = worker.tallies[i];
            ++tally.calls;
            if (status == HWSELFTEST_STRESS_OK) ++tally.batches;
            tally.repetitions += result.repetitions;
            tally.operations += result.operations;
            tally.failures += result.failures_total;
            tally.seconds += static_cast<double>(result.kernel_ns + result.reference_ns) / 1e9;
            shared.operations.fetch_add(result.operations, std::memory_order_relaxed);
            if (!result.failures_total) return;
            shared.failed.fetch_add(result.failures_total, std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(shared.mutex);
            for (std::size_t f = 0; f < result.stored && listed[i] < kListedStressFailures;
                 ++f, ++listed[i])
                shared.failures.push_back({worker.cpu, batch, store[f], plan.cpus});
        };
        std::uint64_t seenEpoch = 0;
        // False when the run is over.
        auto groupTurn = [&] {
            if (shared.groupKernels.empty() || shared.groupEpoch.load() == seenEpoch) return true;
            seenEpoch = shared.groupEpoch.load();
            return GroupPhase(shared, index, std::min(0.8 * shareNs, 1e9), record, store,
                              kListedStressFailures);
        };
        // Round after round, each kernel gets about the same time: those
        // whose calls are short run batch after batch for a slice, each
        // kernel counting its own batches from --first-batch (so a replay
        // of one kernel meets the same batch first).
        // A slice a little shorter than the share, as its last call goes
        // past it; each thread begins with a kernel of its own, so that a
        // run too short for every kernel on every CPU still has each run
        // on some.
        const double sliceNs = std::min(0.8 * shareNs, 1e9);
        std::vector<std::uint64_t> next(plan.kernels.size(), plan.firstBatch);
        std::vector<std::size_t> own;  // the kernels that are not group kernels
        for (std::size_t i = 0; i < plan.kernels.size(); ++i)
            if (!hwselftest_stress_group_kernel(plan.kernels[i])) own.push_back(i);
        if (own.empty()) {
            while (!worker.error && !worker.outOfMemory && !Cleared(shared.runFlag) && groupTurn())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::size_t count = own.size();
        for (std::size_t turn = count ? index % count : 0;
             count && !worker.error && !worker.outOfMemory && !Cleared(shared.runFlag);
             turn = (turn + 1) % count)
            for (double spent = 0; spent < sliceNs && !Cleared(shared.runFlag);) {
                if (!groupTurn()) break;
                spent += once(own[turn], next[own[turn]]++);
            }
    } catch (const std::bad_alloc&) {
        worker.outOfMemory = true;
        // The run ends: no thread may wait for this one at a meeting.
        Clear(shared.runFlag);
        Clear(shared.callFlag);
        Clear(shared.rerunFlag);
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.finished;
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Per CPU, the lowest and highest frequency seen.
struct FrequencyRange {
    std::optional<double> low;
    std::optional<double> high;
};

}  // namespace

bool StressSummary::softwareFault() const {
    return std::any_of(reruns.begin(), reruns.end(),
                       [](const StressRerun& r) { return r.verdict == StressVerdict::kEveryCpu; });
}

int StressSummary::status() const {
    if (end == StressEnd::kCancelled) return kExitCancelled;
    if (softwareFault()) return kExitNotTested;
    return failures ? kExitFailed : kExitPassed;
}

std::string ReplayCommand(const StressPlan& plan, int cpu, int kernel, std::uint64_t batchIndex,
                          const std::vector<int>& group) {
    const std::string cpus = group.empty() ? std::to_string(cpu) : FormatCpuList(group);
    return Printf("hwcheck stress --cpus %s --kernels %s --seed 0x%016" PRIx64
                  " --first-batch %" PRIu64 " --batch %" PRIu32 " --duration 5",
                  cpus.c_str(), hwselftest_stress_name(kernel), plan.seed, batchIndex, plan.batch);
}

int RunStress(const StressPlan& plan, StressOutput& output, Progress& progress,
              const StressTestHooks& hooks) {
    Shared shared(plan, hooks);
    shared.sparePlaces = hooks.places ? hooks.places(plan.spare) : CpuPlaces(plan.spare);
    CancellableRun cancellable(shared.runFlag);

    std::vector<Worker> workers(plan.cpus.size());
    shared.members = workers.size();
    for (int kernel : plan.kernels)
        if (hwselftest_stress_group_kernel(kernel)) {
            shared.groupKernels.push_back(kernel);
            shared.blockBytes = std::max(
                shared.blockBytes,
                hwselftest_stress_group_bytes(kernel, static_cast<std::uint32_t>(workers.size()), plan.batch));
        }
    shared.groupBatch.assign(shared.groupKernels.size(), plan.firstBatch);
    shared.groupClassified.assign(shared.groupKernels.size(), false);
    struct GroupBlock {
        void* p = nullptr;
        ~GroupBlock() {
            if (p) ::operator delete(p, std::align_val_t{64});
        }
    } groupBlock;
    if (!shared.groupKernels.empty()) {
        shared.blockBytes = (shared.blockBytes + 63) / 64 * 64;
        groupBlock.p = ::operator new(shared.blockBytes, std::align_val_t{64});
        shared.block = groupBlock.p;
    }
    for (std::size_t i = 0; i < workers.size(); ++i) {
        workers[i].cpu = plan.cpus[i];
        for (int kernel : plan.kernels) workers[i].tallies.push_back({plan.cpus[i], kernel});
    }
    // However this function is left, the threads are let go and joined.
    struct Threads {
        Shared& shared;
        std::vector<std::thread> list;
        void Release() {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.go = true;
            shared.wake.notify_all();
        }
        ~Threads() {
            Clear(shared.runFlag);
            Clear(shared.callFlag);
            Clear(shared.rerunFlag);
            Release();
            for (std::thread& t : list) t.join();
        }
    } threads{shared, {}};
    threads.list.reserve(workers.size());
    try {
        for (Worker& worker : workers)
            threads.list.emplace_back(Work, std::ref(shared), std::ref(worker),
                                      threads.list.size());
    } catch (const std::system_error& e) {
        std::fprintf(stderr,
                     "hwcheck: cannot start stress thread %zu of %zu: %s (the limit on "
                     "processes, 'ulimit -u', or on threads)\n",
                     threads.list.size() + 1, workers.size(), e.what());
        return kExitUsage;
    }
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.wake.wait(lock, [&] { return shared.ready == workers.size(); });
    }
    bool setUpFailed = false;
    for (const Worker& worker : workers) {
        if (worker.outOfMemory) throw std::bad_alloc();
        if (!worker.error) continue;
        std::fprintf(stderr, "hwcheck: CPU %d cannot be used: %s\n", worker.cpu,
                     worker.error->c_str());
        setUpFailed = true;
    }
    if (setUpFailed) return kExitUsage;

    StressStart start;
    start.plan = &plan;
    start.version = kVersion;
    start.kernel = HostKernel();
    start.processor = IdentifyProcessor();
    start.temperature = ProcessorTemperatureC();
    output.Start(start);

    StressSummary summary;
    summary.plan = &plan;
    summary.processor = start.processor;
    summary.maxTemperature = start.temperature;
    std::vector<FrequencyRange> frequencies(plan.cpus.size());
    auto sample = [&] {
        if (std::optional<double> t = ProcessorTemperatureC())
            summary.maxTemperature = std::max(summary.maxTemperature.value_or(*t), *t);
        for (std::size_t i = 0; i < plan.cpus.size(); ++i)
            if (std::optional<double> mhz = CpuFrequencyMhz(plan.cpus[i])) {
                frequencies[i].low = std::min(frequencies[i].low.value_or(*mhz), *mhz);
                frequencies[i].high = std::max(frequencies[i].high.value_or(*mhz), *mhz);
            }
    };
    // Hands what the threads found to the output, on this thread.
    auto drain = [&] {
        std::vector<StressFailure> failures;
        std::vector<StressRerun> reruns;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            failures.swap(shared.failures);
            reruns.swap(shared.reruns);
        }
        for (const StressFailure& f : failures) output.Failure(f);
        for (StressRerun& r : reruns) {
            output.Rerun(r);
            summary.reruns.push_back(std::move(r));
        }
    };

    const Clock::time_point begin = Clock::now();
    // The line reads this function's locals: it goes before they do, also
    // when an exception leaves.
    struct StatusScope {
        Progress& progress;
        ~StatusScope() { progress.SetStatus(nullptr); }
    } statusScope{progress};
    progress.SetStatus([&] {
        return Printf("CPU stress: %.0f s of %g s on %zu CPUs, %zu kernels, %.3g operations, "
                      "%" PRIu64 " failures",
                      Since(begin), plan.duration, plan.cpus.size(), plan.kernels.size(),
                      static_cast<double>(shared.operations.load(std::memory_order_relaxed)),
                      shared.failed.load(std::memory_order_relaxed));
    });
    const Clock::time_point deadline =
        begin + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(plan.duration));
    sample();
    Clock::time_point nextSample = begin + kSample;
    // The first group phase opens the run, so that a short one has it too;
    // the next comes a round of the other kernels after each.
    std::size_t own = 0;
    for (int kernel : plan.kernels) own += hwselftest_stress_group_kernel(kernel) ? 0 : 1;
    const auto round = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(own) * std::min(0.8 * plan.duration / static_cast<double>(plan.kernels.size()), 1.0)));
    bool phaseOn = false;
    Clock::time_point nextPhase = begin;
    auto groupPhases = [&](Clock::time_point now) {
        if (shared.groupKernels.empty()) return;
        const bool on = shared.groupPhase.load();
        if (phaseOn && !on) nextPhase = now + round;
        phaseOn = on;
        if (on || now < nextPhase) return;
        phaseOn = true;
        shared.groupPhase.store(true);
        Clear(shared.callFlag);
        shared.groupEpoch.fetch_add(1);
    };
    groupPhases(begin);
    threads.Release();
    bool ended = false;
    while (!ended) {
        std::this_thread::sleep_for(kPoll);
        drain();
        const Clock::time_point now = Clock::now();
        groupPhases(now);
        if (CancelRequested()) {
            summary.end = StressEnd::kCancelled;
            ended = true;
        } else if (OutputFailed()) {
            summary.end = StressEnd::kOutputFailed;
            ended = true;
        } else if (Cleared(shared.runFlag) || now >= deadline) {
            ended = true;  // the deadline, or a thread that could not go on
        } else if (now >= nextSample) {
            sample();
            nextSample = now + kSample;
            if (plan.maxTemperature && summary.maxTemperature &&
                *summary.maxTemperature > *plan.maxTemperature) {
                summary.end = StressEnd::kTemperature;
                ended = true;
            }
        }
    }
    Clear(shared.runFlag);
    Clear(shared.callFlag);
    summary.seconds = Since(begin);
    // Re-runs in progress finish, unless cancelled.
    for (;;) {
        // Again: a group phase that began as the run ended may have set it.
        Clear(shared.callFlag);
        if (CancelRequested()) {
            summary.end = StressEnd::kCancelled;
            Clear(shared.rerunFlag);
        }
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.finished == workers.size()) break;
        }
        drain();
        std::this_thread::sleep_for(kPoll);
    }
    for (std::thread& t : threads.list) t.join();
    threads.list.clear();
    progress.SetStatus(nullptr);
    for (const Worker& worker : workers)
        if (worker.outOfMemory) throw std::bad_alloc();
    drain();

    // A group kernel's failures are found by any member: they belong to the
    // CPU its pairs found, where they found one.
    for (const StressRerun& r : summary.reruns) {
        if (r.group.empty() || (r.verdict != StressVerdict::kEveryTime &&
                                r.verdict != StressVerdict::kIntermittent))
            continue;
        const std::size_t k = static_cast<std::size_t>(
            std::find(plan.kernels.begin(), plan.kernels.end(), r.kernel) - plan.kernels.begin());
        StressTally* culprit = nullptr;
        std::uint64_t moved = 0;
        for (Worker& w : workers)
            if (w.cpu == r.cpu) culprit = &w.tallies[k];
        for (Worker& w : workers)
            if (w.cpu != r.cpu) {
                moved += w.tallies[k].failures;
                w.tallies[k].failures = 0;
            }
        if (culprit) culprit->failures += moved;
    }
    for (std::size_t i = 0; i < workers.size(); ++i) {
        std::uint64_t failures = 0;
        for (const StressTally& tally : workers[i].tallies) {
            summary.tallies.push_back(tally);
            failures += tally.failures;
        }
        summary.failuresByCpu[workers[i].cpu] = failures;
        summary.failures += failures;
        if (!failures) continue;
        FailingCpu failing;
        failing.place = CpuPlace{workers[i].cpu, -1, -1, {workers[i].cpu}};
        for (const CpuPlace& p : shared.sparePlaces)
            if (p.cpu == workers[i].cpu) failing.place = p;
        failing.failures = failures;
        failing.minMhz = frequencies[i].low;
        failing.maxMhz = frequencies[i].high;
        summary.failing.push_back(std::move(failing));
    }
    output.Finish(summary);
    return summary.status();
}

}  // namespace hwcheck
