// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/run.h"

#include <atomic>
#include <cinttypes>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "hwcheck/output/text.h"
#include "hwcheck/output/writer.h"
#include "hwcheck/ram/fill.h"
#include "hwcheck/ram/memory_figures.h"
#include "hwcheck/ram/run_stop.h"
#include "hwcheck/ram/size.h"
#include "hwcheck/ram/time_left.h"
#include "hwcheck/system/cancel.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/progress.h"

namespace hwcheck {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns once `count` threads have called Wait; the last to arrive runs
// the completion first. A mutex and a condition variable: libstdc++ 12's
// std::barrier can hang on Windows, where its waits have no futex.
class Barrier {
public:
    Barrier(std::size_t count, std::function<void()> completion = nullptr)
        : count_(count), completion_(std::move(completion)) {}

    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        unsigned long generation = generation_;
        if (++arrived_ == count_) {
            if (completion_) completion_();
            arrived_ = 0;
            ++generation_;
            lock.unlock();
            all_.notify_all();
            return;
        }
        all_.wait(lock, [&] { return generation_ != generation; });
    }

    // Those that will never come (threads that could not be started) are
    // no longer waited for.
    void Drop(std::size_t missing) {
        std::unique_lock<std::mutex> lock(mutex_);
        count_ -= missing;
        if (arrived_ == 0 || arrived_ < count_) return;
        if (completion_) completion_();
        arrived_ = 0;
        ++generation_;
        lock.unlock();
        all_.notify_all();
    }

private:
    std::size_t count_;
    const std::function<void()> completion_;
    std::mutex mutex_;
    std::condition_variable all_;
    std::size_t arrived_ = 0;
    unsigned long generation_ = 0;
};

struct Shared;

struct ThreadState {
    Shared* shared = nullptr;
    int cpu = 0;
    FillEnd fill = FillEnd::kFilled;
    bool outOfMemory = false;  // an allocation of the worker's own was refused
    std::optional<std::string> bindError;
    // The engine stores more than the outputs list, for the judgement
    // across algorithms (fault_kinds.h).
    std::vector<hwselftest_ram_fault> faults = std::vector<hwselftest_ram_fault>(kKeptFaults);
    hwselftest_ram_result result{};
    int status = HWSELFTEST_RAM_OK;
};

struct Shared {
    Shared(const RamPlan& p, std::size_t threads, const RamPhaseHook& h)
        : plan(p), hook(h), phaseBarrier(threads, [this] { PhaseDone(); }), gate(threads + 1),
          states(threads) {
        for (ThreadState& state : states) state.shared = this;
    }

    // When the last thread reaches the barrier after a phase, before any
    // goes on.
    void PhaseDone() {
        if (hook) hook(algorithm, phase, regions);
        ++phase;
    }

    const RamPlan& plan;
    const RamPhaseHook& hook;
    std::vector<RamRegion> regions;
    Barrier phaseBarrier;
    Barrier gate;  // the threads and the main thread
    std::vector<ThreadState> states;
    // The job the main thread posts before opening the gate.
    // Atomic for the progress line, which reads them on its own thread.
    std::atomic<int> algorithm{0};
    std::atomic<unsigned long> pass{0};
    std::uint64_t passSeed = 0;
    bool quit = false;
    unsigned phase = 0;  // of the algorithm running, counted by PhaseDone
    int runFlag = 1;
    std::atomic<std::uint64_t> done{0};  // bytes covered, for the progress line
    FillGuard* fillGuard = nullptr;      // while the threads fill
    RunStop* stopper = nullptr;          // while they test
};

// The engine's callbacks get the calling thread's state.
void HWSELFTEST_RAM_CALL MeetAtBarrier(void* user) {
    static_cast<ThreadState*>(user)->shared->phaseBarrier.Wait();
}

void HWSELFTEST_RAM_CALL AddProgress(void* user, std::uint64_t bytes) {
    ThreadState& state = *static_cast<ThreadState*>(user);
    state.shared->done.fetch_add(bytes, std::memory_order_relaxed);
    // The thread's own result, which the engine updates on this thread:
    // with --stop-on-fault the block that found the first fault stops the run.
    if (state.shared->stopper) state.shared->stopper->Faults(state.result.total);
}

