// SPDX-License-Identifier: Apache-2.0
// The library's check reports byte for byte, a line each; anything else
// goes to standard error.
#include "hwcheck/checks/formats.h"

#include <set>

namespace hwcheck {
namespace {

class RawOutput final : public StreamOutput {
public:
    using StreamOutput::StreamOutput;
    void BeginRun(unsigned long) override {}
    void Check(const CheckResult& result) override {
        Write(result.report.raw + "\n");
        // The bytes cannot carry it, so the skipped extensions go to
        // standard error, each once.
        for (const TestEntry* test : result.unsupported)
            if (said_.insert(test).second)
                Note("hwcheck: the processor does not report " + std::string(test->extension) +
                     ", so the CPU check skipped " + std::string(test->name) +
                     " and its report has no item for it\n");
    }
    // The command line admits --raw for whole checks without --per-cpu only.
    void Test(const TestResult&) override {}
    void NotPinned(int, const std::string&) override {}
    void EndRun(unsigned long, bool, bool) override {}
    void Finish(const Summary& summary) override {
        // Standard output carries nothing but the library's reports.
        if (options_.soak)
            std::fprintf(stderr, "hwcheck: %lu of %lu runs passed in %.1f s\n", summary.passed,
                         summary.runs, summary.seconds);
    }

private:
    std::set<const TestEntry*> said_;
};

}  // namespace

std::unique_ptr<Output> MakeRawOutput(const OutputOptions& options, std::FILE* out,
                                      Progress* progress) {
    return std::make_unique<RawOutput>(options, out, progress);
}

}  // namespace hwcheck
