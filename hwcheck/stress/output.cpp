// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/stress/output.h"

#include <cinttypes>

#include "hwcheck/output/text.h"
#include "hwcheck/system/cpus.h"

namespace hwcheck {

// Gives the formats their common part: the notes on standard error, the texts for places,
// processors, temperatures and re-runs, and the choice of the format's class. The derived classes
// call Start, Rerun and Finish here from their own overrides, so a note reads the same whatever
// goes to the output. Start keeps a pointer to the plan, not a copy, so the plan must outlive the
// later calls that use plan(). The text functions hold no state and turn missing values into
// words.
void StressStreamOutput::Start(const StressStart& start) {
    plan_ = start.plan;
    const StressPlan& plan = *start.plan;
    // Gives each kernel with the extension it needs in brackets, and joins them with commas.
    if (!plan.unsupported.empty()) {
        std::string names;
        for (int k : plan.unsupported)
            names += std::string(names.empty() ? "" : ", ") + hwselftest_stress_name(k) + " (" +
                     hwselftest_stress_extension(k) + ")";
        Note("not run, as this processor or its OS lacks their extension: " + names);
    }
    if (!plan.offline.empty())
        Note("CPU" + std::string(plan.offline.size() == 1 ? " " : "s ") +
             FormatCpuList(plan.offline) + " offline, so not tested");
}

// Speaks only when the other cores failed too; for the other verdicts the format's own line is
// enough. The note is there to keep a sound machine from being withdrawn.
void StressStreamOutput::Rerun(const StressRerun& rerun) {
    if (rerun.verdict != StressVerdict::kEveryCpu) return;
    Note(std::string("FAULT OF HWCHECK, NOT OF A CPU: ") + hwselftest_stress_name(rerun.kernel) +
         " computed batch " + std::to_string(rerun.batchIndex) +
         " wrong on every CPU it was re-run on (" + RerunText(rerun) +
         "): its kernel or its reference is wrong; report it with the replay command, and do "
         "not take the machine out of service for it");
}

void StressStreamOutput::Finish(const StressSummary& summary) {
    // The other ends add no note here. The limit is read with value_or, so an unset one would
    // print as 0 rather than throw.
    if (summary.end == StressEnd::kTemperature)
        Note("stopped after " + Printf("%.1f", summary.seconds) + " s: the processor reached " +
             TemperatureText(summary.maxTemperature) + ", above --max-temperature " +
             Printf("%g", summary.plan->maxTemperature.value_or(0)) + " C");
}

const char* StressEndToken(StressEnd end) {
    switch (end) {
        case StressEnd::kDeadline: return "deadline";
        case StressEnd::kCancelled: return "cancelled";
        case StressEnd::kTemperature: return "temperature";
        case StressEnd::kOutputFailed: return "output-failed";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one isn't handled.
    return "deadline";
}

std::string StressHex(std::uint64_t value) {
    return Printf("0x%016" PRIx64, value);
}

// Negative numbers count as unknown, and a CPU without listed siblings is shown as its own:
// package -1, core 3, CPU 3 gives "package unknown, core 3, SMT siblings 3".
std::string PlaceText(const CpuPlace& place) {
    auto number = [](int n) { return n < 0 ? std::string("unknown") : std::to_string(n); };
    return "package " + number(place.package) + ", core " + number(place.core) +
           ", SMT siblings " + (place.siblings.empty() ? std::to_string(place.cpu)
                                                        : FormatCpuList(place.siblings));
}

std::string ProcessorText(const ProcessorIdentity& p) {
    std::string text = p.vendor.empty() ? "processor" : p.vendor;
    if (!p.brand.empty()) text += " (" + p.brand + ")";
    text += Printf(" family %u model %u stepping %u", p.family, p.model, p.stepping);
    text += p.microcode ? Printf(" microcode 0x%" PRIx32, *p.microcode)
                        : std::string(" microcode unknown");
    return text;
}

std::string TemperatureText(const std::optional<double>& celsius) {
    return celsius ? Printf("%.1f C", *celsius) : std::string("no sensor");
}

// Both ends of the range are needed; with either missing there is no range to show. Equal ends are
// shown as one figure.
std::string FrequencyText(const FailingCpu& cpu) {
    if (!cpu.minMhz || !cpu.maxMhz) return "no cpufreq";
    if (*cpu.minMhz == *cpu.maxMhz) return Printf("%.0f MHz", *cpu.minMhz);
    return Printf("%.0f-%.0f MHz", *cpu.minMhz, *cpu.maxMhz);
}

std::string RerunText(const StressRerun& rerun) {
    const Reruns& r = rerun.reruns;
    // A group is described by its pairs alone, and the counts of the single CPU and the other
    // cores are skipped. Pairs that failed 0 and 5 times of 5 read "CPUs 3 and 5 0 of 5, CPUs 3
    // and 7 5 of 5".
    if (!rerun.group.empty()) {
        std::string text = "group of CPUs " + FormatCpuList(rerun.group) + "; pairs:";
        if (rerun.pairs.empty()) text += " none, one CPU";
        for (std::size_t i = 0; i < rerun.pairs.size(); ++i) {
            const PairRerun& p = rerun.pairs[i];
            text += Printf("%s CPUs %d and %d %u of %u", i ? "," : "", p.first, p.second, p.failed,
                           p.runs);
        }
        return text;
    }
    std::string text = Printf("%u of %u re-runs failed on CPU %d", r.failed, r.runs, rerun.cpu);
    if (r.others.empty()) text += "; no CPU of another core to compare with";
    for (std::size_t i = 0; i < r.others.size(); ++i) {
        const OtherCpuRerun& o = r.others[i];
        // The first CPU is set off from the failing CPU's counts by a semicolon, the later ones
        // from each other by commas.
        text += (i ? ", CPU " : "; CPU ") + std::to_string(o.cpu) + ": ";
        text += o.error ? "not usable (" + *o.error + ")" : Printf("%u of %u", o.failed, o.runs);
        // Added after the counts or the error, since a different reference means that the two CPUs
        // were not checked against the same expected results.
        if (!o.digestAgrees) text += ", its reference differs";
    }
    if (r.cut) text += "; cut short";
    return text;
}

std::unique_ptr<StressOutput> MakeStressOutput(Format format, std::FILE* out, Progress* progress,
                                               const std::string& command) {
    if (format == Format::kJson) return MakeStressJsonOutput(out, progress);
    if (format == Format::kPrometheus) return MakeStressPrometheusOutput(out, progress, command);
    // Any format other than the two above gets the text for people. Only Prometheus uses the
    // command.
    return MakeStressHumanOutput(out, progress);
}

}  // namespace hwcheck