// What every thread's call shares: the plan's tests, flags and wait.
hwselftest_ram_options EngineOptions(const RamPlan& plan) {
    hwselftest_ram_options options{};
    options.tests = plan.tests;
    options.flags = plan.flags;
    options.bit_fade_ms = plan.bitFadeMs;
    return options;
}

// The engine's check of the whole run, before any thread starts: a thread
// whose call were refused would make no barrier call, and the others would
// wait for it for ever. Empty when the engine takes the run.
std::string RefusedRun(const Shared& shared) {
    std::vector<void*> starts;
    std::vector<std::size_t> sizes;
    for (const RamRegion& region : shared.regions) {
        starts.push_back(region.data);
        sizes.push_back(region.bytes);
    }
    const hwselftest_ram_options options = EngineOptions(shared.plan);
    std::size_t bad = 0;
    if (hwselftest_ram_check_run(starts.data(), sizes.data(), starts.size(), &options, &bad) ==
        HWSELFTEST_RAM_OK)
        return "";
    if (bad >= starts.size())
        return "the RAM test engine refuses the options of the run (tests " +
               Printf("0x%x", options.tests) + ", flags " + Printf("0x%x", options.flags) +
               "); nothing was tested";
    return "the RAM test engine refuses the region of CPU " +
           std::to_string(shared.states[bad].cpu) + " (" + std::to_string(sizes[bad]) +
           " bytes at " + Printf("0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(starts[bad])) +
           "): a region starts on 64 bytes, is a multiple of 64 bytes long and overlaps no "
           "other; nothing was tested";
}

void Worker(Shared& shared, std::size_t index) {
    ThreadState& state = shared.states[index];
    // Nothing may escape a worker (an escaping exception ends the process):
    // a refused allocation here is told to the main thread, which gives up
    // the run once every worker is at the gate.
    try {
        state.bindError = BindThisThread(state.cpu);
        if (!state.bindError && CurrentCpu() != state.cpu)
            state.bindError =
                "bound to it, but the thread runs on CPU " + std::to_string(CurrentCpu());
        if (!state.bindError)
            state.fill = FillPages(shared.regions[index].data, shared.regions[index].bytes,
                                   PageSize(), &shared.runFlag, shared.fillGuard);
    } catch (const std::bad_alloc&) {
        state.outOfMemory = true;
    }
    shared.gate.Wait();
    for (;;) {
        shared.gate.Wait();
        if (shared.quit) return;
        hwselftest_ram_result_init(&state.result, state.faults.data(), state.faults.size());
        hwselftest_ram_options options = EngineOptions(shared.plan);
        options.tests = HWSELFTEST_RAM_TEST(shared.algorithm);
        options.pass = static_cast<std::uint32_t>(shared.pass);
        options.seed = hwselftest_ram_pass_seed(shared.passSeed, static_cast<std::uint32_t>(index));
        options.run_flag = &shared.runFlag;
        options.barrier = MeetAtBarrier;
        options.progress = AddProgress;
        options.user = &state;
        state.status = hwselftest_ram_run(shared.regions[index].data, shared.regions[index].bytes,
                                          &options, &state.result);
        shared.gate.Wait();
    }
}

bool Stopped(Shared& shared) {
    return std::atomic_ref<int>(shared.runFlag).load(std::memory_order_relaxed) == 0;
}

// Where a partner lies: in which thread's region of the test memory, if
// any.
void PlacePartner(const Shared& shared, RamFault& fault) {
    const std::uint64_t partner = fault.fault.partner;
    if (partner == 0) return;
    for (std::size_t i = 0; i < shared.regions.size(); ++i) {
        const auto start = reinterpret_cast<std::uintptr_t>(shared.regions[i].data);
        if (partner < start || partner - start >= shared.regions[i].bytes) continue;
        fault.partnerOffset = partner - reinterpret_cast<std::uintptr_t>(shared.regions[0].data);
        fault.partnerCpu = shared.states[i].cpu;
        fault.partnerPhysical = PhysicalAddress(partner);
        return;
    }
}

RamStep Collect(Shared& shared, unsigned char* base, FaultClassifier& classifier) {
    RamStep step;
    step.algorithm = shared.algorithm;
    step.pass = shared.pass;
    step.seed = shared.passSeed;
    for (const ThreadState& state : shared.states) {
        const hwselftest_ram_result& r = state.result;
        step.bytes += r.bytes;
        step.faults += r.total;
        step.bitMask |= r.bit_mask;
        step.dataFaults += r.data_faults;
        step.dataBitMask |= r.data_bit_mask;
        step.addressFaults += r.address_faults;
        step.addressBitMask |= r.address_bit_mask;
        step.copyFaults += r.copy_faults;
        step.stopped = step.stopped || state.status == HWSELFTEST_RAM_STOPPED;
        classifier.Add(step.algorithm, r);
        for (std::size_t i = 0; i < r.stored && i < kListedFaults; ++i) {
            RamFault fault;
            fault.fault = r.faults[i];
            fault.cpu = state.cpu;
            fault.offset = r.faults[i].address - reinterpret_cast<std::uintptr_t>(base);
            fault.physical = PhysicalAddress(r.faults[i].address);
            PlacePartner(shared, fault);
            step.listed.push_back(fault);
        }
    }
    return step;
}

}  // namespace

