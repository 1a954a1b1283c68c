// SPDX-License-Identifier: Apache-2.0
#include <sys/utsname.h>

#include "hwcheck/ram/start_line.h"

namespace hwcheck {

// Joins uname's system name, release and machine with spaces, or gives "unknown" if uname fails.
std::string HostKernel() {
    utsname name{};
    if (uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

}  // namespace hwcheck
