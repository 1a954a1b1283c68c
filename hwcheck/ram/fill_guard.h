// SPDX-License-Identifier: Apache-2.0
// Watches the memory left while the test threads fill their pages, so that
// a run whose memory other processes take meanwhile stops with the figures
// (exit status 2) before the kernel's out-of-memory killer picks a process.
//
// Every figure of free memory (MemAvailable, each cgroup level's limit less
// its use) falls by what the threads fill, so what matters is what it would
// leave once the fill is done: the figure now less what is still to fill.
// The run stops when that falls below half of what was kept back of the
// figure at the start: the other half of the reserve absorbs the ordinary
// ups and downs of the page cache and of other processes, and a run that
// took 100% of what it may take is not stopped by a page.
//
// Threads report what they filled from their own loops; one of them at a
// time reads the figures afresh, every checkEvery bytes of all of them.
#ifndef HWCHECK_RAM_FILL_GUARD_H
#define HWCHECK_RAM_FILL_GUARD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hwcheck/ram/cgroup_memory.h"

namespace hwcheck {

// The figures of free memory now.
struct MemoryNow {
    std::optional<std::uint64_t> memAvailable;
    CgroupMemory cgroup;
};
using MemoryReader = std::function<MemoryNow()>;

class FillGuard {
public:
    // toFill: the bytes the threads fill in all; start: the figures before
    // the fill (their reserves are kept from them).
    FillGuard(std::uint64_t toFill, std::uint64_t checkEvery, const MemoryNow& start,
              MemoryReader reader);

    // A thread filled `bytes` more. False once the run must stop (the reason
    // says why); from then on false for every thread.
    bool Filled(std::uint64_t bytes);

    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // "other processes took memory while hwcheck filled its own: ..." with
    // the figures; empty while not stopped.
    std::string Reason() const;
    std::uint64_t filled() const { return filled_.load(std::memory_order_relaxed); }

private:
    struct Figure {
        std::string name;
        std::uint64_t floor;
    };
    bool Check(std::uint64_t filled);
    // The floor of a figure by its name, from the figures at the start.
    std::optional<std::uint64_t> FloorOf(const std::string& name) const;

    const std::uint64_t toFill_;
    const std::uint64_t checkEvery_;
    MemoryReader reader_;
    std::vector<Figure> floors_;
    std::atomic<std::uint64_t> filled_{0};
    std::atomic<std::uint64_t> nextCheck_;
    std::atomic<bool> stopped_{false};
    std::mutex checking_;
    mutable std::mutex reasonMutex_;
    std::string reason_;
};

}  // namespace hwcheck

#endif  // HWCHECK_RAM_FILL_GUARD_H
