// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/checks/journal.h"

#include <cstring>

#include "hwcheck/checks/catalog.h"

namespace hwcheck {

// A new key starts at zero, so the first call makes it 1. The same name with another code or on
// another CPU is counted separately.
void JournalSummary::Add(std::map<Key, unsigned long>& into, const std::string& name,
                         unsigned long code, std::optional<int> cpu) {
    ++into[Key(name, code, cpu)];
}

// Records each failed item under its test's short name, or its own name when no test has it, then
// hands the result on to the wrapped output.
void JournalSummary::Check(const CheckResult& result) {
    const Report& report = result.report;
    bool itemFailed = false;
    for (std::size_t i = 0; i < report.items.size(); ++i) {
        if (report.items[i].passed) continue;
        itemFailed = true;
        const TestEntry* test = FindTestByItem(report.items[i].name);
        Add(failed_, test ? std::string(test->name) : report.items[i].name, ItemCode(report, i),
            result.cpu);
    }
    // The check's own error counts only when no item explains it; otherwise one fault would be
    // listed twice.
    if (!itemFailed && report.errorCode != 0) {
        const char* check = report.checkClass == "CPUCheck" ? "the CPU check" : "the memory check";
        Add(report.errorCode == kBufferNotAllocated ? notTested_ : failed_, check, report.errorCode,
            result.cpu);
    }
    output_.Check(result);
}

void JournalSummary::Test(const TestResult& result) {
    const char* status = StatusName(result);
    // StatusName returns a C string, so the text has to be compared with strcmp. Statuses other
    // than these two are passed on without being recorded.
    if (std::strcmp(status, "failed") == 0)
        Add(failed_, std::string(result.test->name), result.code, result.cpu);
    else if (std::strcmp(status, "error") == 0)
        Add(notTested_, std::string(result.test->name), result.code, result.cpu);
    output_.Test(result);
}

void JournalSummary::NotPinned(int cpu, const std::string& reason) {
    ++cpusNotUsed_;
    output_.NotPinned(cpu, reason);
}

void JournalSummary::Finish(const Summary& summary) {
    // Line() needs the run count and the cancelled flag from here, so it should be called after
    // Finish.
    summary_ = summary;
    finished_ = true;
    output_.Finish(summary);
}

// Builds a one-line result in which the gravest outcome comes first: failures, then untested
// items, then cancellation, then unused CPUs.
std::string JournalSummary::Line() const {
    auto list = [this](const std::map<Key, unsigned long>& entries) {
        std::string text;
        for (const auto& [key, runs] : entries) {
            const auto& [name, code, cpu] = key;
            if (!text.empty()) text += ", ";
            text += name + " " + CodeText(code);
            if (cpu) text += " on CPU " + std::to_string(*cpu);
            // The "in 2 of 5 runs" part would say nothing for a single run.
            if (summary_.runs > 1)
                text += " in " + std::to_string(runs) + " of " + std::to_string(summary_.runs) +
                        " runs";
        }
        return text;
    };
    std::string line = "hwcheck: ";
    if (!failed_.empty()) line += "failed: " + list(failed_);
    else if (!notTested_.empty())
        line += "not tested (no memory for the buffer): " + list(notTested_);
    else if (summary_.cancelled)
        line += "cancelled, nothing failed before";
    else if (cpusNotUsed_)
        line += "passed, but " + std::to_string(cpusNotUsed_) + " CPU(s) could not be used";
    else
        line += "passed";
    // The chain above names only one outcome, so untested items that came along with failures are
    // added here.
    if (!failed_.empty() && !notTested_.empty()) line += "; not tested: " + list(notTested_);
    if (summary_.cancelled && (!failed_.empty() || !notTested_.empty())) line += "; then cancelled";
    return line + "\n";
}

}  // namespace hwcheck
