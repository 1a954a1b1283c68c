// SPDX-License-Identifier: Apache-2.0
// 'hwcheck ram' as text: a line for the run, one per algorithm and pass,
// one per fault listed, and the verdict.
#include <cinttypes>

#include "hwcheck/output/text.h"
#include "hwcheck/ram/output.h"
#include "hwcheck/ram/size.h"
#include "hwcheck/system/cpus.h"

namespace hwcheck {
namespace {

// Turns the reports of a RAM test into lines for a reader. Start writes the plan and the state of
// the lock, Step gathers all lines of one algorithm and pass into a single string before writing
// it, and Finish writes the verdict, followed by notes where they apply. Start and Finish hand
// their argument to the base class before they write. Counts and rates come ready in the
// structures or from shared helpers; the code here picks the words and lays out the columns.
std::string Passes(unsigned long passes) {
    return std::to_string(passes) + (passes == 1 ? " pass" : " passes");
}

class RamHumanOutput final : public RamStreamOutput {
public:
    using RamStreamOutput::RamStreamOutput;

    void Start(const RamStart& start) override {
        RamStreamOutput::Start(start);
        // With passes at 0 the time alone bounds the run, so duration must then be set: it is
        // dereferenced without a test.
        std::string plan = start.passes ? Passes(start.passes)
                                        : Printf("passes for %g s", *start.duration);
        // Both bounds may be given: 2 passes and 60 s read "2 passes (at most 60 s)".
        if (start.passes && start.duration)
            plan += Printf(" (at most %g s)", *start.duration);
        // The cancel is looked at first, so a fill that was cut short never shows lock figures.
        std::string lock = start.cancelledWhileFilling         ? "cancelled while filling"
                           : start.lock.locked >= start.bytes ? "locked in RAM"
                               : FormatBytes(start.lock.locked) + " of it locked in RAM";
        // One convention for units, said once: sizes in powers of 1024,
        // rates in decimal gigabytes a second.
        Write(Printf("RAM test: %s with %zu %s on %s %s, %s, seed %s, %s; sizes in KiB, MiB, "
                     "GiB (powers of 1024), rates in GB/s (10^9 bytes a second)\n",
                     FormatBytes(start.bytes).c_str(), start.cpus.size(),
                     start.cpus.size() == 1 ? "thread" : "threads",
                     start.cpus.size() == 1 ? "CPU" : "CPUs",
                     FormatCpuList(start.cpus).c_str(), plan.c_str(),
                     HexAddress(start.seed).c_str(), lock.c_str()));
    }

    void Step(const RamStep& step) override {
        std::string text;
        // Faults come before the line of their algorithm, indented under the run. The physical
        // address is optional and is left out when it is not known.
        for (const RamFault& f : step.listed) {
            std::string where = "offset " + HexAddress(f.offset);
            if (f.physical) where += ", physical " + HexAddress(*f.physical);
            text += Printf("  FAULT  %-14s pass %lu phase %u  CPU %d  address %s (%s)  "
                           "expected %s read %s  %s; %s%s\n",
                           hwselftest_ram_name(static_cast<int>(f.fault.algorithm)), step.pass,
                           f.fault.phase, f.cpu, HexAddress(f.fault.address).c_str(),
                           where.c_str(), HexWord(f.fault.expected).c_str(),
                           HexWord(f.fault.actual).c_str(), BitList(f.fault.bits).c_str(),
                           FaultKindText(f).c_str(),
                           f.lostToMemoryFailure ? "  (in a page lost to a memory failure)" : "");
        }
        // The order of the cases matters: a failure outside the test memory is described as such
        // whatever actionRequired says, and only those inside are told apart by it.
        for (const MemoryFailure& m : step.memoryFailures)
            text += Printf("  MEMORY FAILURE  %s  address %s: %s\n",
                           hwselftest_ram_name(step.algorithm), HexAddress(m.address).c_str(),
                           !m.inTestMemory
                               ? "outside the memory under test, found before it was used"
                           : m.actionRequired
                               ? "the kernel took the page away after an uncorrectable error "
                                 "in a read or write of the test (SIGBUS); a fresh page stands "
                                 "in its place"
                               : "the kernel found an uncorrectable error and took the page "
                                 "away (SIGBUS); a fresh page stands in its place");
        // listed can hold fewer faults than were counted: 1000 counted and 20 listed give "980
        // more". The comparison also keeps the unsigned subtraction from wrapping.
        if (step.faults > step.listed.size())
            text += Printf("  ... and %" PRIu64 " more faults not listed\n",
                           step.faults - step.listed.size());
        std::string verdict =
            FaultsByKindText(step.faults, step.dataFaults, step.dataBitMask, step.addressFaults,
                             step.addressBitMask, step.copyFaults);
        verdict += StepCutText(step.cut);
        // The widths line up the columns from pass to pass. They are minimums, so a longer value
        // shifts the rest of its line but is not cut.
        text += Printf("  pass %-3lu %-14s %10s  %7.2f s  %6.1f GB/s  %s\n", step.pass,
                       hwselftest_ram_name(step.algorithm), FormatBytes(step.bytes).c_str(),
                       step.seconds, GigabytesPerSecond(step.bytes, step.seconds),
                       verdict.c_str());
        Write(text);
    }

