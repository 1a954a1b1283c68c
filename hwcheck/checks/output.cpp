// What the formats share, and the choice of one.
#include "hwcheck/checks/output.h"

#include <atomic>
#include <cerrno>

#include "hwcheck/checks/formats.h"
#include "hwcheck/checks/runner.h"
#include "hwcheck/system/progress.h"

namespace hwcheck {

bool IsCpuCheck(const Report& report) {
    return report.checkClass == "CPUCheck";
}

std::string ItemLabel(const std::string& itemName) {
    const TestEntry* test = FindTestByItem(itemName);
    return test ? std::string(test->name) : itemName;
}

void StreamOutput::Note(const std::string& text) {
    if (progress_) {
        Progress::Pause pause(*progress_);
        std::fputs(text.c_str(), stderr);
    } else {
        std::fputs(text.c_str(), stderr);
    }
}

namespace {
// The errno of the first failed write, taken at once: what runs after it
// (a terminal query, a thread's start) overwrites errno.
std::atomic<int> outputError{-1};
}  // namespace

void NoteOutputFailed(int error) {
    int none = -1;
    outputError.compare_exchange_strong(none, error);
}

bool OutputFailed() {
    return outputError.load() != -1;
}

int OutputError() {
    return outputError.load();
}

bool StreamOutput::WriteOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return true;
    NoteOutputFailed(errno);
    return false;
}

void StreamOutput::Write(const std::string& text) {
    if (progress_) {
        Progress::Pause pause(*progress_);
        WriteOut(text);
    } else {
        WriteOut(text);
    }
}

const char* StatusName(const TestResult& result) {
    if (result.unsupported) return "unsupported";
    if (result.cancelled) return "cancelled";
    if (result.code == kBufferNotAllocated && result.test->kind == TestKind::kMemory) return "error";
    return result.code == 0 ? "passed" : "failed";
}

std::string CodeText(unsigned long code) {
    return Printf("0x%04lX (%lu)", code, code);
}

std::unique_ptr<Output> MakeOutput(const OutputOptions& options, std::FILE* out, Progress* progress,
                                   GbkToUtf8* gbk) {
    switch (options.format) {
        case Format::kJson:
            return MakeJsonOutput(options, out, progress, gbk);
        case Format::kRaw:
            return MakeRawOutput(options, out, progress);
        case Format::kPrometheus:
            return MakePrometheusOutput(out, options.command);
        case Format::kHuman:
            break;
    }
    return MakeHumanOutput(options, out, progress);
}

}  // namespace hwcheck
