// The subcommands that run the library's checks or single tests: cpu,
// memory, run, and the default of both checks. Each chooses its steps; the
// rest (CPU binding, soak, output) is one path for all of them.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "cancel.h"
#include "catalog.h"
#include "command.h"
#include "cpus.h"
#include "gbk.h"
#include "progress.h"
#include "runner.h"
#include "terminal.h"

namespace hwcheck {
namespace {

// Runs steps with the common options and writes the results to standard
// output.
int RunSteps(std::vector<Step> steps, const CommonOptions& options) {
    Plan plan;
    plan.steps = std::move(steps);
    // These two flags feed the refusals below: hasCheck says some step yields a library report,
    // anyCpuStep that there is something to bind to a CPU.
    bool hasCheck = false;
    bool anyCpuStep = false;
    for (const Step& step : plan.steps) {
        hasCheck = hasCheck || step.kind != Step::Kind::kTest;
        // The kind is tested before step.test is read, because the check steps are built without a
        // test and only a kTest step carries one.
        anyCpuStep = anyCpuStep || step.kind == Step::Kind::kCpuCheck ||
                     (step.kind == Step::Kind::kTest && step.test->kind == TestKind::kCpu);
    }
    // A CPU list binds without --per-cpu being given, which is how --cpus implies it.
    bool bound = options.perCpu || !options.cpuList.empty();

    // The refusals come before the cancel handler, the output and the first test, so a bad
    // combination of options ends with a usage message and no partial results.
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
        if (allowed.empty()) return UsageError(error, "run hwcheck without --per-cpu or --cpus");
        // With --per-cpu alone the plan takes the whole allowed set; a list given with --cpus
        // takes its place, even when both options are present.
        if (options.cpuList.empty()) {
            plan.cpus = allowed;
        } else {
            plan.cpus = ParseCpuList(options.cpuList, &error);
            if (!plan.cpus) return UsageError("--cpus " + options.cpuList + ": " + error);
        }
        // ParseCpuList checks form and range but does not compare the list with the allowed set.
        // Both go into the plan, so a CPU such as 9 on a process limited to 0-7 is not refused
        // here.
        plan.allowedCpus = allowed;
    }
    // A given --repeat wins, a duration alone leaves the count at 0, and neither means one run. So
    // '--repeat 5 --duration 30' gives 5 with a duration of 30, '--duration 30' gives 0 with 30,
    // and no option gives 1 with no duration.
    plan.repeat = options.repeat ? options.repeat : options.duration > 0 ? 0 : 1;
    if (options.duration > 0) plan.duration = options.duration;
    plan.keepGoing = options.keepGoing;

    GbkToUtf8 gbk;
    // A missing converter stops the command before the run and not in the middle of it. Single
    // tests alone pass, since the names to convert come from the check reports.
    if (options.format == Format::kJson && hasCheck && !gbk.ok())
        return UsageError("cannot convert the reports' display names from GBK to UTF-8 (" +
                              gbk.error() + ")",
                          GbkToUtf8::remedy());
    if (options.format == Format::kRaw) ShowGbkOnConsole();

