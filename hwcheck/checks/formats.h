// SPDX-License-Identifier: Apache-2.0
// What the output formats share, and the constructor of each; the runner
// sees output.h only. Each format has a file of its own: human.cpp,
// json.cpp, raw.cpp and prometheus.cpp.
#ifndef HWCHECK_CHECKS_FORMATS_H
#define HWCHECK_CHECKS_FORMATS_H

#include <cstdio>
#include <memory>
#include <string>

#include "hwcheck/checks/output.h"
#include "hwcheck/checks/report.h"
#include "hwcheck/output/text.h"
#include "hwcheck/output/writer.h"
#include "hwcheck/system/gbk.h"

namespace hwcheck {

bool IsCpuCheck(const Report& report);

// The name hwcheck gives a report item (its test's short name), or the
// item's own name when no test has it.
std::string ItemLabel(const std::string& itemName);

// Shared by the formats that write as results arrive.
class StreamOutput : public Output {
public:
    StreamOutput(const OutputOptions& options, std::FILE* out, Progress* progress)
        : options_(options), writer_(out, progress) {}

    // A note on standard error, which the progress line shares.
    void Note(const std::string& text) { writer_.Note(text); }
    // Text on the output, written through at once.
    void Write(const std::string& text) { writer_.Write(text); }

protected:
    const OutputOptions options_;

private:
    const Writer writer_;
};

std::unique_ptr<Output> MakeHumanOutput(const OutputOptions& options, std::FILE* out,
                                        Progress* progress);
std::unique_ptr<Output> MakeJsonOutput(const OutputOptions& options, std::FILE* out,
                                       Progress* progress, GbkToUtf8* gbk);
std::unique_ptr<Output> MakeRawOutput(const OutputOptions& options, std::FILE* out,
                                      Progress* progress);
std::unique_ptr<Output> MakePrometheusOutput(std::FILE* out, const std::string& command);

}  // namespace hwcheck

#endif  // HWCHECK_CHECKS_FORMATS_H
