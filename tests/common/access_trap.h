// SPDX-License-Identifier: Apache-2.0
// Runs single accesses to pages a test keeps inaccessible as single steps,
// so that the test sees each one as it happens.
//
// Each access to such a page faults. The fault hook decides whether the fault
// is the test's; if it is, the hook opens the page, and the trap flag is set
// so that the access, retried, runs as one single step. The debug trap right
// after it clears the flag again and calls the step hook, which closes the
// page. On POSIX this is SIGSEGV and SIGTRAP; on Windows a vectored handler of
// access violations and single-step exceptions.
//
// The hooks run in the fault's context (a signal handler on POSIX): they may
// only touch plain memory and change page access.
#ifndef HWSELFTEST_TESTS_COMMON_ACCESS_TRAP_H
#define HWSELFTEST_TESTS_COMMON_ACCESS_TRAP_H

#include <cstdint>

namespace hwselftest::test_support {

struct AccessFault {
    std::uintptr_t address;
    bool write;
};

class AccessTrap {
public:
    // True when the fault is the test's and its page now open. False leaves
    // it to what handled faults before the trap (in a test, the crash).
    using FaultHook = bool (*)(const AccessFault& fault);
    // True when the step is the one a taken fault asked for.
    using StepHook = bool (*)();

    // Installs the hooks for the whole process, one trap at a time.
    AccessTrap(FaultHook onFault, StepHook onStep);
    ~AccessTrap();
    AccessTrap(const AccessTrap&) = delete;
    AccessTrap& operator=(const AccessTrap&) = delete;
};

}  // namespace hwselftest::test_support

#endif  // HWSELFTEST_TESTS_COMMON_ACCESS_TRAP_H
