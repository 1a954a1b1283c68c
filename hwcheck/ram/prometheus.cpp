// SPDX-License-Identifier: Apache-2.0
// 'hwcheck ram' as a node_exporter textfile-collector file, written once at
// the end: each family with HELP and TYPE, gauges only.
#include <cinttypes>
#include <ctime>

#include "hwcheck/output/prometheus.h"
#include "hwcheck/output/text.h"
#include "hwcheck/ram/output.h"

namespace hwcheck {
namespace {

// Gathers a whole run into one Prometheus text and writes it in a single call at the end. Start
// keeps the mask of chosen tests, Step does nothing, and Finish appends one family after another
// to a local string. Start has to come before Finish, since the mask decides which algorithms get
// a fault series. Both call the base class first, so the notes on standard error appear in this
// format too.
class RamPrometheusOutput final : public RamStreamOutput {
public:
    RamPrometheusOutput(std::FILE* out, Progress* progress, const std::string& command)
        : RamStreamOutput(out, progress), series_(command) {}

    void Start(const RamStart& start) override {
        RamStreamOutput::Start(start);
        tests_ = start.tests;
    }

    // Gauges describe the finished run, so single steps leave no trace in the file.
    void Step(const RamStep&) override {}

    void Finish(const RamSummary& s) override {
        RamStreamOutput::Finish(s);
        std::string text;
        // Appends to text, so the order of the calls is the order of the families in the file.
        auto family = [&](const char* name, const char* help, const std::string& samples) {
            text += PrometheusFamily(name, help, samples);
        };
        // Makes the sample line for a family with a single value. The value is passed as a double,
        // so format must be a floating-point conversion; "%.0f" prints counts without a fraction,
        // exact up to 2 to the power of 53.
        auto one = [&](const char* name, double value, const char* format = "%.0f") {
            return series_(name) + " " + Printf(format, value) + "\n";
        };
        // A cancelled run has no verdict: no series says it passed or not,
        // as the checks write none for a test cut short.
        if (RamHasVerdict(s.end))
            family("hwselftest_ram_passed",
                   "1 if no word read back wrong, no EDAC count rose and the kernel reported no "
                   "memory failure, 0 otherwise.",
                   one("hwselftest_ram_passed", s.failed() ? 0 : 1));
        // Written whether or not there is a verdict, so a missing hwselftest_ram_passed can be
        // told from a run that never wrote its file.
        family("hwselftest_ram_cancelled",
               "1 if Ctrl-C or a request to terminate cancelled the RAM test.",
               one("hwselftest_ram_cancelled", s.cancelled ? 1 : 0));
        family("hwselftest_ram_memory_failures",
               "Uncorrectable memory errors the kernel reported in the tested memory (SIGBUS).",
               one("hwselftest_ram_memory_failures", static_cast<double>(s.memoryFailures)));
        family("hwselftest_ram_size_bytes", "Memory the RAM test tested.",
               one("hwselftest_ram_size_bytes", static_cast<double>(s.bytes)));
        family("hwselftest_ram_locked_bytes", "Of it, the memory locked in RAM.",
               one("hwselftest_ram_locked_bytes", static_cast<double>(s.locked)));
        family("hwselftest_ram_threads", "Test threads, one bound to each CPU.",
               one("hwselftest_ram_threads", static_cast<double>(s.threads)));
        family("hwselftest_ram_passes", "Passes of the RAM test that completed.",
               one("hwselftest_ram_passes", static_cast<double>(s.passes)));
        family("hwselftest_ram_bytes_tested",
               "Bytes read or written by the RAM test, every traversal counted.",
               one("hwselftest_ram_bytes_tested", static_cast<double>(s.bytesTested)));
        // A run that took no measurable time reports 0, since a division by zero would print as
        // inf or nan.
        family("hwselftest_ram_bytes_per_second", "Bytes tested per second.",
               one("hwselftest_ram_bytes_per_second",
                   s.seconds > 0 ? static_cast<double>(s.bytesTested) / s.seconds : 0));
        // Three decimals, because the default format would round a run of 0.4 s to 0.
        family("hwselftest_ram_duration_seconds", "Time the RAM test took.",
               one("hwselftest_ram_duration_seconds", s.seconds, "%.3f"));
        // Each chosen algorithm gets a sample even with 0 faults, which tells one that found
        // nothing from one that was not run. The counts are printed as integers, so large ones are
        // not rounded as a double would be.
        std::string faults;
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
            if (tests_ & HWSELFTEST_RAM_TEST(a))
                faults += series_("hwselftest_ram_faults",
                                 Printf("test=\"%s\"", hwselftest_ram_name(a))) +
                          Printf(" %" PRIu64 "\n", s.faultsByAlgorithm[a]);
        family("hwselftest_ram_faults", "Words that read back wrong, by algorithm.", faults);
        // By kind, judged across every algorithm and region: data bits for
        // data faults alone, address lines for address faults.
        const FaultKinds& k = s.kinds;
        // All three kinds are written even at 0, so a query on any of them finds a series.
        family("hwselftest_ram_fault_kinds",
               "Faults by kind: a wrong value (data), another word's value (address), block "
               "move's copy of a faulty word (copy).",
               series_("hwselftest_ram_fault_kinds", "kind=\"data\"") +
                   Printf(" %" PRIu64 "\n", k.data) +
                   series_("hwselftest_ram_fault_kinds", "kind=\"address\"") +
                   Printf(" %" PRIu64 "\n", k.address) +
                   series_("hwselftest_ram_fault_kinds", "kind=\"copy\"") +
                   Printf(" %" PRIu64 "\n", k.copies));
        // Unlike the kinds above, only bits with a count get a sample, which spares up to 128
        // series of zeros. If dataBits[5] is 2, bits gains one line with the label bit="5" and the
        // value 2. A fault with several wrong bits counts under each of them, so these samples can
        // add up to more than the number of data faults.
        std::string bits, lines;
        for (int b = 0; b < 64; ++b) {
            if (k.dataBits[b])
                bits += series_("hwselftest_ram_bit_faults", Printf("bit=\"%d\"", b)) +
                        Printf(" %" PRIu64 "\n", k.dataBits[b]);
            if (k.addressLines[b])
                lines += series_("hwselftest_ram_address_faults", Printf("line=\"%d\"", b)) +
                         Printf(" %" PRIu64 "\n", k.addressLines[b]);
        }
        // A family without samples would be a bare HELP and TYPE, so it is left out.
        if (!bits.empty())
            family("hwselftest_ram_bit_faults",
                   "Data faults in which this bit of the 64-bit word differed.", bits);
        if (!lines.empty())
            family("hwselftest_ram_address_faults",
                   "Address faults in which this bit of the address differed between the word "
                   "and the word whose value it held.",
                   lines);
        // Tells a machine without EDAC counters from one whose counters did not move; neither has
        // an error series.
        family("hwselftest_ram_edac_present",
               "1 if the kernel has EDAC counters for the memory controllers.",
               one("hwselftest_ram_edac_present", s.edac ? 1 : 0));
        if (s.edac) {
            std::string errors;
            for (const EdacChange& c : s.edacChanges) {
                // The name comes from the system and may hold characters the format reserves, such
                // as quotes or backslashes, so it is escaped before it goes between quotes.
                const std::string controller =
                    "controller=\"" + PrometheusLabelValue(c.controller) + "\"";
                // Each controller gives two samples that differ only in the type label; they must
                // share one family, so they are collected before it is written.
                errors += series_("hwselftest_ram_edac_errors",
                                 controller + ",type=\"corrected\"") +
                          Printf(" %" PRIu64 "\n", c.corrected) +
                          series_("hwselftest_ram_edac_errors",
                                 controller + ",type=\"uncorrected\"") +
                          Printf(" %" PRIu64 "\n", c.uncorrected);
            }
            if (!errors.empty())
                family("hwselftest_ram_edac_errors",
                       "Errors the memory controller counted during the RAM test.", errors);
        }
        // The time is taken here, at the end of the run, so a reader can see when a file has gone
        // stale. The cast matches %lld whatever the width of time_t.
        family("hwselftest_last_run_timestamp_seconds", "When hwcheck finished, in Unix time.",
               series_("hwselftest_last_run_timestamp_seconds") +
                   Printf(" %lld\n", static_cast<long long>(std::time(nullptr))));
        text += PrometheusBuildInfo(series_);
        // Nothing has reached the output before this call, so a run that dies earlier leaves no
        // half-written set of families.
        Write(text);
    }

private:
    // A series' name and labels, the command label (if any) last.
    const PrometheusSeries series_;
    // Stays 0 until Start, and with 0 no algorithm gets a fault sample.
    std::uint32_t tests_ = 0;
};

}  // namespace

// The class is local to its source file; callers get it only through this function, as a
// RamOutput.
std::unique_ptr<RamOutput> MakeRamPrometheusOutput(std::FILE* out, Progress* progress,
                                                   const std::string& command) {
    return std::make_unique<RamPrometheusOutput>(out, progress, command);
}

}  // namespace hwcheck
