// SPDX-License-Identifier: Apache-2.0
// Runs what the command line chose, once or as a soak, and reports each
// result to an Output.
//
// One run is every selected step once. With CPU binding, the CPU steps run
// on each chosen CPU in turn, each on a thread bound to that CPU, and the
// memory steps follow once, unbound: memory is not a property of a core.
// Without it every step runs in the order given, on the calling thread.
//
// Ctrl-C: a memory test in progress ends at once (its run flag is cleared);
// a CPU test or a whole check cannot be interrupted, so the program stops
// after it. A memory test that would start after the Ctrl-C still starts,
// and ends as cancelled on its first word, so the output always shows which
// test the run stopped in; a run of a soak that would begin with a CPU test
// or a whole check does not start at all, and shows no line.
#ifndef HWCHECK_CHECKS_RUNNER_H
#define HWCHECK_CHECKS_RUNNER_H

#include <optional>
#include <string>
#include <vector>

#include "hwcheck/checks/catalog.h"
#include "hwcheck/checks/output.h"
#include "hwcheck/system/exit_status.h"

namespace hwcheck {

struct Step {
    enum class Kind { kCpuCheck, kMemCheck, kTest } kind;
    const TestEntry* test = nullptr;  // for kTest
};

struct Plan {
    std::vector<Step> steps;
    std::optional<std::vector<int>> cpus;  // bind the CPU steps to each of these
    std::vector<int> allowedCpus;          // the CPUs this process may use
    unsigned long repeat = 1;              // 0: no limit (a duration ends the soak)
    std::optional<double> duration;        // seconds; no run starts after it
    bool keepGoing = false;
};

class Progress;

// Runs the plan and returns the exit status (exit_status.h): 130 if cancelled, else 1 if
// anything failed, else 3 if a memory test got no buffer, else 2 if a chosen
// CPU could not be used, else 0. A failed write to the output stops the
// plan before its next step. A test
// of an extension the processor does not report did not run and is no
// failure.
int RunPlan(const Plan& plan, Output& output, Progress& progress);

}  // namespace hwcheck

#endif  // HWCHECK_CHECKS_RUNNER_H
