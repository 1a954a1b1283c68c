// SPDX-License-Identifier: Apache-2.0
// How a run of 'hwcheck ram' ended, and what each ending means for the exit
// status, the verdict and the lines that say it. A --duration is a
// wall-clock limit: the run stops at it, mid-pass if need be, and passes when
// nothing failed; it is not a cancel. A cancelled run has no verdict.
#ifndef HWCHECK_RAM_RUN_END_H
#define HWCHECK_RAM_RUN_END_H

#include <optional>
#include <string>

namespace hwcheck {

enum class RamEnd {
    kCompleted,      // every pass asked for
    kDeadline,       // --duration's time was up
    kStoppedAtFault, // --stop-on-fault, at the first fault
    kCancelled,      // Ctrl-C or SIGTERM
};

// The exit status: 0 passed, 1 a fault (or an EDAC count rose), the
// cancelling signal's status (130, 143) when cancelled.
int RamExitStatus(RamEnd end, bool failed, int cancelStatus);

// "passed", "failed" or "cancelled", as the JSON summary's status.
const char* RamVerdict(RamEnd end, bool failed);

// Whether a verdict series (hwselftest_ram_passed) may be written: not for a
// run cut short by a cancel, as the checks write none for a test cut short.
bool RamHasVerdict(RamEnd end);

// The passes done: whole ones, and of the part pass how many of its tests
// finished. "2 passes", "1 pass and 3 of the 7 tests of a second", "no whole
// pass, 3 of the 7 tests of the first".
struct PassesDone {
    unsigned long whole = 0;
    unsigned partTests = 0;   // tests of the part pass that finished
    unsigned testsPerPass = 0;
    bool partStarted = false; // a part pass began (and was cut short)
};
std::string PassesText(const PassesDone& passes);

// What to say after a step cut short: ", stopped at the deadline",
// ", stopped at the first fault", ", cancelled"; empty for a whole step.
std::string StepCutText(std::optional<RamEnd> cut);

// The line on standard error about the ending, or empty: "stopped at the
// --duration deadline (60 s) in pass 3; the results above cover 2 passes
// and 4 of the 7 tests of a third".
std::string EndNote(RamEnd end, double duration, const PassesDone& passes);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_RUN_END_H
