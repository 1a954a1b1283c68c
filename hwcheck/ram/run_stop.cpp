// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/run_stop.h"

namespace hwcheck {

RunStop::RunStop(int& runFlag, std::optional<double> deadline, bool stopOnFault)
    : runFlag_(runFlag), stopOnFault_(stopOnFault), deadline_(runFlag, deadline) {}

RamEnd RunStop::End(bool cancelled, bool allDone) const {
    if (cancelled) return RamEnd::kCancelled;
    if (faultStop_.load(std::memory_order_acquire)) return RamEnd::kStoppedAtFault;
    if (allDone) return RamEnd::kCompleted;
    if (deadline_.reached()) return RamEnd::kDeadline;
    // The flag was cleared by none of them: only a signal does that.
    return RamEnd::kCancelled;
}

}  // namespace hwcheck
