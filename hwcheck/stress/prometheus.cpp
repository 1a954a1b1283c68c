// SPDX-License-Identifier: Apache-2.0
// 'hwcheck stress' as a node_exporter textfile-collector file, written once
// at the end: gauges by CPU and kernel, the verdict, the kernels supported.
#include <cinttypes>
#include <ctime>

#include "hwcheck/output/prometheus.h"
#include "hwcheck/output/text.h"
#include "hwcheck/stress/output.h"

namespace hwcheck {
namespace {

// Builds the whole metrics text in memory when the run ends and hands it over in one write. While
// the run is on, single failures are dropped; the figures come from the summary that Finish
// receives. There, small lambdas turn values into sample lines through the shared series_, and
// family wraps the lines of one metric with its help text before adding them. Families therefore
// appear in the order of the calls, and all samples of a metric must be joined before its one
// family call.
class StressPrometheusOutput final : public StressStreamOutput {
public:
    StressPrometheusOutput(std::FILE* out, Progress* progress, const std::string& command)
        : StressStreamOutput(out, progress), series_(command) {}

    // Nothing is lost for the metrics: the same failures are counted in the tallies and per-CPU
    // totals that Finish reads.
    void Failure(const StressFailure&) override {}

    void Finish(const StressSummary& s) override {
        StressStreamOutput::Finish(s);
        std::string text;
        auto family = [&](const char* name, const char* help, const std::string& samples) {
            text += PrometheusFamily(name, help, samples);
        };
        auto one = [&](const char* name, double value, const char* format = "%.0f") {
            return series_(name) + " " + Printf(format, value) + "\n";
        };
        // The format expects a double, so value must return one; that is why the integer counters
        // below are cast. A tally of 1500 operations prints as 1500 with "%.0f".
        auto byCpuKernel = [&](const char* name, auto value, const char* format) {
            std::string samples;
            for (const StressTally& t : s.tallies)
                samples += series_(name, Printf("cpu=\"%d\",kernel=\"%s\"", t.cpu,
                                                hwselftest_stress_name(t.kernel))) +
                           " " + Printf(format, value(t)) + "\n";
            return samples;
        };
        // A cancelled run has no verdict, as the other commands write none.
        if (s.end != StressEnd::kCancelled) {
            // A run stopped by heat still gets this gauge, judged on the failures found until
            // then. A software fault also gives 0 here, so the next gauge tells the two apart.
            family("hwselftest_stress_passed",
                   "1 if every stress kernel computed right on every CPU, 0 otherwise.",
                   one("hwselftest_stress_passed", s.failures ? 0 : 1));
            family("hwselftest_stress_software_fault",
                   "1 if a kernel failed the same batch on every CPU it was re-run on: a fault "
                   "of hwcheck, not of a CPU.",
                   one("hwselftest_stress_software_fault", s.softwareFault() ? 1 : 0));
        }
        // Written for every ending, so a missing verdict can be traced to a cancel.
        family("hwselftest_stress_cancelled",
               "1 if Ctrl-C or a request to terminate cancelled the stress run.",
               one("hwselftest_stress_cancelled", s.end == StressEnd::kCancelled ? 1 : 0));
        family("hwselftest_stress_operations", "Element operations a kernel executed on a CPU.",
               byCpuKernel("hwselftest_stress_operations",
                           [](const StressTally& t) { return static_cast<double>(t.operations); },
                           "%.0f"));
        // RunStress has already moved a group kernel's failures to the CPU its pair re-runs
        // singled out, if any.
        family("hwselftest_stress_failures",
               "Results of a kernel on a CPU that differed from the reference.",
               byCpuKernel("hwselftest_stress_failures",
                           [](const StressTally& t) { return static_cast<double>(t.failures); },
                           "%.0f"));
        family("hwselftest_stress_seconds", "Time a CPU spent in a kernel, its reference included.",
               byCpuKernel("hwselftest_stress_seconds",
                           [](const StressTally& t) { return t.seconds; }, "%.3f"));
        std::string cpus;
        // RunStress enters every tested CPU, so one without failures still gets a sample of 0.
        for (const auto& [cpu, count] : s.failuresByCpu)
            cpus += series_("hwselftest_stress_cpu_failures", Printf("cpu=\"%d\"", cpu)) +
                    Printf(" %" PRIu64 "\n", count);
        family("hwselftest_stress_cpu_failures", "Failures of every kernel on a CPU.", cpus);
        std::string verdicts;
        // The verdict is carried by the label, so the value is constant. A kernel is classified at
        // most once per CPU, or once per run for a group kernel, which keeps the label sets
        // distinct.
        for (const StressRerun& r : s.reruns)
            verdicts += series_("hwselftest_stress_classified",
                                Printf("cpu=\"%d\",kernel=\"%s\",verdict=\"%s\"", r.cpu,
                                       hwselftest_stress_name(r.kernel), VerdictToken(r.verdict))) +
                        " 1\n";
        if (!verdicts.empty())
            family("hwselftest_stress_classified",
                   "What the re-runs of a CPU's first failing batch of a kernel showed; always 1.",
                   verdicts);
        std::string supported;
        for (int k : plan().kernels)
            supported += series_("hwselftest_stress_kernel_supported",
                                 Printf("kernel=\"%s\"", hwselftest_stress_name(k))) + " 1\n";
        // Unsupported kernels have no tallies, so this 0 is their only trace in the output.
        for (int k : plan().unsupported)
            supported += series_("hwselftest_stress_kernel_supported",
                                 Printf("kernel=\"%s\"", hwselftest_stress_name(k))) + " 0\n";
        family("hwselftest_stress_kernel_supported",
               "1 if the processor and its OS support a chosen kernel (it ran), 0 if not.",
               supported);
        // Without a sensor reading the metric is left out, as a 0 would look like a real
        // temperature.
        if (s.maxTemperature)
            family("hwselftest_stress_max_temperature_celsius",
                   "The highest processor temperature seen during the run.",
                   one("hwselftest_stress_max_temperature_celsius", *s.maxTemperature, "%.1f"));
        family("hwselftest_stress_duration_seconds", "Time the stress run took.",
               one("hwselftest_stress_duration_seconds", s.seconds, "%.3f"));
        // The clock is read here, after any re-runs that outlasted the run, while the duration
        // above stops before them. Subtracting the two can thus give a start that is too late.
        family("hwselftest_stress_end_time_seconds", "When the stress run ended, in Unix time.",
               one("hwselftest_stress_end_time_seconds",
                   static_cast<double>(std::time(nullptr))));
        text += PrometheusBuildInfo(series_);
        Write(text);
    }

private:
    const PrometheusSeries series_;
};

}  // namespace

std::unique_ptr<StressOutput> MakeStressPrometheusOutput(std::FILE* out, Progress* progress,
                                                         const std::string& command) {
    return std::make_unique<StressPrometheusOutput>(out, progress, command);
}

}  // namespace hwcheck
