// SPDX-License-Identifier: Apache-2.0
// --idle: the calling thread in the lowest scheduling class, so that a
// machine in service gives the stress threads only the time nothing else
// wants (posix/idle.cpp: SCHED_IDLE; win/idle.cpp: IDLE_PRIORITY_CLASS and
// THREAD_PRIORITY_IDLE).
#ifndef HWCHECK_STRESS_IDLE_H
#define HWCHECK_STRESS_IDLE_H

#include <optional>
#include <string>

namespace hwcheck {

// Nothing when done; else why not.
std::optional<std::string> EnterIdleClass();

}  // namespace hwcheck

#endif  // HWCHECK_STRESS_IDLE_H
