// SPDX-License-Identifier: Apache-2.0
// What a failure of 'hwcheck stress' means, from its re-runs: the same
// batch again on the same CPU by the same thread, and on CPUs of two other
// physical cores (an SMT sibling shares the unit that failed, so it would
// prove nothing).
#ifndef HWCHECK_STRESS_CLASSIFY_H
#define HWCHECK_STRESS_CLASSIFY_H

#include <optional>
#include <string>
#include <vector>

#include "hwcheck/system/processor.h"

namespace hwcheck {

// Re-runs of a failing batch on its own CPU, and on each other CPU.
inline constexpr unsigned kSameCpuReruns = 10;
inline constexpr unsigned kOtherCpuReruns = 5;
inline constexpr std::size_t kOtherCores = 2;

enum class StressVerdict {
    kEveryTime,      // failed again on its CPU at every re-run, on no other core
    kIntermittent,   // failed again on its CPU, not every time, on no other core
    kEveryCpu,       // failed on the other cores too: the tool's fault
    kNotReproduced,  // failed once, never again
    kNotClassified,  // fewer than three cores to compare, or the re-runs were cut short
};

// "this CPU every time", "this CPU intermittently", "every CPU", "not
// reproduced", "not classified".
const char* VerdictText(StressVerdict verdict);
// The same as a token: every-time, intermittent, every-cpu, not-reproduced,
// not-classified.
const char* VerdictToken(StressVerdict verdict);

struct OtherCpuRerun {
    int cpu = -1;
    unsigned runs = 0;     // completed
    unsigned failed = 0;   // of them, with a difference
    bool digestAgrees = true;  // its reference's digest is the failing CPU's
    std::optional<std::string> error;  // it could not be used
};

struct Reruns {
    unsigned runs = 0;     // on the failing CPU, completed
    unsigned failed = 0;
    std::vector<OtherCpuRerun> others;
    bool cut = false;      // cancelled before all were done
};

StressVerdict Classify(const Reruns& reruns);

// Up to `count` CPUs of spare, each of a physical core other than the
// failing CPU's and than each other's, nearest after it first (wrapping
// round), so that re-runs of different CPUs spread out.
std::vector<int> OtherCoreCpus(const CpuPlace& failing, const std::vector<CpuPlace>& spare,
                               std::size_t count);

}  // namespace hwcheck

#endif  // HWCHECK_STRESS_CLASSIFY_H
