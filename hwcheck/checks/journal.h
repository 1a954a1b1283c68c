// SPDX-License-Identifier: Apache-2.0
// The one line that a run of the checks leaves in the systemd journal: what
// failed, with its code (and CPU), so that `journalctl -u hwcheck` says more
// than "status=1/FAILURE". It passes everything on to the output it wraps;
// the command writes Line() to standard error at the end, when standard
// error is the journal (a terminal or a pipe gets the output's own notes).
#ifndef HWCHECK_CHECKS_JOURNAL_H
#define HWCHECK_CHECKS_JOURNAL_H

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "hwcheck/checks/output.h"

namespace hwcheck {

class JournalSummary final : public Output {
public:
    explicit JournalSummary(Output& output) : output_(output) {}

    void BeginRun(unsigned long run) override { output_.BeginRun(run); }
    void Check(const CheckResult& result) override;
    void Test(const TestResult& result) override;
    void NotPinned(int cpu, const std::string& reason) override;
    void EndRun(unsigned long run, bool passed, bool cancelled) override {
        output_.EndRun(run, passed, cancelled);
    }
    void Finish(const Summary& summary) override;

    // "hwcheck: failed: sse4.2 0x301B (12315)", "hwcheck: passed", ...
    std::string Line() const;

private:
    // A test (or a check without a failed test), its code and CPU.
    using Key = std::tuple<std::string, unsigned long, std::optional<int>>;
    void Add(std::map<Key, unsigned long>& into, const std::string& name, unsigned long code,
             std::optional<int> cpu);

    Output& output_;
    std::map<Key, unsigned long> failed_;     // how many runs each failed in
    std::map<Key, unsigned long> notTested_;  // memory tests without their buffer
    unsigned long cpusNotUsed_ = 0;
    Summary summary_;
    bool finished_ = false;
};

}  // namespace hwcheck

#endif  // HWCHECK_CHECKS_JOURNAL_H
