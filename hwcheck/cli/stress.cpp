// SPDX-License-Identifier: Apache-2.0
// hwcheck stress: the stress kernels on every chosen CPU for --duration
// seconds, one bound thread each (stress/run.h), in the three formats of
// stress/output.h.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "hwcheck/cli/command.h"
#include "hwcheck/output/text.h"
#include "hwcheck/ram/options.h"
#include "hwcheck/stress/output.h"
#include "hwcheck/stress/plan.h"
#include "hwcheck/system/cancel.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/processor.h"
#include "hwcheck/system/progress.h"
#include "hwcheck/system/terminal.h"

namespace hwcheck {
namespace {

// Turns the options of 'stress' into a plan, runs it on the chosen CPUs and settles the exit
// status. Validators check the values during the parse, and Define binds them to members. Run then
// completes arguments_ with the common options, seed, first batch and temperature limit, and has
// ResolveStressPlan make a plan of it. RunStress gets that plan with the output and the progress
// display, and the results are committed once the output object is gone.
CLI::Validator StepsOfABatch() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::string limit = std::to_string(HWSELFTEST_STRESS_MAX_BATCH);
            char* end = nullptr;
            // The digits are checked first because strtoul would take a sign or leading spaces,
            // and would wrap "-1" round to a huge number. Text that is not all digits becomes 0
            // and is refused along with a real 0.
            const unsigned long value =
                text.find_first_not_of("0123456789") == std::string::npos && !text.empty()
                    ? std::strtoul(text.c_str(), &end, 10)
                    : 0;
            if (value == 0 || value > HWSELFTEST_STRESS_MAX_BATCH)
                return "'" + text + "' is not a number of steps from 1 to " + limit;
            // Writes the number back without leading zeros, so "0100" is handed on as "100" and
            // not read as octal. This takes effect because --batch attaches the validator with
            // transform.
            text = std::to_string(value);
            return "";
        },
        "");
}

// 0 has to be refused, as maxTemperature_ uses it for no limit.
CLI::Validator Celsius() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // Needs no look at errno: "1e999" overflows to infinity, which is above 150. NaN fails
            // value > 0 and is refused as well.
            if (text.empty() || *end != '\0' || !(value > 0) || value > 150)
                return "'" + text + "' is not a temperature in degrees Celsius above 0 and at "
                                    "most 150, such as 90";
            return "";
        },
        "");
}

// Run completes arguments_ before it calls CommandLabel, which reads the result; called earlier,
// the label would lack --cpus and --duration.
class StressCommand final : public Command {
public:
    StressCommand()
        : Command("stress", "Look for a CPU that computes wrong: stress kernels on every CPU, "
                            "each result checked") {}