    // The handler goes in once no usage error can follow, and before the first step starts.
    InstallCancelHandler();
    OutputOptions outputOptions;
    outputOptions.format = options.format;
    // Colour needs all three conditions. A NO_COLOR that is set but empty turns it off too, as
    // getenv then returns an empty string and not null.
    outputOptions.colour = options.format == Format::kHuman && IsTerminal(kStdout) &&
                           std::getenv("NO_COLOR") == nullptr;
    // The duration is tested as well because '--repeat 1 --duration 30' has a count of 1 and is
    // still a soak.
    outputOptions.soak = plan.repeat != 1 || plan.duration.has_value();
    outputOptions.perCpu = plan.cpus.has_value();
    outputOptions.plannedRuns = plan.repeat;
    int status;
    {
        // The block ends the lives of output and progress before the messages below go to standard
        // error. Output is declared second and so destroyed first, while the progress object it
        // may point to still exists.
        Progress progress(IsTerminal(kStderr));
        std::unique_ptr<Output> output =
            MakeOutput(outputOptions, stdout, progress.enabled() ? &progress : nullptr, &gbk);
        status = RunPlan(plan, *output, progress);
    }
    // Results that could not be written outrank the run's own status: a run that passed, failed or
    // was cancelled ends with kExitUsage here.
    if (!StandardOutputWritten()) return kExitUsage;
    if (status == kExitCancelled) {
        std::fprintf(stderr,
                     "hwcheck: cancelled with %s; the results above stop where the run was "
                     "cancelled\n",
                     CancelCause());
        // kExitCancelled is a marker inside the program; the process status depends on what
        // cancelled the run, such as 130 for Ctrl-C and 143 for SIGTERM.
        return CancelExitStatus();
    }
    // This message and the next one only explain the status, which is then returned unchanged.
    if (status == kExitNotTested)
        std::fputs(
            "hwcheck: a memory test could not allocate its buffer (0x7001): the memory was "
            "not tested, which is no memory fault; free some memory and run it again\n",
            stderr);
    if (status == kExitUsage)
        std::fputs(
            "hwcheck: some chosen CPUs could not be used (see above); choose CPUs from "
            "the set this process may use\n",
            stderr);
    return status;
}

// cpu, memory and the default: whole checks.
class ChecksCommand final : public Command {
public:
    ChecksCommand(std::string name, std::string description, std::vector<Step> steps)
        : Command(std::move(name), std::move(description)), steps_(std::move(steps)) {}

    // Passes a copy of the steps, as RunSteps takes them by value and moves them into its plan.
    int Run(const CommonOptions& options) override { return RunSteps(steps_, options); }

private:
    std::vector<Step> steps_;
};

// run: single tests by name, each once per run.
class RunCommand final : public Command {
public:
    RunCommand() : Command("run", "Run single tests by name (see 'hwcheck list')") {}

    void Define(CLI::App& app) override {
        // CLI11 fills names_ while parsing, so this object has to live until then. The option is
        // not marked as required, so that an empty list reaches Run, which answers with its own
        // hint.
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
        // Every name is resolved before RunSteps is called, so a mistake in the last name keeps
        // the first test from running.
        for (const std::string& name : names_) {
            const TestEntry* test = FindTest(name);
            if (!test) {
                std::vector<std::string_view> suggestions = SuggestTests(name);
                std::string what = "unknown test '" + name + "'";
                // Three suggestions a, b and c become " (did you mean 'a', 'b' or 'c'?)": the
                // first opens the bracket, a middle one gets a comma, the last one gets 'or'. With
                // no suggestion the bracket is neither opened nor closed.
                for (std::size_t i = 0; i < suggestions.size(); ++i)
                    what += std::string(i == 0 ? " (did you mean '"
                                        : i + 1 < suggestions.size() ? ", '"
                                                                     : " or '") +
                            std::string(suggestions[i]) + "'";
                if (!suggestions.empty()) what += "?)";
                return UsageError(what, "'hwcheck list' shows every test name");
            }
            // insert reports false for a name already in the set. This follows the lookup, so an
            // unknown name given twice is reported as unknown.
            if (!seen.insert(name).second)
                return UsageError("test '" + name + "' is named twice",
                                  "name each test once and use --repeat to run tests again");
            // Steps keep the order in which the names were given; the set serves only to find
            // duplicates.
            steps.push_back({Step::Kind::kTest, test});
        }
        return RunSteps(std::move(steps), options);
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

std::unique_ptr<Command> MakeDefaultCommand() {
    // Main calls Run on this command directly when no subcommand was parsed, so it needs no name
    // to be chosen by. The CPU check comes first in its steps.
    return std::make_unique<ChecksCommand>(
        "", "", std::vector<Step>{{Step::Kind::kCpuCheck}, {Step::Kind::kMemCheck}});
}

std::unique_ptr<Command> MakeRunCommand() {
    return std::make_unique<RunCommand>();
}

}  // namespace hwcheck
