// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/stress/idle.h"

#include <windows.h>

namespace hwcheck {

std::optional<std::string> EnterIdleClass() {
    // The class is the process's, the priority within it the thread's; the
    // lowest of both leaves the CPUs to everything else.
    if (!SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS))
        return "cannot enter IDLE_PRIORITY_CLASS: error " + std::to_string(GetLastError());
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE))
        return "cannot set THREAD_PRIORITY_IDLE: error " + std::to_string(GetLastError());
    return std::nullopt;
}

}  // namespace hwcheck