std::size_t RegionStart(std::size_t bytes, std::size_t threads, std::size_t i) {
    const std::size_t page = PageSize();
    std::size_t pages = bytes / page;
    std::size_t share = pages / threads;
    std::size_t extra = pages % threads;
    return (i * share + std::min(i, extra)) * page;
}

int RunRam(const RamPlan& plan, RamOutput& output, Progress& progress,
           const RamTestHooks& hooks) {
    std::string error;
    std::unique_ptr<TestMemory> memory =
        hooks.map ? hooks.map(plan.bytes, &error) : TestMemory::Map(plan.bytes, &error);
    if (!memory) {
        std::fprintf(stderr, "hwcheck: %s\n", error.c_str());
        return kExitUsage;
    }
    // An uncorrectable error in the test memory is a fault, not the end.
    MemoryFailureGuard failures(memory->data(), memory->size());
    const std::size_t threads = plan.cpus.size();
    Shared shared(plan, threads, hooks.afterPhase);
    for (std::size_t i = 0; i < threads; ++i) {
        std::size_t start = RegionStart(plan.bytes, threads, i);
        shared.regions.push_back(
            {memory->data() + start, RegionStart(plan.bytes, threads, i + 1) - start});
        shared.states[i].cpu = plan.cpus[i];
    }
    if (std::string refused = RefusedRun(shared); !refused.empty()) {
        std::fprintf(stderr, "hwcheck: %s\n", refused.c_str());
        return kExitUsage;
    }
    std::uint64_t plannedPerPass = 0;
    std::vector<AlgorithmShare> shares;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        if (!(plan.tests & HWSELFTEST_RAM_TEST(a))) continue;
        AlgorithmShare share{a, 0, 0};
        for (const RamRegion& region : shared.regions)
            share.bytes += hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(a), region.bytes);
        if (a == HWSELFTEST_RAM_BIT_FADE) share.waitSeconds = 2 * plan.bitFadeMs / 1000.0;
        plannedPerPass += share.bytes;
        shares.push_back(share);
    }

    // The figures of free memory, read again as the threads fill.
    const MemoryReader readMemory =
        hooks.readMemory ? hooks.readMemory : MemoryReader([] { return ReadMemoryNow(); });
    FillGuard fillGuard(plan.bytes, 64u << 20, readMemory(), readMemory);
    shared.fillGuard = &fillGuard;

    CancellableRun cancellable(shared.runFlag);
    progress.SetActivity("RAM test: filling " + FormatBytes(plan.bytes) + " with " +
                         std::to_string(threads) + " threads");
    // The workers wait at the gate between jobs, so however this function
    // is left (an exception included) they can be let go and joined.
    struct Workers {
        Shared& shared;
        std::vector<std::thread> threads;
        bool filled = false;  // the main thread met them after their fill
        void Stop() {
            if (threads.empty()) return;
            if (!filled) shared.gate.Wait();
            filled = true;
            shared.quit = true;
            shared.gate.Wait();
            for (std::thread& t : threads) t.join();
            threads.clear();
        }
        ~Workers() { Stop(); }
    } workers{shared, {}};
    workers.threads.reserve(threads);
    std::string startError;
    try {
        for (std::size_t i = 0; i < threads; ++i)
            workers.threads.emplace_back(Worker, std::ref(shared), i);
    } catch (const std::bad_alloc&) {
        // As below, and the refusal goes on up once they are joined.
        std::atomic_ref<int>(shared.runFlag).store(0, std::memory_order_relaxed);
        shared.gate.Drop(threads - workers.threads.size());
        throw;
    } catch (const std::system_error& e) {
        // Those that started fill nothing more and meet at the gate without
        // the rest.
        std::atomic_ref<int>(shared.runFlag).store(0, std::memory_order_relaxed);
        shared.gate.Drop(threads - workers.threads.size());
        startError = "cannot start test thread " + std::to_string(workers.threads.size() + 1) +
                     " of " + std::to_string(threads) + ": " + e.what() +
                     " (the limit on processes, 'ulimit -u', or on threads)";
    }
    shared.gate.Wait();
    workers.filled = true;
    auto stop = [&] {
        workers.Stop();
        progress.SetActivity("");
    };
    if (!startError.empty()) {
        stop();
        std::fprintf(stderr, "hwcheck: %s\n", startError.c_str());
        return kExitUsage;
    }
    for (const ThreadState& state : shared.states)
        if (state.outOfMemory) {
            stop();
            throw std::bad_alloc();
        }
    bool bindFailed = false;
    for (const ThreadState& state : shared.states) {
        if (!state.bindError) continue;
        std::fprintf(stderr, "hwcheck: CPU %d cannot be used: %s\n", state.cpu,
                     state.bindError->c_str());
        bindFailed = true;
    }
    if (bindFailed) {
        stop();
        return kExitUsage;
    }
    if (fillGuard.stopped()) {
        stop();
        std::fprintf(stderr, "hwcheck: %s; the run stopped before the kernel's out-of-memory "
                             "killer had to choose, and nothing was tested\n",
                     fillGuard.Reason().c_str());
        return kExitUsage;
    }

    RamSummary summary;
    summary.bytes = plan.bytes;
    summary.threads = threads;
    summary.seed = plan.seed;
    RamStart start;
    start.bytes = plan.bytes;
    start.cpus = plan.cpus;
    start.tests = plan.tests;
    start.passes = plan.passes;
    start.duration = plan.duration;
    start.seed = plan.seed;
    start.cancelledWhileFilling = Stopped(shared);
    start.filled = fillGuard.filled();
    if (!start.cancelledWhileFilling) start.lock = LockPages(memory->data(), memory->size());
    summary.locked = start.lock.locked;
    std::vector<EdacCounts> edacBefore = ReadEdac(plan.edacRoot);
    start.edac = summary.edac = !edacBefore.empty();
    output.Start(start);

    // The deadline counts from here: the test's time, as the summary's. The
    // clock is read first, so that the time the deadline's thread takes to
    // start counts in the summary too and a run cut at the deadline never
    // shows less than --duration.
    const Clock::time_point begin = Clock::now();
    RunStop stopper(shared.runFlag, plan.duration, plan.stopOnFault);
    shared.stopper = &stopper;
    TimeLeft estimate(shares, plan.passes);
    shared.pass.store(1);
    if (!shares.empty()) shared.algorithm.store(shares.front().algorithm);
    // What the progress line reads on its own thread.
    std::mutex stepMutex;
    Clock::time_point stepStart = begin;
    std::uint64_t stepBase = 0;
    progress.SetStatus([&] {
        std::lock_guard<std::mutex> lock(stepMutex);
        const double elapsed = SecondsSince(begin);
        const std::uint64_t done = shared.done.load(std::memory_order_relaxed);
        std::optional<double> deadlineLeft;
        if (plan.duration) deadlineLeft = *plan.duration - elapsed;
        const int algorithm = shared.algorithm.load();
        std::optional<double> left =
            estimate.Estimate(shared.pass.load(), algorithm, done - stepBase,
                              SecondsSince(stepStart), deadlineLeft);
        return RamProgressLine(shared.pass.load(), plan.passes, hwselftest_ram_name(algorithm),
                               done, plannedPerPass * plan.passes,
                               elapsed > 0 ? static_cast<double>(done) / elapsed : 0, left);
    });
    // A failed write ends the run after the step it reported, as the checks
    // do: nothing would read the rest.
    bool writeFailed = OutputFailed();
    bool cut = start.cancelledWhileFilling;
    PassesDone& passes = summary.passesDone;
    passes.testsPerPass = static_cast<unsigned>(shares.size());
    std::size_t failuresSeen = 0;
    FaultClassifier classifier;
    for (unsigned long pass = 1; !cut && !writeFailed; ++pass) {
        if (plan.passes && pass > plan.passes) break;
        shared.pass.store(pass);
        shared.passSeed = hwselftest_ram_pass_seed(plan.seed, static_cast<std::uint32_t>(pass));
        passes.partTests = 0;
        bool begun = false;  // a test of this pass began
        for (const AlgorithmShare& share : shares) {
            const int a = share.algorithm;
            if (Stopped(shared)) {
                cut = true;
                break;
            }
            begun = true;
            {
                std::lock_guard<std::mutex> lock(stepMutex);
                shared.algorithm.store(a);
                stepStart = Clock::now();
                stepBase = shared.done.load(std::memory_order_relaxed);
            }
            shared.phase = 0;
            shared.gate.Wait();
            shared.gate.Wait();
            RamStep step = Collect(shared, memory->data(), classifier);
            step.seconds = SecondsSince(stepStart);
            if (step.stopped) step.cut = stopper.End(CancelRequested(), false);
            std::vector<MemoryFailure> all = failures.Failures();
            step.memoryFailures.assign(all.begin() + static_cast<std::ptrdiff_t>(failuresSeen),
                                       all.end());
            failuresSeen = all.size();
            for (RamFault& fault : step.listed) {
                fault.lostToMemoryFailure = LostToMemoryFailure(fault.fault.address, all);
                summary.physical.push_back(fault.physical);
            }
            summary.bytesTested += step.bytes;
            summary.faults += step.faults;
            summary.bitMask |= step.bitMask;
            summary.faultsByAlgorithm[a] += step.faults;
            {
                std::lock_guard<std::mutex> lock(stepMutex);
                estimate.StepDone(a, step.bytes, step.seconds);
            }
            output.Step(step);
            writeFailed = OutputFailed();
            if (step.stopped) {
                cut = true;
                break;
            }
            ++passes.partTests;
            if (writeFailed) break;
        }
        if (cut || writeFailed) {
            // A pass cut short before its first test began is no part pass.
            passes.partStarted = cut && begun;
            break;
        }
        ++summary.passes;
    }
    summary.seconds = SecondsSince(begin);
    progress.SetStatus(nullptr);
    stop();
    passes.whole = summary.passes;
    const bool allDone = plan.passes && summary.passes >= plan.passes;
    summary.end = Stopped(shared) ? stopper.End(CancelRequested(), allDone) : RamEnd::kCompleted;
    summary.cancelled = summary.end == RamEnd::kCancelled;
    summary.kinds = classifier.Kinds();
    summary.memoryFailures = failures.count();
    summary.endTime = std::chrono::system_clock::now();
    summary.edacChanges = EdacChanges(edacBefore, ReadEdac(plan.edacRoot));
    output.Finish(summary);
    if (summary.cancelled) return kExitCancelled;
    return summary.failed() ? kExitFailed : kExitPassed;
}

}  // namespace hwcheck