    void Finish(const RamSummary& s) override {
        RamStreamOutput::Finish(s);
        // A cancel outranks a failure here: a cancelled run that found faults reads "cancelled",
        // and its faults still appear further on in the same line.
        const char* verdict = s.cancelled ? "cancelled" : s.failed() ? "FAILED" : "passed";
        // The kinds come from the summary, not from adding up the steps, because an address fault
        // can be counted as a data fault once the whole run is known. The totals by kind can
        // therefore differ from those in the lines above.
        const FaultKinds& k = s.kinds;
        std::string faults = FaultsByKindText(s.faults, k.data, k.dataBitMask, k.address,
                                              k.addressLineMask, k.copies);
        if (s.memoryFailures)
            faults += Printf(", %" PRIu64 " memory %s", s.memoryFailures,
                             s.memoryFailures == 1 ? "failure" : "failures");
        // Three outcomes are kept apart, so that a machine without EDAC is not reported as one
        // whose counters stayed the same.
        std::string edac = !s.edac ? "no EDAC on this machine"
                           : s.edacChanges.empty()
                               ? "EDAC counters unchanged"
                               : "EDAC counted errors (see above)";
        // A pass that was begun but not finished needs PassesText; otherwise the plain count is
        // enough. The temporary strings behind c_str() live until the whole call has returned, so
        // Printf can read them.
        Write(Printf("RAM test: %s, %s of memory, %s, %s read and written in %.2f s "
                     "(%.1f GB/s), %s; %s\n",
                     verdict, FormatBytes(s.bytes).c_str(),
                     (s.passesDone.partStarted ? PassesText(s.passesDone) : Passes(s.passes))
                         .c_str(),
                     FormatBytes(s.bytesTested).c_str(), s.seconds,
                     GigabytesPerSecond(s.bytesTested, s.seconds), faults.c_str(),
                     edac.c_str()));
        // Explains the shift between kinds, and is written only when at least one fault was moved.
        if (k.addressTakenAsData)
            Write(Printf("  %" PRIu64 " of own-address's address faults %s: the solid or "
                         "walking march found the same bits failing in data, which two "
                         "addresses reaching one cell do not do\n",
                         k.addressTakenAsData,
                         k.addressTakenAsData == 1 ? "is counted as a data fault"
                                                   : "are counted as data faults"));
        BadPagesSummary bad = BadPagesOf(s);
        std::string lines;
        for (const std::string& line : BadPagesAdvice(bad.ranges, bad.unknown))
            lines += "  " + line + "\n";
        // Writes all the advice at once, and nothing when there is none.
        if (!lines.empty()) Write(lines);
    }
};

}  // namespace

std::unique_ptr<RamOutput> MakeRamHumanOutput(std::FILE* out, Progress* progress) {
    return std::make_unique<RamHumanOutput>(out, progress);
}

}  // namespace hwcheck
