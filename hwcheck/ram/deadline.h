// SPDX-License-Identifier: Apache-2.0
// --duration as a wall-clock deadline: a thread that waits until then and
// clears the run flag, which the engine reads before every block and every
// millisecond of a wait, so the run stops within a few milliseconds of the
// deadline, mid-pass or in bit fade's wait alike.
#ifndef HWCHECK_RAM_DEADLINE_H
#define HWCHECK_RAM_DEADLINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace hwcheck {

class DeadlineWatch {
public:
    // From now; no seconds: no deadline and no thread. Throws
    // std::system_error when the thread cannot be started.
    DeadlineWatch(int& runFlag, std::optional<double> seconds);
    // Ends the wait (the run ended first) and joins the thread.
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // The deadline cleared the run flag.
    bool reached() const { return reached_.load(std::memory_order_acquire); }

private:
    int& runFlag_;
    std::atomic<bool> reached_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace hwcheck

#endif  // HWCHECK_RAM_DEADLINE_H
