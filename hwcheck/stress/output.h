// SPDX-License-Identifier: Apache-2.0
// The three formats of 'hwcheck stress' (a table, JSON Lines, Prometheus),
// one file each, and what they share: the notes on standard error (the
// kernels not run, offline CPUs, a fault of the tool, a run stopped by the
// heat), which every format gives, and the texts of a failing CPU.
#ifndef HWCHECK_STRESS_OUTPUT_H
#define HWCHECK_STRESS_OUTPUT_H

#include <cstdio>
#include <memory>
#include <string>

#include "hwcheck/output/format.h"
#include "hwcheck/output/writer.h"
#include "hwcheck/stress/run.h"

namespace hwcheck {

// Writes to out; progress, if not null, is paused around each write.
// command names the command line in the Prometheus command label.
std::unique_ptr<StressOutput> MakeStressOutput(Format format, std::FILE* out, Progress* progress,
                                               const std::string& command);

class StressStreamOutput : public StressOutput {
public:
    StressStreamOutput(std::FILE* out, Progress* progress) : writer_(out, progress) {}

    // Every format calls these from its own.
    void Start(const StressStart& start) override;
    void Rerun(const StressRerun& rerun) override;
    void Finish(const StressSummary& summary) override;

protected:
    void Note(const std::string& text) { writer_.Note("hwcheck: " + text + "\n"); }
    void Write(const std::string& text) { writer_.Write(text); }
    // The plan Start was given.
    const StressPlan& plan() const { return *plan_; }

private:
    const Writer writer_;
    const StressPlan* plan_ = nullptr;
};

std::unique_ptr<StressOutput> MakeStressHumanOutput(std::FILE* out, Progress* progress);
std::unique_ptr<StressOutput> MakeStressJsonOutput(std::FILE* out, Progress* progress);
std::unique_ptr<StressOutput> MakeStressPrometheusOutput(std::FILE* out, Progress* progress,
                                                         const std::string& command);

// "deadline", "cancelled", "temperature", "output-failed".
const char* StressEndToken(StressEnd end);
// "0x00000000deadbeef".
std::string StressHex(std::uint64_t value);
// "package 0, core 3, SMT siblings 3,11", with "unknown" for what is.
std::string PlaceText(const CpuPlace& place);
// "GenuineIntel family 6 model 85 stepping 7 microcode 0x5003604".
std::string ProcessorText(const ProcessorIdentity& processor);
// "72.0 C" or "no sensor"; "1200-3600 MHz" or "no cpufreq".
std::string TemperatureText(const std::optional<double>& celsius);
std::string FrequencyText(const FailingCpu& cpu);
// The re-runs' counts: "10 of 10 re-runs failed on CPU 3; CPU 5: 0 of 5, CPU 7: 0 of 5".
std::string RerunText(const StressRerun& rerun);

}  // namespace hwcheck

#endif  // HWCHECK_STRESS_OUTPUT_H
