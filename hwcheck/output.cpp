// What the formats share, and the choice of one.
#include "output.h"

#include "output_formats.h"
#include "progress.h"

namespace hwcheck {

bool IsCpuCheck(const Report& report) {
    return report.checkClass == "CPUCheck";
}

std::string ItemLabel(const std::string& itemName) {
    // An item without a catalogue entry keeps its own name, so a label is there in either case.
    const TestEntry* test = FindTestByItem(itemName);
    return test ? std::string(test->name) : itemName;
}

void StreamOutput::Note(const std::string& text) {
    if (progress_) {
        // The pause lasts until the end of the block, so the text goes out while the progress
        // display is held.
        Progress::Pause pause(*progress_);
        std::fputs(text.c_str(), stderr);
    } else {
        std::fputs(text.c_str(), stderr);
    }
}

void StreamOutput::Write(const std::string& text) {
    if (progress_) {
        Progress::Pause pause(*progress_);
        std::fwrite(text.data(), 1, text.size(), out_);
        // Flushed while the pause still holds, so the text does not stay in the buffer until after
        // the display resumes.
        std::fflush(out_);
    } else {
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
    }
}

const char* StatusName(const TestResult& result) {
    // The flags are tested before the code, so an unsupported or cancelled test is not called
    // passed when its code is 0.
    if (result.unsupported) return "unsupported";
    if (result.cancelled) return "cancelled";
    return result.code == 0 ? "passed" : "failed";
}

std::string CodeText(unsigned long code) {
    // Code 0x7001 becomes '0x7001 (28673)', and 0 is padded to '0x0000 (0)'.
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
            return MakePrometheusOutput(out);
        case Format::kHuman:
            break;
    }
    // Human output stands after the switch, so every path returns an output.
    return MakeHumanOutput(options, out, progress);
}

}  // namespace hwcheck
