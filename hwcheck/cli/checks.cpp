// SPDX-License-Identifier: Apache-2.0
// The subcommands that run the library's checks or single tests: cpu,
// memory, run, and the default of both checks. Each chooses its steps; the
// rest (CPU binding, soak, output) is one path for all of them.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hwcheck/checks/catalog.h"
#include "hwcheck/checks/journal.h"
#include "hwcheck/checks/runner.h"
#include "hwcheck/cli/command.h"
#include "hwcheck/output/text.h"
#include "hwcheck/system/cancel.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/gbk.h"
#include "hwcheck/system/journal.h"
#include "hwcheck/system/progress.h"
#include "hwcheck/system/terminal.h"

namespace hwcheck {
namespace {

// Passes everything on to an output and keeps the reasons why CPUs could
// not be used, which standard error repeats in every format.
class NotPinnedReasons final : public Output {
public:
    // Keeps only a reference, so the wrapped output must outlive this object; RunSteps declares
    // the two in that order within one block.
    explicit NotPinnedReasons(Output& output) : output_(output) {}

    void BeginRun(unsigned long run) override { output_.BeginRun(run); }
    void Check(const CheckResult& result) override { output_.Check(result); }
    void Test(const TestResult& result) override { output_.Test(result); }
    void NotPinned(int cpu, const std::string& reason) override {
        // A soak reports the same unusable CPU again in each run. The set lets only the first
        // reason per CPU into the list, while the wrapped output still gets every call: a CPU
        // refused in three runs gives one reason and three forwarded calls.
        if (cpus_.insert(cpu).second) reasons_.push_back(reason);
        output_.NotPinned(cpu, reason);
    }
    void EndRun(unsigned long run, bool passed, bool cancelled) override {
        output_.EndRun(run, passed, cancelled);
    }
    void Finish(const Summary& summary) override { output_.Finish(summary); }

