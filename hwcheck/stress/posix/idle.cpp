// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/stress/idle.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace hwcheck {

std::optional<std::string> EnterIdleClass() {
#ifdef SCHED_IDLE
    // On Linux, pid 0 is the calling thread, not the whole process.
    sched_param param{};
    param.sched_priority = 0;
    if (sched_setscheduler(0, SCHED_IDLE, &param) == 0) return std::nullopt;
    return std::string("cannot enter SCHED_IDLE: ") + std::strerror(errno);
#else
    return std::string("this system has no idle scheduling class");
#endif
}

}  // namespace hwcheck
