// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/output.h"

#include <cinttypes>

#include "hwcheck/ram/size.h"

namespace hwcheck {

// Puts the results of a RAM run into the words and numbers the output formats share. Start and
// Finish send notes to standard error; a format overrides them and calls these versions, and Start
// must come first because it keeps the duration that Finish needs. The free functions turn masks,
// addresses and fault records into text, the longer ones built from BitList, HexAddress and Count.
// MakeRamOutput picks the format that uses them.
void RamStreamOutput::Start(const RamStart& start) {
    // 0 stands for no duration given; Finish hands it to EndNote.
    duration_ = start.duration.value_or(0);
    // A run cancelled while it filled its memory tested nothing: what the
    // lock would have meant is beside the point.
    if (start.cancelledWhileFilling)
        Note(CancelledWhileFilling(start.bytes, start.filled));
    else if (std::string note = LockNote(start); !note.empty())
        Note(note);
}

// The notes go out in a fixed order: EDAC counts, memory failures, then how the run ended. A part
// with nothing to report adds no line.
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

// Gathers the pages to avoid from the physical addresses of the listed faults. An entry without an
// address cannot be placed in a range, so it is counted in unknown instead.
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
    // "0x", 16 digits and the terminating zero take 19 characters.
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
    return text;
}

std::string HexAddress(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// Walks the mask from bit 0 up and joins neighbouring set bits into runs. 0x80000007 has the runs
// 0-2 and 31, four bits in all, and gives "bits 0-2, 31". A mask of 0 gives "bits " with no number
// after it.
std::string BitList(std::uint64_t mask) {
    std::string text;
    int count = 0;
    for (int b = 0; b < 64;) {
        if (!((mask >> b) & 1)) {
            ++b;
            continue;
        }
        // last + 1 is compared with 64 before the shift, since shifting a 64-bit value by 64 is
        // undefined.
        int last = b;
        while (last + 1 < 64 && ((mask >> (last + 1)) & 1)) ++last;
        if (!text.empty()) text += ", ";
        text += std::to_string(b);
        if (last > b) text += "-" + std::to_string(last);
        // Counts bits, not runs: a single run such as 4-7 still needs the plural.
        count += last - b + 1;
        b = last + 1;
    }
    return (count == 1 ? "bit " : "bits ") + text;
}

// A kind that is neither address nor copy is named "data", the same fallback as in FaultKindText.
const char* FaultKindName(std::uint32_t kind) {
    switch (kind) {
        case HWSELFTEST_RAM_FAULT_ADDRESS: return "address";
        case HWSELFTEST_RAM_FAULT_COPY: return "copy";
        default: return "data";
    }
}

// The result can be nullptr, so a caller must test it before making a string of it.
const char* PersistenceName(std::uint32_t persistence) {
    switch (persistence) {
        case HWSELFTEST_RAM_STUCK: return "stuck";
        case HWSELFTEST_RAM_STAYS: return "stays";
        case HWSELFTEST_RAM_ONCE: return "once";
        default: return nullptr;
    }
}

namespace {

// partnerOffset decides whether the partner lies in the test memory. Where it is set, partnerCpu
// must be set too, as it is read unchecked; partnerPhysical may be missing on its own.
std::string PartnerPlace(const RamFault& f) {
    std::string place = HexAddress(f.fault.partner);
    if (f.partnerOffset) {
        place += " (offset " + HexAddress(*f.partnerOffset);
        if (f.partnerPhysical) place += ", physical " + HexAddress(*f.partnerPhysical);
        place += ", CPU " + std::to_string(*f.partnerCpu) + "'s region)";
    } else {
        place += " (outside the test memory)";
    }
    return place;
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string FaultKindText(const RamFault& f) {
    const hwselftest_ram_fault& x = f.fault;
    const char* stays = x.persistence == HWSELFTEST_RAM_STUCK  ? "stuck: rewritten, it reads wrong"
                        : x.persistence == HWSELFTEST_RAM_STAYS ? "flipped and stays"
                                                                : "read once wrong";
    switch (x.kind) {
        case HWSELFTEST_RAM_FAULT_ADDRESS: {
            // The address bits in which the two words differ. 0x5000 and 0x4000 give 0x1000; that
            // and 0xfff is 0, so one bit is set and the text reads "address bit 12 differs".
            const std::uint64_t lines = x.address ^ x.partner;
            const bool one = (lines & (lines - 1)) == 0;
            return "address fault: holds the word of " + PartnerPlace(f) + ", address " +
                   BitList(lines) + (one ? " differs, " : " differ, ") + stays;
        }
        // Leaves out the persistence: a copy is not judged for it.
        case HWSELFTEST_RAM_FAULT_COPY:
            return "copy of the faulty word " + PartnerPlace(f) + ", reported itself";
        default:
            return std::string("data fault, ") + stays;
    }
}

// With 4 faults, 3 of them address faults with mask 0x3000 and 1 copy, the text is "4 faults: 3
// address faults in address bits 12-13, 1 copy of a faulty word". A kind with no faults is left
// out.
std::string FaultsByKindText(std::uint64_t total, std::uint64_t data, std::uint64_t dataBits,
                             std::uint64_t address, std::uint64_t addressBits,
                             std::uint64_t copies) {
    if (total == 0) return "no fault";
    std::string text = Count(total, "fault", "faults");
    // Data faults alone: as a line of data bits.
    if (data == total) return text + " in " + BitList(dataBits);
    std::string parts;
    if (data) parts = Count(data, "data fault", "data faults") + " in " + BitList(dataBits);
    if (address) {
        if (!parts.empty()) parts += ", ";
        parts += Count(address, "address fault", "address faults") + " in address " +
                 BitList(addressBits);
    }
    if (copies) {
        if (!parts.empty()) parts += ", ";
        parts += Count(copies, "copy of a faulty word", "copies of faulty words");
    }
    return text + ": " + parts;
}

std::string LockNote(const RamStart& start) {
    return UnlockedNote(start.bytes, start.lock.locked, start.lock.why);
}

double GigabytesPerSecond(std::uint64_t bytes, double seconds) {
    // No elapsed time gives 0 instead of a division by zero.
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e9 : 0;
}

// Any format other than JSON and Prometheus gets the text output. Only Prometheus uses command.
std::unique_ptr<RamOutput> MakeRamOutput(Format format, std::FILE* out, Progress* progress,
                                         const std::string& command) {
    if (format == Format::kJson) return MakeRamJsonOutput(out, progress);
    if (format == Format::kPrometheus) return MakeRamPrometheusOutput(out, progress, command);
    return MakeRamHumanOutput(out, progress);
}

}  // namespace hwcheck
