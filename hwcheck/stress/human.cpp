// SPDX-License-Identifier: Apache-2.0
// 'hwcheck stress' for people: a line for each failure as it is found,
// with the command that replays it, what its re-runs showed, then a table
// of every CPU and kernel and the verdict, naming each failing CPU.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "hwcheck/output/text.h"
#include "hwcheck/stress/output.h"
#include "hwcheck/system/cpus.h"

namespace hwcheck {
namespace {

// Turns the events of a stress run into text: a header from Start, lines from Failure and Rerun as
// they arrive, and the closing table and verdict from Finish. Start, Rerun and Finish call the
// base class first, so its notes on standard error go out before the text here. Start has to come
// before Failure, because the replay command reads plan(), which dereferences the pointer that the
// base Start stores. Finish works from the summary alone and needs nothing kept from the earlier
// events.
class StressHumanOutput final : public StressStreamOutput {
public:
    using StressStreamOutput::StressStreamOutput;

    void Start(const StressStart& start) override {
        StressStreamOutput::Start(start);
        const StressPlan& plan = *start.plan;
        std::string text = Printf("CPU stress: %zu %s on %s %s for %g s, seed 0x%016" PRIx64
                                  ", %" PRIu32 " steps a batch\n",
                                  plan.kernels.size(), plan.kernels.size() == 1 ? "kernel" : "kernels",
                                  plan.cpus.size() == 1 ? "CPU" : "CPUs",
                                  FormatCpuList(plan.cpus).c_str(),
                                  plan.duration, plan.seed, plan.batch);
        // Without this line a chosen kernel would simply be absent from the count above and from
        // the table, with nothing on this stream to say why.
        if (!plan.unsupported.empty()) {
            text += "Unsupported here, not run:";
            for (int k : plan.unsupported) text += std::string(" ") + hwselftest_stress_name(k);
            text += "\n";
        }
        Write(text);
    }

    void Failure(const StressFailure& f) override {
        const hwselftest_stress_failure& r = f.record;
        const int kernel = static_cast<int>(r.kernel);
        // The step and instruction of the record are used only when located is set.
        std::string where = r.located ? Printf("step %" PRIu32 " (%s)", r.step, r.instruction)
                                      : std::string("step not located");
        // A group kernel's failure is the group's until its pairs say whose.
        const std::string who = f.group.empty()
                                    ? Printf("CPU %d", f.cpu)
                                    : "CPUs " + FormatCpuList(f.group) +
                                          Printf(" (a group; found by CPU %d)", f.cpu);
        // The failure and its replay command go out in a single Write, so that progress is paused
        // once and the two lines stay together.
        Write(Printf("FAIL %s %s: element %" PRIu32 ", batch %" PRIu64 ", repetition %" PRIu64
                     ", %s: expected 0x%016" PRIx64 ", got 0x%016" PRIx64 "\n",
                     who.c_str(), hwselftest_stress_name(kernel), r.element, f.batchIndex,
                     r.repetition, where.c_str(), r.expected, r.actual) +
              "  replay: " + ReplayCommand(plan(), f.cpu, kernel, f.batchIndex, f.group) + "\n");
    }

    void Rerun(const StressRerun& rerun) override {
        StressStreamOutput::Rerun(rerun);
        Write(Printf("CPU %d %s: %s (%s)\n", rerun.cpu, hwselftest_stress_name(rerun.kernel),
                     VerdictText(rerun.verdict), RerunText(rerun).c_str()));
    }

    void Finish(const StressSummary& s) override {
        StressStreamOutput::Finish(s);
        // The kernel column as wide as the longest name in the table.
        int width = 6;
        // The width starts at 6, the length of the heading "kernel", so shorter names still line
        // up under it. It is an int because the * in the format takes one.
        for (const StressTally& t : s.tallies)
            width = std::max(width, static_cast<int>(std::strlen(hwselftest_stress_name(t.kernel))));
        // The widths here (5, 16, 10, 9) repeat those of the rows below; change both together or
        // the columns drift apart.
        std::string text = Printf("%5s  %-*s %16s %10s %9s\n", "CPU", width, "kernel",
                                  "operations", "failures", "seconds");
        for (const StressTally& t : s.tallies)
            text += Printf("%5d  %-*s %16" PRIu64 " %10" PRIu64 " %9.2f\n", t.cpu, width,
                           hwselftest_stress_name(t.kernel), t.operations, t.failures, t.seconds);
        text += "Processor: " + ProcessorText(s.processor) +
                "; temperature: " + TemperatureText(s.maxTemperature) +
                (s.maxTemperature ? " at most" : "") + "\n";
        // With one failing CPU or several, each gets its own line giving its place and clock
        // range.
        for (const FailingCpu& cpu : s.failing)
            text += Printf("CPU %d failed %" PRIu64 " times: ", cpu.place.cpu, cpu.failures) +
                    PlaceText(cpu.place) + ", " + FrequencyText(cpu) + " during the run\n";
        // The order decides: a cancelled run reads CANCELLED even if it found failures, and a
        // fault of the tool comes before FAILED, so a CPU isn't blamed for it.
        const char* verdict = s.end == StressEnd::kCancelled ? "CANCELLED"
                              : s.softwareFault()            ? "FAULT OF HWCHECK"
                              : s.failures                   ? "FAILED"
                                                             : "PASSED";
        text += Printf("%s: %" PRIu64 " failures in %.1f s", verdict, s.failures, s.seconds);
        if (s.failures) {
            text += " (by CPU:";
            // Counts of zero are left out: CPU 3 with 2 and CPU 5 with 0 give " (by CPU: 3: 2)".
            for (const auto& [cpu, count] : s.failuresByCpu)
                if (count) text += Printf(" %d: %" PRIu64, cpu, count);
            text += ")";
        }
        Write(text + "\n");
    }
};

}  // namespace

std::unique_ptr<StressOutput> MakeStressHumanOutput(std::FILE* out, Progress* progress) {
    return std::make_unique<StressHumanOutput>(out, progress);
}

}  // namespace hwcheck