    const std::vector<std::string>& reasons() const { return reasons_; }

private:
    Output& output_;
    std::set<int> cpus_;
    std::vector<std::string> reasons_;
};

// The Prometheus command label: the subcommand (with its tests) and the
// options that change what runs, so that two different command lines never
// write the same series.
std::string CommandLabel(const std::string& command, const CommonOptions& options) {
    // The default command has an empty name, which would leave the label blank or starting with a
    // space.
    std::string label = command.empty() ? "default" : command;
    // A CPU list takes precedence over --per-cpu, as it does in RunSteps, so the label names the
    // binding that is really used. For example, "cpu" with the list 0,2 and three repeats becomes
    // "cpu --cpus 0,2 --repeat 3".
    if (!options.cpuList.empty()) label += " --cpus " + options.cpuList;
    else if (options.perCpu) label += " --per-cpu";
    if (options.repeat) label += " --repeat " + std::to_string(options.repeat);
    // %g drops trailing zeros, so 90.0 is written as 90 and 1.5 stays 1.5.
    if (options.duration > 0) label += Printf(" --duration %g", options.duration);
    if (options.keepGoing) label += " --keep-going";
    return label;
}

// Runs steps with the common options and writes the results to standard
// output or to the --output file. command names what runs: "" (the
// default), "cpu", "memory" or "run TEST...".
int RunSteps(const std::string& command, std::vector<Step> steps, const CommonOptions& options) {
    Plan plan;
    plan.steps = std::move(steps);
    bool hasCheck = false;
    bool anyCpuStep = false;
    // One pass gathers what the refusals below depend on. A whole memory check sets hasCheck but
    // not anyCpuStep, and a single memory test sets neither.
    for (const Step& step : plan.steps) {
        hasCheck = hasCheck || step.kind != Step::Kind::kTest;
        anyCpuStep = anyCpuStep || step.kind == Step::Kind::kCpuCheck ||
                     (step.kind == Step::Kind::kTest && step.test->kind == TestKind::kCpu);
    }
    bool bound = options.perCpu || !options.cpuList.empty();

    // These refusals, like those down to the GBK check, come before the output file is opened, so
    // a refused command line creates no file and runs no test.
    if (options.format == Format::kRaw && !hasCheck)
        return UsageError("--raw writes the library's check reports, and single tests have none",
                          "use --json with 'run'");
    if (options.format == Format::kRaw && bound)
        return UsageError("--raw cannot mark which CPU a report came from",
                          "use --json with --per-cpu or --cpus");
    if (bound && !anyCpuStep)
        return UsageError("--per-cpu and --cpus bind the CPU tests to CPUs, and none is chosen",
                          "run them with 'cpu', with no subcommand or with CPU tests in 'run'");
    if (bound) {
        std::string error;
        std::vector<int> allowed = AllowedCpus(&error);
        // An empty set means the query failed or left nothing to bind to; its error text becomes
        // the message.
        if (allowed.empty()) return UsageError(error, "run hwcheck without --per-cpu or --cpus");
        if (options.cpuList.empty()) {
            plan.cpus = allowed;
        } else {
            // CPUs outside the allowed set are not refused here. RunPlan compares the list with
            // allowedCpus, reports each such CPU through NotPinned and goes on with the others.
            plan.cpus = ParseCpuList(options.cpuList, &error);
            if (!plan.cpus) return UsageError("--cpus " + options.cpuList + ": " + error);
        }
        plan.allowedCpus = allowed;
    }
    // An explicit count wins, a duration alone means no limit on the count, and neither means a
    // single run. So --duration 60 gives 0, and adding --repeat 5 gives 5, where whichever limit
    // is reached first ends the soak.
    plan.repeat = options.repeat ? options.repeat : options.duration > 0 ? 0 : 1;
    // Left empty unless positive, because RunPlan tests for presence: a stored 0 would end a soak
    // after its first run.
    if (options.duration > 0) plan.duration = options.duration;
    plan.keepGoing = options.keepGoing;

    // Declared outside the block below because the output is handed its address. A converter that
    // is not ok stops only JSON with a whole check; other combinations go on with it.
    GbkToUtf8 gbk;
    if (options.format == Format::kJson && hasCheck && !gbk.ok())
        return UsageError("cannot convert the reports' display names from GBK to UTF-8 (" +
                              gbk.error() + ")",
                          GbkToUtf8::remedy());
    // Ctrl-C and SIGTERM are taken before the output file is made: a signal
    // between the two would end the process and leave its temporary file.
    InstallCancelHandler();
    std::optional<OutputFile> file;
    if (!OpenOutputFile(options, file)) return kExitUsage;
    std::FILE* out = file ? file->stream() : stdout;
    if (options.format == Format::kRaw && !file) ShowGbkOnConsole();

    OutputOptions outputOptions;
    outputOptions.format = options.format;
    // The mere presence of NO_COLOR turns colour off, even with an empty value.
    outputOptions.colour = options.format == Format::kHuman && !file && IsTerminal(kStdout) &&
                           std::getenv("NO_COLOR") == nullptr;
    outputOptions.command = CommandLabel(command, options);
    // The same condition by which RunPlan numbers its runs: --repeat 1 alone is no soak, but with
    // a duration it is one.
    outputOptions.soak = plan.repeat != 1 || plan.duration.has_value();
    outputOptions.perCpu = plan.cpus.has_value();
    outputOptions.plannedRuns = plan.repeat;
    int status;
    // This and journalLine are filled inside the block and printed after it, when the progress
    // line and the outputs no longer exist.
    std::vector<std::string> notPinned;
    std::string journalLine;
    {
        Progress progress(IsTerminal(kStderr));
        std::unique_ptr<Output> output =
            MakeOutput(outputOptions, out, progress.enabled() ? &progress : nullptr, &gbk);
        // RunPlan reports to journal, which is built on reasons, which forwards to output. Each
        // wrapper is declared after what it refers to, so it is destroyed first.
        NotPinnedReasons reasons(*output);
        JournalSummary journal(reasons);
        status = RunPlan(plan, journal, progress);
        notPinned = reasons.reasons();
        if (StderrIsJournal()) journalLine = journal.Line();
    }
    // Under systemd, one line that names what failed, before the notes.
    if (!journalLine.empty()) std::fputs(journalLine.c_str(), stderr);
    // Checked before the status is looked at: results that did not reach their place replace any
    // other outcome, even a failed test or a cancel.
    if (!ResultsWritten(options, file)) return kExitUsage;
    for (const std::string& reason : notPinned)
        std::fprintf(stderr, "hwcheck: %s\n", reason.c_str());
    if (status == kExitCancelled) {
        std::fprintf(stderr,
                     "hwcheck: cancelled with %s; the results above stop where the run was "
                     "cancelled\n",
                     CancelCause());
        return CancelExitStatus();
    }
    // RunPlan ranks a failure above this status, so no test failed when this note appears.
    if (status == kExitNotTested)
        std::fputs(
            "hwcheck: a memory test could not allocate its buffer (0x7001): the memory was "
            "not tested, which is no memory fault; free some memory and run it again\n",
            stderr);
    // Here the status can only come from RunPlan, since the earlier usage errors have returned. If
    // a test also failed, the status is the failure's and only the reasons printed above mention
    // the CPUs.
    if (status == kExitUsage)
        std::fputs(
            "hwcheck: some chosen CPUs could not be used; choose CPUs from the set this "
            "process may use\n",
            stderr);
    return status;
}

// cpu, memory and the default: whole checks.
class ChecksCommand final : public Command {
public:
    ChecksCommand(std::string name, std::string description, std::vector<Step> steps)
        : Command(std::move(name), std::move(description)), steps_(std::move(steps)) {}

