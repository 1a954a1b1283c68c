// SPDX-License-Identifier: Apache-2.0
// hwcheck ram: the RAM test over as much memory as asked, with one bound
// thread per CPU (ram/run.h), in the three formats of ram/output.h.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include "hwcheck/cli/command.h"
#include "hwcheck/output/text.h"
#include "hwcheck/ram/journal.h"
#include "hwcheck/ram/memory_figures.h"
#include "hwcheck/ram/options.h"
#include "hwcheck/ram/output.h"
#include "hwcheck/system/cancel.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/journal.h"
#include "hwcheck/system/progress.h"
#include "hwcheck/system/terminal.h"
#include "hwcheck/version.h"

namespace hwcheck {
namespace {

// Turns the options of 'ram' into a plan, runs it and settles the exit status. CLI11 parses into
// the members that Define binds; Run adds the common options, has ResolveRamPlan check them
// against the allowed CPUs, opens the output and gives RunRam a journal built on the chosen
// output. The order matters: the cancel handler comes first, the plan is settled before the output
// file is opened, and the file is committed after the output object is gone.
class RamCommand final : public Command {
public:
    RamCommand()
        : Command("ram", "Test the RAM: as much as --size asks, one thread on each CPU") {}

    // The options are bound to members by reference, so the command must stay alive and in place
    // until the parse is over.
    void Define(CLI::App& app) override {
        app.add_option("--size", arguments_.size,
                       "Memory to test: bytes like 512M, 4G (powers of 1024), or a share of "
                       "the memory available now like 80%")
            ->type_name("SIZE");
        app.add_option("--threads", arguments_.threads,
                       "Test threads, each bound to a CPU of its own (default: one on every "
                       "CPU this process may use, or on each of --cpus)")
            ->type_name("N")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    unsigned long value = 0;
                    auto [end, ec] =
                        std::from_chars(text.data(), text.data() + text.size(), value);
                    // 0 is refused because a thread count of 0 stands for no --threads. from_chars
                    // takes no plus sign or leading space, and the test of end refuses trailing
                    // text, so "+4", " 4" and "4x" all fail.
                    if (ec != std::errc() || end != text.data() + text.size() || value == 0)
                        return "'" + text + "' is not a whole number of threads from 1 up";
                    return "";
                },
                ""));
        app.add_option("--passes", arguments_.passes,
                       "Passes over every chosen test (default 1; with --duration: no limit)")
            ->type_name("N")
            ->transform(DecimalCount("passes"));
        app.add_option("--tests", arguments_.tests,
                       "RAM tests to run, like own-address,march-random, or all (default: all "
                       "but bit-fade and narrow-writes)")
            ->type_name("LIST");
        // Kept as text until Run, since ParseSeed reads hexadecimal as well as decimal, and an
        // empty text tells that no seed was given.
        app.add_option("--seed", seed_,
                       "Seed of the random patterns, as a summary gave it, to repeat a run")
            ->type_name("SEED");
        app.add_flag("--stop-on-fault", arguments_.stopOnFault,
                     "End the run at the first fault, for quick triage");
        app.add_option("--fade-seconds", arguments_.fadeSeconds,
                       "bit-fade's wait before each of its two verifies (default 300)")
            ->type_name("SECONDS")
            ->check(PositiveSeconds());
        app.footer("RAM tests: " + RamTestNames() +
                   ".\n--duration SECONDS stops the test after SECONDS, mid-pass if need be; "
                   "--cpus LIST chooses the CPUs of the threads.\nThe output options of "
                   "'hwcheck --help' apply here too, --raw apart.");
    }

    int Run(const CommonOptions& options) override {
        // Ctrl-C and SIGTERM are taken from here on, before the output file
        // exists: a signal while it is being made cancels the run like any
        // other, and never ends the process with the temporary file left
        // behind.
        InstallCancelHandler();
        if (options.format == Format::kRaw)
            return UsageError("--raw writes the library's check reports, and the RAM test has none",
                              "use --json or --format prometheus with 'ram'");
        if (options.perCpu)
            return UsageError("'ram' always runs one thread on each CPU, so --per-cpu has no use",
                              "give --cpus or --threads to choose the CPUs");
        if (options.repeat || options.keepGoing)
            return UsageError("'ram' repeats with --passes, and a fault ends no pass early",
                              "give --passes N instead of --repeat and --keep-going");
        // These two are parsed as common options, outside arguments_. They must be copied before
        // ResolveRamPlan and CommandLabel read them.
        arguments_.cpuList = options.cpuList;
        arguments_.duration = options.duration;
        // Without --seed the argument stays unset, and the seed that StartFacts reports is the one
        // in the plan.
        if (!seed_.empty()) {
            arguments_.seed = ParseSeed(seed_);
            if (!arguments_.seed)
                return UsageError("--seed '" + seed_ + "' is not a 64-bit number",
                                  "give it in decimal or as 0x hexadecimal, as a summary shows it");
        }
        std::string error;
        // An empty list is the sign of failure, and error then says why.
        std::vector<int> allowed = AllowedCpus(&error);
        if (allowed.empty()) return UsageError(error, "check the CPU affinity hwcheck runs with");
        // The memory figures depend on the number of threads, which is not known here when
        // --threads is left out. So they are read through a callback that is given the count.
        RamResolution resolution = ResolveRamPlan(
            arguments_, [](std::size_t threads) { return ReadAllowanceInputs(threads); }, allowed);
        if (!resolution.plan) return UsageError(resolution.error, resolution.remedy);
        // Notes do not stop the run. They go to stderr, so JSON or Prometheus results on standard
        // output stay parseable.
        for (const std::string& note : resolution.notes)
            std::fprintf(stderr, "hwcheck: %s\n", note.c_str());

        std::optional<OutputFile> file;
        if (!OpenOutputFile(options, file)) return kExitUsage;
        int status;
        // Declared outside the block because status and this line are needed after the objects in
        // it are gone.
        std::string journalLine;
        {
            // The block ends the lives of these objects before the messages below are printed and
            // the file is committed. They go in reverse order, and that order is needed: journal
            // is built on output, and output may point to progress.
            Progress progress(IsTerminal(kStderr));
            std::unique_ptr<RamOutput> output =
                MakeRamOutput(options.format, file ? file->stream() : stdout,
                              progress.enabled() ? &progress : nullptr, CommandLabel());
            // The start facts go straight to output, ahead of the results that RunRam sends by way
            // of journal.
            output->Begin(StartFacts(*resolution.plan));
            RamJournalSummary journal(*output);
            status = RunRam(*resolution.plan, journal, progress);
            // The line has to be taken while journal exists, but is printed after the block, once
            // progress no longer has the use of stderr.
            if (StderrIsJournal()) journalLine = journal.Line();
        }
        // Under systemd, one line that says what the test found.
        if (!journalLine.empty()) std::fputs(journalLine.c_str(), stderr);
        if (status == kExitCancelled)
            std::fprintf(stderr,
                         "hwcheck: cancelled with %s; the results above stop where the test "
                         "was cancelled\n",
                         CancelCause());
        // A run that could not be made (its memory, a thread or a CPU
        // refused, said above) has written its start line at most: the old
        // --output file is kept rather than replaced by a run that did not
        // happen.
        if (status == kExitUsage && file) {
            std::fprintf(stderr, "hwcheck: --output %s was left as it was\n",
                         options.outputPath.c_str());
            return kExitUsage;
        }
        // A cancelled run comes through here too, so its partial results are kept. A failed write
        // outranks what the test found: a run that passed but could not be saved ends with
        // kExitUsage.
        if (!ResultsWritten(options, file)) return kExitUsage;
        // kExitCancelled marks the case within hwcheck; the process ends with the status from
        // CancelExitStatus instead.
        return status == kExitCancelled ? CancelExitStatus() : status;
    }

