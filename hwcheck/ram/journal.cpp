// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/journal.h"

#include "hwselftest_ram.h"

namespace hwcheck {

// Builds the line in two stages: first the list of problems, from the faults and the EDAC changes,
// then the outcome that follows from it. Problems outrank a cancel, so a cancelled run with faults
// reads "failed", with "; then cancelled" at the end.
std::string RamJournalLine(const RamSummary& summary) {
    std::string problems;
    if (summary.faults) {
        problems = std::to_string(summary.faults) +
                   (summary.faults == 1 ? " faulty word (" : " faulty words (");
        bool first = true;
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
            // Algorithms without faults are skipped, so the comma depends on first and not on the
            // index.
            if (!summary.faultsByAlgorithm[a]) continue;
            problems += std::string(first ? "" : ", ") + hwselftest_ram_name(a) + " " +
                        std::to_string(summary.faultsByAlgorithm[a]);
            first = false;
        }
        problems += ")";
    }
    // An EDAC change alone is enough to make the line say "failed", even with no faulty word.
    for (const EdacChange& change : summary.edacChanges) {
        if (!problems.empty()) problems += ", ";
        problems += "EDAC " + change.controller + ": " + std::to_string(change.corrected) +
                    " corrected, " + std::to_string(change.uncorrected) + " uncorrected";
    }
    std::string line = "hwcheck ram: ";
    const std::string passes =
        std::to_string(summary.passes) + (summary.passes == 1 ? " pass" : " passes");
    if (!problems.empty())
        line += "failed: " + problems + (summary.cancelled ? "; then cancelled" : "");
    else if (summary.cancelled)
        line += "cancelled after " + passes + ", no fault found";
    else
        line += "passed: " + passes + ", no fault";
    return line + "\n";
}

}  // namespace hwcheck
