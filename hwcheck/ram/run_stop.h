// SPDX-License-Identifier: Apache-2.0
// What may end a run of 'hwcheck ram' early, in one place: the run flag the
// engine reads is cleared by a signal (the cancel handler), by the
// deadline (deadline.h) or, with --stop-on-fault, by a test thread that saw
// its first fault; at the end this says which it was.
#ifndef HWCHECK_RAM_RUN_STOP_H
#define HWCHECK_RAM_RUN_STOP_H

#include <atomic>
#include <cstdint>
#include <optional>

#include "hwcheck/ram/deadline.h"
#include "hwcheck/ram/run_end.h"

namespace hwcheck {

class RunStop {
public:
    // Starts the deadline's clock (throws std::system_error when its thread
    // cannot start).
    RunStop(int& runFlag, std::optional<double> deadline, bool stopOnFault);

    // From a test thread, after each block, with its own result's count of
    // faults: with --stop-on-fault the first one stops the run.
    void Faults(std::uint64_t total) {
        if (!stopOnFault_ || total == 0 || faultStop_.load(std::memory_order_relaxed)) return;
        faultStop_.store(true, std::memory_order_release);
        std::atomic_ref<int>(runFlag_).store(0, std::memory_order_release);
    }

    // How it ended: cancelled by a signal first, then a fault, then the
    // deadline; allDone (every pass asked for ran whole) is a completed run
    // even if the deadline came just after.
    RamEnd End(bool cancelled, bool allDone) const;

private:
    int& runFlag_;
    const bool stopOnFault_;
    std::atomic<bool> faultStop_{false};
    DeadlineWatch deadline_;
};

}  // namespace hwcheck

#endif  // HWCHECK_RAM_RUN_STOP_H
