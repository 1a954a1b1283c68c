// SPDX-License-Identifier: Apache-2.0
// The three formats of 'hwcheck ram' (text, JSON Lines, Prometheus), one
// file each, and what they share: the notes on standard error about the
// lock and EDAC, which every format gives, and hexadecimal words.
#ifndef HWCHECK_RAM_OUTPUT_H
#define HWCHECK_RAM_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "hwcheck/output/format.h"
#include "hwcheck/output/writer.h"
#include "hwcheck/ram/bad_pages.h"
#include "hwcheck/ram/run.h"

namespace hwcheck {

// Writes to out; progress, if not null, is paused around each write. command
// names the command line in the Prometheus format's command label, as the
// checks' files have it, so that a RAM file and the checks' files in one
// textfile directory never clash.
std::unique_ptr<RamOutput> MakeRamOutput(Format format, std::FILE* out, Progress* progress,
                                         const std::string& command);

// What the formats share.
class RamStreamOutput : public RamOutput {
public:
    RamStreamOutput(std::FILE* out, Progress* progress) : writer_(out, progress) {}

    // Says on standard error what the lock outcome means, if not all is
    // locked. Every format calls it from Start.
    void Start(const RamStart& start) override;
    // Says on standard error what the EDAC counters showed, the memory
    // failures, and how the run ended if early. Every format calls it from
    // Finish.
    void Finish(const RamSummary& summary) override;

protected:
    // A line on standard error, after "hwcheck: ".
    void Note(const std::string& text) { writer_.Note("hwcheck: " + text + "\n"); }
    // Text on the output, at once; a failed write is noted (writer.h), and
    // the run stops after the step it reports.
    void Write(const std::string& text) { writer_.Write(text); }

private:
    const Writer writer_;
    double duration_ = 0;
};

// The bad pages of the faults listed, and how many had no physical address.
struct BadPagesSummary {
    std::vector<BadRange> ranges;
    std::uint64_t unknown = 0;
};
BadPagesSummary BadPagesOf(const RamSummary& summary);

std::unique_ptr<RamOutput> MakeRamHumanOutput(std::FILE* out, Progress* progress);
std::unique_ptr<RamOutput> MakeRamJsonOutput(std::FILE* out, Progress* progress);
std::unique_ptr<RamOutput> MakeRamPrometheusOutput(std::FILE* out, Progress* progress,
                                                   const std::string& command);

// "0x00000000deadbeef": a 64-bit word in 16 hexadecimal digits.
std::string HexWord(std::uint64_t value);
// "0x7f12a000": an address, without leading zeros.
std::string HexAddress(std::uint64_t value);
// "bit 12", "bits 0, 31", "bits 0-63": the set bits of a mask.
std::string BitList(std::uint64_t mask);
// "data", "address", "copy": a fault's kind as the outputs name it.
const char* FaultKindName(std::uint32_t kind);
// "stuck", "stays", "once", or nullptr for a copy (not judged).
const char* PersistenceName(std::uint32_t persistence);
// What a fault is, for the text output: its kind, the partner and where it
// lies, the address bits that differ, and whether it stays.
std::string FaultKindText(const RamFault& fault);
// "3 faults: 2 data faults in bit 5, 1 address fault in address bit 12":
// faults by kind, with the data bits and address bits of each.
std::string FaultsByKindText(std::uint64_t total, std::uint64_t data, std::uint64_t dataBits,
                             std::uint64_t address, std::uint64_t addressBits,
                             std::uint64_t copies);
// What the lock outcome means for the test (lock_text.h), or empty when all
// is locked.
std::string LockNote(const RamStart& start);
// GB/s of bytes in seconds, decimal gigabytes.
double GigabytesPerSecond(std::uint64_t bytes, double seconds);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_OUTPUT_H