    void Define(CLI::App& app) override {
        app.add_option("--kernels", arguments_.kernels,
                       "Stress kernels to run, like int-multiply,fma-pd, or all (default: all "
                       "that this processor supports)")
            ->type_name("LIST")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    // An empty kernels text stands for the option left out, so an empty value
                    // given by hand is refused rather than taken for the default. The names
                    // themselves are not looked at here.
                    return text.empty() ? "--kernels has an empty name (write kernels like "
                                          "int-multiply,fma-pd, or all)"
                                        : "";
                },
                ""));
        app.add_option("--seed", seed_,
                       "Seed of the batches, as a failure's replay command gives it")
            ->type_name("SEED");
        app.add_option("--batch", arguments_.batch,
                       "Steps of a batch (default " +
                           std::to_string(HWSELFTEST_STRESS_DEFAULT_BATCH) + ")")
            ->type_name("STEPS")
            ->transform(StepsOfABatch());
        // Kept as text, so that Run can tell a batch number that was given from none and check its
        // form itself.
        app.add_option("--first-batch", firstBatch_,
                       "Batch to begin with (default 0), as a failure's replay command gives it")
            ->type_name("N");
        app.add_flag("--idle", arguments_.idle,
                     "Run in the lowest scheduling class, for machines in service");
        app.add_option("--max-temperature", maxTemperature_,
                       "Stop when the processor is hotter than CELSIUS (needs a sensor)")
            ->type_name("CELSIUS")
            ->check(Celsius());
        app.footer("Stress kernels: " + StressKernelNames() +
                   ".\n--duration SECONDS is the run's length (default 60); --cpus LIST chooses "
                   "the CPUs (default: every one this process may use).\nThe output options of "
                   "'hwcheck --help' apply here too, --raw apart.");
    }

    int Run(const CommonOptions& options) override {
        // The refusals come before the plan and the output file, so a wrong option leaves an
        // existing --output file untouched.
        if (options.format == Format::kRaw)
            return UsageError("--raw writes the library's check reports, and the stress run has "
                              "none",
                              "use --json or --format prometheus with 'stress'");
        if (options.perCpu)
            return UsageError("'stress' always runs one thread on each CPU, so --per-cpu has no "
                              "use",
                              "give --cpus to choose the CPUs");
        if (options.repeat || options.keepGoing)
            return UsageError("'stress' runs for --duration, and a failure ends no run early",
                              "give --duration SECONDS instead of --repeat and --keep-going");
        arguments_.cpuList = options.cpuList;
        arguments_.duration = options.duration;
        // ParseSeed gives nothing for text that is not a 64-bit number, and the run is then
        // refused rather than started with another seed.
        if (!seed_.empty()) {
            arguments_.seed = ParseSeed(seed_);
            if (!arguments_.seed)
                return UsageError("--seed '" + seed_ + "' is not a 64-bit number",
                                  "give it in decimal or as 0x hexadecimal, as a replay shows it");
        } else {
            std::random_device device;
            // One draw fills the upper 32 bits and another the lower. The cast must come before
            // the shift, since shifting a 32-bit value by 32 is undefined. The clock is mixed in
            // because the standard allows random_device to repeat its sequence, and runs would
            // then share a seed.
            arguments_.seed = (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                              static_cast<std::uint64_t>(
                                  std::chrono::steady_clock::now().time_since_epoch().count());
        }
        if (!firstBatch_.empty()) {
            std::optional<std::uint64_t> first = ParseSeed(firstBatch_);
            // ParseSeed is used for its 64-bit range but takes hexadecimal too, so "0x10" gets
            // past it and is refused by the test for digits. first may be read only after this
            // check.
            if (!first || firstBatch_.find_first_not_of("0123456789") != std::string::npos)
                return UsageError("--first-batch '" + firstBatch_ + "' is not a batch number",
                                  "give it in decimal, as a replay shows it");
            arguments_.firstBatch = *first;
        }
        if (maxTemperature_ > 0) {
            // Takes one reading up front, so that a limit that could not be watched is refused
            // before the run instead of having no effect.
            if (!ProcessorTemperatureC())
                return UsageError("--max-temperature needs a temperature sensor of the processor, "
                                  "and this machine shows none",
                                  "leave --max-temperature out, or load the sensor's driver "
                                  "(coretemp, k10temp)");
            arguments_.maxTemperature = maxTemperature_;
        }
        std::string error;
        // As with 'ram', an empty list means failure and error holds the reason.
        const std::vector<int> usable = UsableCpus(&error);
        if (usable.empty()) return UsageError(error, "check the CPU affinity hwcheck runs with");
        StressResolution resolution = ResolveStressPlan(arguments_, usable, OfflineCpus());
        // Without a plan the resolution carries error and remedy, the two halves of the message
        // that UsageError prints.
        if (!resolution.plan) return UsageError(resolution.error, resolution.remedy);

        // Opened once the plan stands, so options that cannot be resolved create no output file.
        std::optional<OutputFile> file;
        if (!OpenOutputFile(options, file)) return kExitUsage;
        InstallCancelHandler();
        int status;
        {
            // progress is declared before output because output may point to it and has to be
            // destroyed first. The block ends before the cancel message and the commit, so neither
            // happens while these objects are still in use.
            Progress progress(IsTerminal(kStderr));
            std::unique_ptr<StressOutput> output =
                MakeStressOutput(options.format, file ? file->stream() : stdout,
                                 progress.enabled() ? &progress : nullptr, CommandLabel());
            status = RunStress(*resolution.plan, *output, progress);
        }
        if (status == kExitCancelled)
            std::fprintf(stderr,
                         "hwcheck: cancelled with %s; the results above stop where the run "
                         "was cancelled\n",
                         CancelCause());
        // Partial results of a cancelled run are committed too. If that fails, kExitUsage replaces
        // whatever status the run had.
        if (!ResultsWritten(options, file)) return kExitUsage;
        return status == kExitCancelled ? CancelExitStatus() : status;
    }

private:
    // The Prometheus command label: "stress" and the options that change
    // what runs.
    std::string CommandLabel() const {
        // The seed is left out: it is new for each run without --seed, and in a Prometheus label
        // it would start a new time series each time. An example is "stress --kernels fma-pd
        // --duration 30".
        std::string label = "stress";
        if (!arguments_.kernels.empty()) label += " --kernels " + arguments_.kernels;
        if (!arguments_.cpuList.empty()) label += " --cpus " + arguments_.cpuList;
        // 0 stands for no --batch, so a run with the default steps shows none; the same goes for
        // duration below.
        if (arguments_.batch) label += " --batch " + std::to_string(arguments_.batch);
        if (arguments_.idle) label += " --idle";
        if (arguments_.duration > 0) label += Printf(" --duration %g", arguments_.duration);
        return label;
    }

    StressArguments arguments_;
    std::string seed_;
    // Decimal text of the batch to begin with; while it is empty, arguments_.firstBatch keeps its
    // initial value.
    std::string firstBatch_;
    // In degrees Celsius, with 0 for no limit. Run copies it to arguments_ only after a sensor has
    // answered.
    double maxTemperature_ = 0;
};

}  // namespace

std::unique_ptr<Command> MakeStressCommand() {
    return std::make_unique<StressCommand>();
}

}  // namespace hwcheck
