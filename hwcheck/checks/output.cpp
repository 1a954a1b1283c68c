// SPDX-License-Identifier: Apache-2.0
// What the formats share, and the choice of one.
#include "hwcheck/checks/output.h"

#include "hwcheck/checks/formats.h"

namespace hwcheck {

bool IsCpuCheck(const Report& report) {
    return report.checkClass == "CPUCheck";
}

std::string ItemLabel(const std::string& itemName) {
    const TestEntry* test = FindTestByItem(itemName);
    return test ? std::string(test->name) : itemName;
}

// The order decides: a test that never ran can still hold code 0, so unsupported must be ruled out
// before the code is read, or it would count as "passed". Cancelled likewise comes before any
// nonzero code.
const char* StatusName(const TestResult& result) {
    if (result.unsupported) return "unsupported";
    if (result.cancelled) return "cancelled";
    if (result.code == kBufferNotAllocated && result.test->kind == TestKind::kMemory) return "error";
    return result.code == 0 ? "passed" : "failed";
}

// Pads the hexadecimal to at least four digits, so 0 gives "0x0000 (0)" and 12315 gives "0x301B
// (12315)".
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
        // Leaves the switch for the return below, which also catches a value outside the
        // enumerators, so the result is never null.
        case Format::kHuman:
            break;
    }
    return MakeHumanOutput(options, out, progress);
}

}  // namespace hwcheck
