// SPDX-License-Identifier: Apache-2.0
// Runs a program as a child process with its output captured, for tests
// that treat hwcheck as a user would: arguments in, text and a status out.
// Standard output and standard error are pipes, or a terminal when a test
// needs hwcheck to see one (where the platform part can give it one: see
// kChildTerminals). Every wait has a deadline, after which the child is
// killed and the test fails.
//
// Child, kChildTerminals and ThisProcessCpus() come from the platform part:
// child_process_posix.h or child_process_win.h.
#ifndef HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_H
#define HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_H

#include <optional>
#include <string>
#include <vector>

namespace hwselftest::testing {

struct ChildOptions {
    std::vector<std::string> argv;      // argv[0] is the program's path
    std::vector<std::string> setEnv;    // "NAME=VALUE"
    std::vector<std::string> unsetEnv;  // names
    bool stdoutTerminal = false;
    bool stderrTerminal = false;
    std::optional<std::vector<int>> cpus;  // the child's affinity
    bool interruptible = false;            // the test will call Interrupt()
    // POSIX only: the child's lock limit (RLIMIT_MEMLOCK, soft and hard),
    // and no CAP_IPC_LOCK even when the test runs as root, so that the
    // limit holds for it as for a user.
    std::optional<unsigned long> lockLimit;
};

}  // namespace hwselftest::testing

#ifdef _WIN32
#include "child_process_win.h"
#else
#include "child_process_posix.h"
#endif

#endif  // HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_H
