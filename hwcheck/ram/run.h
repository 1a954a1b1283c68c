// SPDX-License-Identifier: Apache-2.0
// 'hwcheck ram': the driver over the library's RAM test engine, and what it
// reports to the formats.
//
// One thread per chosen CPU, bound to it, each with its own region of one
// mapping: a thread faults in its own pages first (on a machine with several
// memory nodes they then come from its node), then the pages are locked.
// Each pass walks the chosen algorithms in order; for each, every thread
// runs the engine over its region with the same pass and seeds derived from
// the run's seed, meeting the other threads at a barrier after every phase,
// so that a phase that verifies starts only once every region was written
// (two addresses that alias are caught also across regions). The main thread
// collects each algorithm's faults, bytes and time when all threads are
// done with it, and hands them to the output.
#ifndef HWCHECK_RAM_RUN_H
#define HWCHECK_RAM_RUN_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hwcheck/ram/edac.h"
#include "hwcheck/ram/fault_kinds.h"
#include "hwcheck/ram/fill_guard.h"
#include "hwcheck/ram/lock_memory.h"
#include "hwcheck/ram/memory.h"
#include "hwcheck/ram/memory_failure.h"
#include "hwcheck/ram/run_end.h"
#include "hwcheck/ram/start_line.h"
#include "hwselftest_ram.h"