    // RunSteps takes the steps by value, so steps_ is copied and stays intact.
    int Run(const CommonOptions& options) override { return RunSteps(name(), steps_, options); }

private:
    std::vector<Step> steps_;
};

// run: single tests by name, each once per run.
class RunCommand final : public Command {
public:
    RunCommand() : Command("run", "Run single tests by name (see 'hwcheck list')") {}

    void Define(CLI::App& app) override {
        // CLI11 keeps a reference to names_ and fills it while parsing, so this object must stay
        // alive and in place until then. A name without dashes makes it a positional argument.
        app.add_option("TEST", names_, "Test names, as 'hwcheck list' shows them");
        std::string testNames = "Tests:";
        for (const TestEntry& t : AllTests()) testNames += " " + std::string(t.name);
        app.footer(testNames + "\nThe options of 'hwcheck --help' apply here too.");
    }

    int Run(const CommonOptions& options) override {
        if (names_.empty())
            return UsageError("'run' needs the names of the tests to run",
                              "'hwcheck list' shows every test name");
        std::vector<Step> steps;
        std::set<std::string> seen;
        // The first bad name ends the command before any test has run, even if valid names came
        // before it.
        for (const std::string& name : names_) {
            const TestEntry* test = FindTest(name);
            if (!test) {
                std::vector<std::string_view> suggestions = SuggestTests(name);
                std::string what = "unknown test '" + name + "'";
                // The separator depends on the position: one suggestion reads (did you mean 'a'?),
                // three read (did you mean 'a', 'b' or 'c'?).
                for (std::size_t i = 0; i < suggestions.size(); ++i)
                    what += std::string(i == 0 ? " (did you mean '"
                                        : i + 1 < suggestions.size() ? ", '"
                                                                     : " or '") +
                            std::string(suggestions[i]) + "'";
                if (!suggestions.empty()) what += "?)";
                return UsageError(what, "'hwcheck list' shows every test name");
            }
            if (!seen.insert(name).second)
                return UsageError("test '" + name + "' is named twice",
                                  "name each test once and use --repeat to run tests again");
            // The runner dereferences the test of every kTest step, so a step is added only after
            // the lookup has succeeded.
            steps.push_back({Step::Kind::kTest, test});
        }
        std::string command = "run";
        // The names keep the order given, which is also the order of the steps, so "run a b" and
        // "run b a" get different labels.
        for (const std::string& name : names_) command += " " + name;
        return RunSteps(command, std::move(steps), options);
    }

private:
    std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Command> MakeCpuCommand() {
    return std::make_unique<ChecksCommand>("cpu", "Run the CPU check",
                                           std::vector<Step>{{Step::Kind::kCpuCheck}});
}

std::unique_ptr<Command> MakeMemoryCommand() {
    return std::make_unique<ChecksCommand>("memory", "Run the memory check",
                                           std::vector<Step>{{Step::Kind::kMemCheck}});
}

// The empty name is what CommandLabel turns into "default". The steps run in this order, the CPU
// check first.
std::unique_ptr<Command> MakeDefaultCommand() {
    return std::make_unique<ChecksCommand>(
        "", "", std::vector<Step>{{Step::Kind::kCpuCheck}, {Step::Kind::kMemCheck}});
}

std::unique_ptr<Command> MakeRunCommand() {
    return std::make_unique<RunCommand>();
}

}  // namespace hwcheck