private:
    // Reads the plan rather than arguments_, so the start line tells what is really run: for
    // --size 80% it has the number of bytes that the share came to.
    static RamStartFacts StartFacts(const RamPlan& plan) {
        RamStartFacts facts;
        facts.version = kVersion;
        facts.start = std::chrono::system_clock::now();
        facts.size = plan.bytes;
        facts.threads = plan.cpus.size();
        facts.cpus = FormatCpuList(plan.cpus);
        facts.seed = plan.seed;
        facts.tests = plan.tests;
        facts.passes = plan.passes;
        facts.duration = plan.duration;
        facts.kernel = HostKernel();
        return facts;
    }

    // The Prometheus command label: "ram" and the options that change what
    // runs, as the checks' files name theirs.
    std::string CommandLabel() const {
        // Built from the options as typed, not from the plan: --size 4G --passes 2 gives "ram
        // --size 4G --passes 2". Numbers of 0 stand for options not given and are left out.
        std::string label = "ram --size " + arguments_.size;
        if (!arguments_.tests.empty()) label += " --tests " + arguments_.tests;
        if (!arguments_.cpuList.empty()) label += " --cpus " + arguments_.cpuList;
        if (arguments_.threads) label += " --threads " + std::to_string(arguments_.threads);
        if (arguments_.passes) label += " --passes " + std::to_string(arguments_.passes);
        if (arguments_.stopOnFault) label += " --stop-on-fault";
        // %g writes 30 as "30" and 0.5 as "0.5", where std::to_string would write "30.000000".
        if (arguments_.duration > 0) label += Printf(" --duration %g", arguments_.duration);
        return label;
    }

    // Filled in two steps, by CLI11 during the parse and by Run from the common options and seed_,
    // so it is complete only once Run has got past both.
    RamArguments arguments_;
    std::string seed_;
};

}  // namespace

std::unique_ptr<Command> MakeRamCommand() {
    return std::make_unique<RamCommand>();
}

}  // namespace hwcheck
