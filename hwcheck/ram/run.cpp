#include "hwcheck/ram/run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "hwcheck/output/writer.h"
#include "hwcheck/ram/size.h"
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

private:
    const std::size_t count_;
    const std::function<void()> completion_;
    std::mutex mutex_;
    std::condition_variable all_;
    std::size_t arrived_ = 0;
    unsigned long generation_ = 0;
};

struct ThreadState {
    int cpu = 0;
    std::optional<std::string> bindError;
    hwselftest_ram_fault faults[kListedFaults];
    hwselftest_ram_result result{};
    int status = HWSELFTEST_RAM_OK;
};

struct Shared {
    Shared(const RamPlan& p, std::size_t threads, const RamPhaseHook& h)
        : plan(p), hook(h), phaseBarrier(threads, [this] { PhaseDone(); }), gate(threads + 1),
          states(threads) {}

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
};

void HWSELFTEST_RAM_CALL MeetAtBarrier(void* user) {
    static_cast<Shared*>(user)->phaseBarrier.Wait();
}

void HWSELFTEST_RAM_CALL AddProgress(void* user, std::uint64_t bytes) {
    static_cast<Shared*>(user)->done.fetch_add(bytes, std::memory_order_relaxed);
}

void Worker(Shared& shared, std::size_t index) {
    ThreadState& state = shared.states[index];
    state.bindError = BindThisThread(state.cpu);
    if (!state.bindError && CurrentCpu() != state.cpu)
        state.bindError = "bound to it, but the thread runs on CPU " + std::to_string(CurrentCpu());
    if (!state.bindError)
        Populate(shared.regions[index].data, shared.regions[index].bytes, &shared.runFlag);
    shared.gate.Wait();
    for (;;) {
        shared.gate.Wait();
        if (shared.quit) return;
        hwselftest_ram_result_init(&state.result, state.faults, kListedFaults);
        hwselftest_ram_options options{};
        options.tests = HWSELFTEST_RAM_TEST(shared.algorithm);
        options.flags = shared.plan.flags;
        options.pass = static_cast<std::uint32_t>(shared.pass);
        options.bit_fade_ms = shared.plan.bitFadeMs;
        options.seed = hwselftest_ram_pass_seed(shared.passSeed, static_cast<std::uint32_t>(index));
        options.run_flag = &shared.runFlag;
        options.barrier = MeetAtBarrier;
        options.progress = AddProgress;
        options.user = &shared;
        state.status = hwselftest_ram_run(shared.regions[index].data, shared.regions[index].bytes,
                                          &options, &state.result);
        shared.gate.Wait();
    }
}

bool Stopped(Shared& shared) {
    return std::atomic_ref<int>(shared.runFlag).load(std::memory_order_relaxed) == 0;
}

RamStep Collect(Shared& shared, unsigned char* base) {
    RamStep step;
    step.algorithm = shared.algorithm;
    step.pass = shared.pass;
    step.seed = shared.passSeed;
    for (const ThreadState& state : shared.states) {
        const hwselftest_ram_result& r = state.result;
        step.bytes += r.bytes;
        step.faults += r.total;
        step.bitMask |= r.bit_mask;
        step.stopped = step.stopped || state.status == HWSELFTEST_RAM_STOPPED;
        for (std::size_t i = 0; i < r.stored; ++i) {
            RamFault fault{r.faults[i], state.cpu,
                           r.faults[i].address - reinterpret_cast<std::uintptr_t>(base),
                           PhysicalAddress(r.faults[i].address)};
            step.listed.push_back(fault);
        }
    }
    return step;
}

