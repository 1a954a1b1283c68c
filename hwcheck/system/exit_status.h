// SPDX-License-Identifier: Apache-2.0
// hwcheck's exit statuses, the same for every command.
#ifndef HWCHECK_SYSTEM_EXIT_STATUS_H
#define HWCHECK_SYSTEM_EXIT_STATUS_H

namespace hwcheck {

// kExitNotTested: a memory test could not allocate its buffer (0x7001). The
// memory was not tested, which says nothing about it; a host short of memory
// must not look like one with bad RAM. kExitUsage also covers what the
// environment refused: memory, a CPU, the output.
enum ExitStatus {
    kExitPassed = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitNotTested = 3,
    kExitCancelled = 130,   // 128 + SIGINT, as a shell reports it: Ctrl-C
    kExitTerminated = 143,  // 128 + SIGTERM
};

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_EXIT_STATUS_H
