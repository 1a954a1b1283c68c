// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/output.h"

#include <cinttypes>

#include "hwcheck/ram/size.h"

namespace hwcheck {

void RamStreamOutput::Start(const RamStart& start) {
    duration_ = start.duration.value_or(0);
    // A run cancelled while it filled its memory tested nothing: what the
    // lock would have meant is beside the point.
    if (start.cancelledWhileFilling)
        Note(CancelledWhileFilling(start.bytes, start.filled));
    else if (std::string note = LockNote(start); !note.empty())
        Note(note);
}

void RamStreamOutput::Finish(const RamSummary& summary) {
    for (const EdacChange& change : summary.edacChanges)
        Note("the memory controller " + change.controller + " counted " +
             std::to_string(change.corrected) + " corrected and " +
             std::to_string(change.uncorrected) +
             " uncorrected errors during the test (EDAC): the RAM is faulty even where the "
             "test read back every word right");
    if (summary.memoryFailures)
        Note("the kernel reported " + std::to_string(summary.memoryFailures) +
             (summary.memoryFailures == 1 ? " uncorrectable memory error" :
                                            " uncorrectable memory errors") +
             " in the memory under test (SIGBUS from its memory-failure handling): the RAM is "
             "faulty; fresh pages stood in for the ones it took away");
    if (std::string note = EndNote(summary.end, duration_, summary.passesDone); !note.empty())
        Note(note);
}

BadPagesSummary BadPagesOf(const RamSummary& summary) {
    BadPagesSummary bad;
    bad.ranges = BadRanges(summary.physical, PageSize());
#ifndef _WIN32  // Windows has no pagemap to ask: no address is missing there
    for (const std::optional<std::uint64_t>& physical : summary.physical)
        if (!physical) ++bad.unknown;
#endif
    return bad;
}

std::string HexWord(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
    return text;
}

std::string HexAddress(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

std::string BitList(std::uint64_t mask) {
    std::string text;
    int count = 0;
    for (int b = 0; b < 64;) {
        if (!((mask >> b) & 1)) {
            ++b;
            continue;
        }
        int last = b;
        while (last + 1 < 64 && ((mask >> (last + 1)) & 1)) ++last;
        if (!text.empty()) text += ", ";
        text += std::to_string(b);
        if (last > b) text += "-" + std::to_string(last);
        count += last - b + 1;
        b = last + 1;
    }
    return (count == 1 ? "bit " : "bits ") + text;
}

std::string LockNote(const RamStart& start) {
    return UnlockedNote(start.bytes, start.lock.locked, start.lock.why);
}

double GigabytesPerSecond(std::uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e9 : 0;
}

std::unique_ptr<RamOutput> MakeRamOutput(Format format, std::FILE* out, Progress* progress,
                                         const std::string& command) {
    if (format == Format::kJson) return MakeRamJsonOutput(out, progress);
    if (format == Format::kPrometheus) return MakeRamPrometheusOutput(out, progress, command);
    return MakeRamHumanOutput(out, progress);
}

}  // namespace hwcheck