// "RAM test, pass 2 of 3, march-random: 12.1 of 40.0 GB, 21.3 GB/s, about 2 s left"
std::string StatusLine(const Shared& shared, const RamPlan& plan, std::uint64_t plannedPerPass,
                       Clock::time_point start) {
    double elapsed = SecondsSince(start);
    double done = static_cast<double>(shared.done.load(std::memory_order_relaxed));
    double rate = elapsed > 0 ? done / elapsed : 0;
    unsigned long pass = shared.pass.load();
    int algorithm = shared.algorithm.load();
    std::string text = "RAM test, pass " + std::to_string(pass);
    double planned = static_cast<double>(plannedPerPass) * static_cast<double>(pass);
    if (plan.passes) {
        text += " of " + std::to_string(plan.passes);
        planned = static_cast<double>(plannedPerPass) * static_cast<double>(plan.passes);
    }
    const char* name = hwselftest_ram_name(algorithm);
    char figures[160];
    std::snprintf(figures, sizeof figures, ", %s: %.1f GB done, %.1f GB/s", name ? name : "?",
                  done / 1e9, rate / 1e9);
    text += figures;
    double left = rate > 0 && planned > done ? (planned - done) / rate : 0;
    if (plan.duration && !plan.passes) left = std::max(left, *plan.duration - elapsed);
    if (rate > 0) {
        std::snprintf(figures, sizeof figures, ", about %.0f s left", left);
        text += figures;
    }
    return text;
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
    const std::size_t threads = plan.cpus.size();
    Shared shared(plan, threads, hooks.afterPhase);
    for (std::size_t i = 0; i < threads; ++i) {
        std::size_t start = RegionStart(plan.bytes, threads, i);
        shared.regions.push_back(
            {memory->data() + start, RegionStart(plan.bytes, threads, i + 1) - start});
        shared.states[i].cpu = plan.cpus[i];
    }
    std::uint64_t plannedPerPass = 0;
    for (const RamRegion& region : shared.regions)
        plannedPerPass += hwselftest_ram_planned_bytes(plan.tests, region.bytes);

    CancellableRun cancellable(shared.runFlag);
    progress.SetActivity("RAM test: filling " + FormatBytes(plan.bytes) + " with " +
                         std::to_string(threads) + " threads");
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back(Worker, std::ref(shared), i);
    shared.gate.Wait();
    auto stop = [&] {
        shared.quit = true;
        shared.gate.Wait();
        for (std::thread& t : workers) t.join();
        progress.SetActivity("");
    };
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

    RamSummary summary;
    summary.bytes = plan.bytes;
    summary.threads = threads;
    summary.seed = plan.seed;
    RamStart start{plan.bytes, plan.cpus, plan.tests, plan.passes, plan.duration, plan.seed, {},
                   false};
    if (!Stopped(shared)) start.lock = LockTestMemory(*memory);
    summary.locked = start.lock.locked;
    std::vector<EdacCounts> edacBefore = ReadEdac(plan.edacRoot);
    start.edac = summary.edac = !edacBefore.empty();
    output.Start(start);

    const Clock::time_point begin = Clock::now();
    progress.SetStatus([&] { return StatusLine(shared, plan, plannedPerPass, begin); });
    summary.cancelled = Stopped(shared);
    // A failed write ends the run after the step it reported, as the checks
    // do: nothing would read the rest.
    bool writeFailed = OutputFailed();
    for (unsigned long pass = 1; !summary.cancelled && !writeFailed; ++pass) {
        if (plan.passes && pass > plan.passes) break;
        if (pass > 1 && plan.duration && SecondsSince(begin) >= *plan.duration) break;
        shared.pass.store(pass);
        shared.passSeed = hwselftest_ram_pass_seed(plan.seed, static_cast<std::uint32_t>(pass));
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS && !summary.cancelled && !writeFailed; ++a) {
            if (!(plan.tests & HWSELFTEST_RAM_TEST(a))) continue;
            shared.algorithm.store(a);
            shared.phase = 0;
            Clock::time_point stepStart = Clock::now();
            shared.gate.Wait();
            shared.gate.Wait();
            RamStep step = Collect(shared, memory->data());
            step.seconds = SecondsSince(stepStart);
            summary.bytesTested += step.bytes;
            summary.faults += step.faults;
            summary.bitMask |= step.bitMask;
            summary.faultsByAlgorithm[a] += step.faults;
            for (const ThreadState& state : shared.states)
                for (int b = 0; b < 64; ++b) summary.bitFaults[b] += state.result.bit_faults[b];
            summary.cancelled = step.stopped || Stopped(shared);
            output.Step(step);
            writeFailed = OutputFailed();
        }
        if (!summary.cancelled && !writeFailed) ++summary.passes;
    }
    summary.seconds = SecondsSince(begin);
    progress.SetStatus(nullptr);
    stop();
    summary.edacChanges = EdacChanges(edacBefore, ReadEdac(plan.edacRoot));
    output.Finish(summary);
    if (summary.cancelled) return kExitCancelled;
    return summary.passed() ? kExitPassed : kExitFailed;
}

}  // namespace hwcheck
