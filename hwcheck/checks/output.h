// SPDX-License-Identifier: Apache-2.0
// What a run of hwcheck produces, and the four ways of writing it out.
// The runner reports each result as it comes; each format decides what to
// write when: the human and JSON formats write at once, so that a long run
// shows its results as they arrive, the Prometheus format writes one
// consistent exposition at the end.
#ifndef HWCHECK_CHECKS_OUTPUT_H
#define HWCHECK_CHECKS_OUTPUT_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hwcheck/checks/catalog.h"
#include "hwcheck/checks/report.h"
#include "hwcheck/output/format.h"
#include "hwcheck/system/gbk.h"

namespace hwcheck {

class Progress;

struct CheckResult {
    Report report;
    std::optional<int> cpu;  // set when the check ran bound to one CPU
    double seconds = 0;
    // The CPU check's steps that found their extension missing and so ran
    // nothing and left no item, in check order (the report cannot say).
    std::vector<const TestEntry*> unsupported = {};
};

struct TestResult {
    const TestEntry* test = nullptr;
    std::optional<int> cpu;
    unsigned long code = 0;
    std::string token;
    bool cancelled = false;    // ended by Ctrl-C rather than by the memory
    bool unsupported = false;  // the processor lacks the test's extension: nothing ran
    double seconds = 0;
};

// "passed", "failed", "unsupported", "cancelled" or "error" (a memory test
// that could not allocate its buffer: the memory was not tested).
const char* StatusName(const TestResult& result);

struct Summary {
    unsigned long runs = 0;  // runs that completed, passed or failed
    unsigned long passed = 0;
    bool cancelled = false;
    bool stoppedAtFailure = false;  // runs were left because one failed
    double seconds = 0;
    unsigned long notTested = 0;  // runs in which a memory test got no buffer, none failed
};

struct OutputOptions {
    Format format = Format::kHuman;
    bool colour = false;
    bool soak = false;  // several runs: number them, summarise them
    bool perCpu = false;
    unsigned long plannedRuns = 0;  // 0: until a duration ends
    // What ran, as the Prometheus format's command label: "default", "cpu",
    // "memory" or "run TEST...", then the options that change what runs.
    // Empty: no such label.
    std::string command;
};

class Output {
public:
    virtual ~Output() = default;
    virtual void BeginRun(unsigned long run) = 0;
    virtual void Check(const CheckResult& result) = 0;
    virtual void Test(const TestResult& result) = 0;
    // The CPU work meant for cpu did not run, because of reason.
    virtual void NotPinned(int cpu, const std::string& reason) = 0;
    virtual void EndRun(unsigned long run, bool passed, bool cancelled) = 0;
    virtual void Finish(const Summary& summary) = 0;
};

// Writes to out. The JSON format converts display names with gbk, which
// must then be usable; progress, if not null, is paused around each write.
std::unique_ptr<Output> MakeOutput(const OutputOptions& options, std::FILE* out, Progress* progress,
                                   GbkToUtf8* gbk);

// Formats a result code as "0x7010 (28688)".
std::string CodeText(unsigned long code);

}  // namespace hwcheck

#endif  // HWCHECK_CHECKS_OUTPUT_H
