// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/deadline.h"

#include <algorithm>
#include <cmath>

namespace hwcheck {

// Runs a thread that sleeps until the deadline and then clears the caller's run flag, unless the
// destructor wakes it first. The flag is held by reference, so it must outlive this object.
DeadlineWatch::DeadlineWatch(int& runFlag, std::optional<double> seconds) : runFlag_(runFlag) {
    if (!seconds) return;
    using Clock = std::chrono::steady_clock;
    // Beyond a century the deadline is none in practice, and the clock's
    // arithmetic must not overflow.
    const double capped = std::isfinite(*seconds) ? std::min(*seconds, 3.2e9) : 3.2e9;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, capped)));
    thread_ = std::thread([this, deadline] {
        std::unique_lock<std::mutex> lock(mutex_);
        // True means the destructor set ending_, so the flag is left alone; false means the
        // deadline passed.
        if (wake_.wait_until(lock, deadline, [this] { return ending_; })) return;
        reached_.store(true, std::memory_order_release);
        std::atomic_ref<int>(runFlag_).store(0, std::memory_order_relaxed);
    });
}

DeadlineWatch::~DeadlineWatch() {
    if (!thread_.joinable()) return;
    {
        // Changed under the mutex, so the notification cannot fall between the waiter's check of
        // ending_ and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

}  // namespace hwcheck
