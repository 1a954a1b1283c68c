// SPDX-License-Identifier: Apache-2.0
// The one line that a RAM test leaves in the systemd journal (see
// hwcheck/checks/journal.h): the faults by algorithm, the EDAC counts that
// rose, or that it passed or was cancelled.
#ifndef HWCHECK_RAM_JOURNAL_H
#define HWCHECK_RAM_JOURNAL_H

#include <optional>
#include <string>

#include "hwcheck/ram/run.h"

namespace hwcheck {

std::string RamJournalLine(const RamSummary& summary);

// Passes everything on to the output it wraps and keeps the summary.
class RamJournalSummary final : public RamOutput {
public:
    explicit RamJournalSummary(RamOutput& output) : output_(output) {}
    void Begin(const RamStartFacts& facts) override { output_.Begin(facts); }
    void Start(const RamStart& start) override { output_.Start(start); }
    void Step(const RamStep& step) override { output_.Step(step); }
    void Finish(const RamSummary& summary) override {
        summary_ = summary;
        output_.Finish(summary);
    }
    // Empty when the test never finished (it could not start).
    std::string Line() const { return summary_ ? RamJournalLine(*summary_) : std::string(); }

private:
    RamOutput& output_;
    std::optional<RamSummary> summary_;
};

}  // namespace hwcheck

#endif  // HWCHECK_RAM_JOURNAL_H
