#include "hwcheck/ram/output.h"

#include <cinttypes>

#include "hwcheck/ram/size.h"

namespace hwcheck {

void RamStreamOutput::Start(const RamStart& start) {
    if (std::string note = LockNote(start); !note.empty()) Note(note);
}

void RamStreamOutput::Finish(const RamSummary& summary) {
    for (const EdacChange& change : summary.edacChanges)
        Note("the memory controller " + change.controller + " counted " +
             std::to_string(change.corrected) + " corrected and " +
             std::to_string(change.uncorrected) +
             " uncorrected errors during the test (EDAC): the RAM is faulty even where the "
             "test read back every word right");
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
    if (start.lock.locked >= start.bytes) return "";
    std::string text = start.lock.locked == 0
                           ? "none of the " + FormatBytes(start.bytes) + " is locked in RAM"
                           : "only " + FormatBytes(start.lock.locked) + " of the " +
                                 FormatBytes(start.bytes) + " is locked in RAM";
    text += ": " + start.lock.reason;
    if (start.lock.limit && *start.lock.limit <= (8u << 20))
        text += " (8 MiB is the default for a user on Debian 12)";
    text += ". All " + FormatBytes(start.bytes) +
            " are tested all the same, but pages that are not locked may be swapped out or "
            "moved while the test runs, and then the test reads other RAM than it wrote "
            "and a fault can be missed or placed wrong";
    if (start.lock.limit)
        text += ". To lock everything, run hwcheck as root, or raise the limit ('ulimit -l', "
                "or memlock in /etc/security/limits.conf)";
    return text;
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
