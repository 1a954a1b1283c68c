// What the output formats share, and the constructor of each; the runner
// sees output.h only. Each format has a file of its own: output_human.cpp,
// output_json.cpp, output_raw.cpp and output_prometheus.cpp.
#ifndef HWCHECK_CHECKS_FORMATS_H
#define HWCHECK_CHECKS_FORMATS_H

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "hwcheck/system/gbk.h"
#include "hwcheck/system/cancel.h"
#include "hwcheck/checks/output.h"
#include "hwcheck/checks/report.h"

namespace hwcheck {

bool IsCpuCheck(const Report& report);

// The name hwcheck gives a report item (its test's short name), or the
// item's own name when no test has it.
std::string ItemLabel(const std::string& itemName);

// snprintf into a string, cut at 511 bytes.
std::string Printf(const char* format, auto... args) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buffer - 1));
}

// A Prometheus label value with its backslashes, quotes and newlines escaped.
std::string PrometheusLabelValue(const std::string& value);

// Shared by the formats that write as results arrive.
class StreamOutput : public Output {
public:
    StreamOutput(const OutputOptions& options, std::FILE* out, Progress* progress)
        : options_(options), out_(out), progress_(progress) {}

    // A note on standard error, which the progress line shares.
    void Note(const std::string& text);
    // Text on the output, written through at once.
    void Write(const std::string& text);

private:
    bool WriteOut(const std::string& text);


protected:
    const OutputOptions options_;
    std::FILE* const out_;
    Progress* const progress_;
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