namespace hwcheck {

class Progress;

struct RamPlan {
    std::size_t bytes = 0;       // whole pages, at least one per thread
    std::vector<int> cpus;       // one thread bound to each
    std::uint32_t tests = HWSELFTEST_RAM_DEFAULT;
    unsigned long passes = 1;    // 0: until the duration ends
    std::optional<double> duration;  // seconds of testing: the run stops then
    bool stopOnFault = false;    // the first fault ends the run
    std::uint64_t seed = 0;
    std::uint32_t bitFadeMs = 0;
    std::uint32_t flags = 0;     // HWSELFTEST_RAM_FLAG_ bits
    std::string edacRoot = kEdacRoot;
};

// One word that read back wrong, where it is.
struct RamFault {
    hwselftest_ram_fault fault;
    int cpu = 0;                 // the thread's CPU, whose region holds it
    std::uint64_t offset = 0;    // from the start of the test memory
    std::optional<std::uint64_t> physical;  // from the pagemap, with CAP_SYS_ADMIN
    bool lostToMemoryFailure = false;  // in a page the kernel took away (memory_failure.h)
    // An address fault's or a copy's partner, where it lies in the test
    // memory (in any thread's region): its offset, its thread's CPU, and its
    // physical address where the pagemap gives it.
    std::optional<std::uint64_t> partnerOffset;
    std::optional<int> partnerCpu;
    std::optional<std::uint64_t> partnerPhysical;
};

// One algorithm in one pass, over every thread's region.
struct RamStep {
    int algorithm = 0;
    unsigned long pass = 1;      // from 1
    std::uint64_t seed = 0;      // the pass's seed
    std::uint64_t bytes = 0;     // bytes read or written, every thread's
    double seconds = 0;
    std::uint64_t faults = 0;    // all found
    std::uint64_t bitMask = 0;   // OR of the differing bits, of every kind
    // By the engine's kind: data faults and their bits, address faults and
    // the address bits that differ, copies.
    std::uint64_t dataFaults = 0;
    std::uint64_t dataBitMask = 0;
    std::uint64_t addressFaults = 0;
    std::uint64_t addressBitMask = 0;
    std::uint64_t copyFaults = 0;
    std::vector<RamFault> listed;  // the first of them
    bool stopped = false;        // ended early (the run flag was cleared) ...
    std::optional<RamEnd> cut;   // ... by this
    std::vector<MemoryFailure> memoryFailures;  // reported by the kernel during it
};

// What is known once the memory is in place.
struct RamStart {
    std::size_t bytes = 0;
    std::vector<int> cpus;
    std::uint32_t tests = 0;
    unsigned long passes = 0;
    std::optional<double> duration;
    std::uint64_t seed = 0;
    LockResult lock;
    bool edac = false;           // EDAC counters exist
    bool cancelledWhileFilling = false;  // nothing is tested, nothing locked
    std::uint64_t filled = 0;    // of bytes, when the fill was cancelled
};

struct RamSummary {
    std::size_t bytes = 0;       // the memory tested
    unsigned long threads = 0;
    unsigned long passes = 0;    // passes completed
    std::uint64_t bytesTested = 0;  // read or written, all steps
    double seconds = 0;          // the test's time, memory set-up excluded
    std::uint64_t faults = 0;
    std::uint64_t bitMask = 0;   // of every kind
    std::uint64_t faultsByAlgorithm[HWSELFTEST_RAM_ALGORITHMS] = {};
    // The faults by kind, judged across every algorithm and region
    // (fault_kinds.h): data bits for data faults alone, address lines for
    // address faults.
    FaultKinds kinds;
    std::uint64_t seed = 0;
    std::size_t locked = 0;
    RamEnd end = RamEnd::kCompleted;
    bool cancelled = false;      // end is kCancelled
    PassesDone passesDone;       // passes above, and the part pass
    bool edac = false;
    std::vector<EdacChange> edacChanges;
    std::uint64_t memoryFailures = 0;  // SIGBUS from the kernel's memory-failure handling
    // The physical addresses of the faults listed (nothing: not shown), for
    // the lines that keep bad pages out of use.
    std::vector<std::optional<std::uint64_t>> physical;
    std::chrono::system_clock::time_point endTime;
    // Nothing read back wrong, no EDAC count rose, no memory failure; a
    // cancelled run has no verdict and does not pass.
    bool failed() const { return faults != 0 || !edacChanges.empty() || memoryFailures != 0; }
    bool passed() const { return !failed() && !cancelled; }
};

class RamOutput {
public:
    virtual ~RamOutput() = default;
    // Before the memory is taken: what the run is (JSON's first line).
    virtual void Begin(const RamStartFacts&) {}
    virtual void Start(const RamStart& start) = 0;
    virtual void Step(const RamStep& step) = 0;
    virtual void Finish(const RamSummary& summary) = 0;
};

// Faults listed per thread and algorithm; all are counted.
inline constexpr std::size_t kListedFaults = 16;

// For tests of hwcheck itself: called on one thread after every phase,
// while all test threads wait (e.g. to change a word between a write and its
// verify). The regions are in thread order.
struct RamRegion {
    unsigned char* data;
    std::size_t bytes;
};
using RamPhaseHook =
    std::function<void(int algorithm, unsigned phase, const std::vector<RamRegion>& regions)>;
// Also for tests: memory of the test's own making in place of TestMemory::Map.
using RamMapper = std::function<std::unique_ptr<TestMemory>(std::size_t bytes, std::string* error)>;
// Also for tests: the figures the fill guard reads while the threads fill
// (ReadMemoryNow by default), to play other processes taking memory.
struct RamTestHooks {
    RamPhaseHook afterPhase;
    RamMapper map;
    MemoryReader readMemory;
};

// Runs the plan; returns the exit status (exit_status.h): 0 passed (also
// when the deadline stopped it), 1 a fault, an EDAC count rose or a memory
// failure, 2 the memory or a CPU could not be had, or other processes took
// the memory while it was being filled (said on standard error), 130
// cancelled, by Ctrl-C or SIGTERM alike (the command
// turns it into 143 after SIGTERM with CancelExitStatus). A failed write to
// the output ends the run after the step it reported; the status is then
// what the run found so far, and the command makes it 2.
int RunRam(const RamPlan& plan, RamOutput& output, Progress& progress,
           const RamTestHooks& hooks = {});

// The bytes of thread i of n in a memory of `bytes` (whole pages): an even
// share of the pages, the first threads taking one more.
std::size_t RegionStart(std::size_t bytes, std::size_t threads, std::size_t i);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_RUN_H
