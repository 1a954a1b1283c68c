// hwcheck: runs the library's CPU and memory checks, or single tests, and
// writes the results for people (text), for tools (JSON Lines, the raw
// reports) or for Prometheus (a textfile-collector file).
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cancel.h"
#include "catalog.h"
#include "cpus.h"
#include "gbk.h"
#include "output.h"
#include "progress.h"
#include "runner.h"
#include "terminal.h"

namespace {

using namespace hwcheck;

constexpr const char* kHelpHint = "run 'hwcheck --help' for the subcommands and options";

int UsageError(const std::string& what, const std::string& todo = kHelpHint) {
    std::fprintf(stderr, "hwcheck: %s; %s\n", what.c_str(), todo.c_str());
    return kExitUsage;
}

CLI::Validator WholeNumberAtLeastOne() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            unsigned long long value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc() || end != text.data() + text.size() || value == 0)
                return "'" + text + "' is not a whole number of runs from 1 up";
            return "";
        },
        "");
}

CLI::Validator PositiveSeconds() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || errno != 0 || !(value > 0) || value > 1e9)
                return "'" + text +
                       "' is not a number of seconds greater than 0, such as 30 or 0.5";
            return "";
        },
        "");
}

// Whether everything written to standard output reached it; says why not on
// standard error.
bool StandardOutputWritten() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // errno is that of the failed write when nothing changed it since;
    // Windows' C runtime leaves it 0 for a closed pipe.
    std::fprintf(stderr,
                 "hwcheck: cannot write the results to standard output (%s); "
                 "check the file or pipe it goes to\n",
                 errno != 0 ? std::strerror(errno) : "a write failed");
    return false;
}

int List(bool json) {
    std::string text;
    TestKind previous = TestKind::kMemory;
    bool first = true;
    for (const TestEntry& t : AllTests()) {
        if (json) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
            w.StartObject();
            w.Key("test");
            w.String(t.name.data(), static_cast<rapidjson::SizeType>(t.name.size()));
            w.Key("kind");
            w.String(t.kind == TestKind::kCpu ? "cpu" : "memory");
            w.Key("description");
            w.String(t.description.data(), static_cast<rapidjson::SizeType>(t.description.size()));
            w.Key("checkItem");
            if (t.itemName.empty())
                w.Null();
            else
                w.String(t.itemName.data(), static_cast<rapidjson::SizeType>(t.itemName.size()));
            w.EndObject();
            text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
            continue;
        }
        if (first || t.kind != previous) {
            text += t.kind == TestKind::kCpu
                        ? "CPU tests (--per-cpu runs them on every CPU):\n"
                        : "Memory tests (each over a 2 MiB buffer of its own):\n";
            previous = t.kind;
            first = false;
        }
        std::string where;
        if (!t.itemName.empty())
            where = t.kind == TestKind::kCpu ? "  [CPU check]" : "  [memory check]";
        char line[200];
        std::snprintf(line, sizeof line, "  %-13s %.*s%s\n", std::string(t.name).c_str(),
                      static_cast<int>(t.description.size()), t.description.data(), where.c_str());
        text += line;
    }
    std::fputs(text.c_str(), stdout);
    return StandardOutputWritten() ? kExitPassed : kExitUsage;
}

int Main(int argc, char** argv) {
    CLI::App app("Runs the hwselftest CPU and memory checks on this machine.", "hwcheck");
    app.fallthrough();
    app.allow_extras();
    app.footer(
        "With no subcommand, runs the CPU check and the memory check.\n"
        "Exit status: 0 all passed, 1 a check or test failed, 2 usage or environment error,\n"
        "130 cancelled with Ctrl-C (a second Ctrl-C exits at once). A test of an extension the\n"
        "processor does not report did not run (n/a, \"unsupported\") and is no failure.");
    app.set_version_flag("--version", std::string("hwcheck ") + HWCHECK_VERSION);

    bool json = false;
    bool raw = false;
    std::string format;
    bool perCpu = false;
    std::string cpuList;
    unsigned long repeat = 0;
    double duration = 0;
    bool keepGoing = false;
    app.add_flag("--json", json, "Write JSON Lines, display names converted to UTF-8");
    app.add_flag("--raw", raw, "Write the library's check reports byte for byte");
    app.add_option("--format", format, "Output format")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"human", "json", "raw", "prometheus"}));
    app.add_flag("--per-cpu", perCpu, "Run the CPU tests once on each CPU this process may use");
    app.add_option("--cpus", cpuList,
                   "Run the CPU tests on these CPUs (like 0-3,8); implies --per-cpu")
        ->type_name("LIST");
    app.add_option("--repeat", repeat, "Run everything N times (a soak)")
        ->type_name("N")
        ->check(WholeNumberAtLeastOne());
    app.add_option("--duration", duration, "Run again and again for SECONDS")
        ->type_name("SECONDS")
        ->check(PositiveSeconds());
    app.add_flag("--keep-going", keepGoing, "In a soak, go on after a failed run");

    CLI::App* cpu = app.add_subcommand("cpu", "Run the CPU check");
    CLI::App* memory = app.add_subcommand("memory", "Run the memory check");
    CLI::App* run = app.add_subcommand("run", "Run single tests by name (see 'hwcheck list')");
    std::vector<std::string> names;
    run->add_option("TEST", names, "Test names, as 'hwcheck list' shows them");
    std::string testNames = "Tests:";
    for (const TestEntry& t : AllTests()) testNames += " " + std::string(t.name);
    run->footer(testNames + "\nThe options of 'hwcheck --help' apply here too.");
    CLI::App* list = app.add_subcommand("list", "List the tests that 'run' takes");
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return kExitPassed;
    } catch (const CLI::CallForVersion&) {
        std::printf("hwcheck %s\n", HWCHECK_VERSION);
        return kExitPassed;
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }
    if (std::vector<std::string> extra = app.remaining(); !extra.empty()) {
        const std::string& arg = extra.front();
        if (!arg.empty() && arg[0] == '-') return UsageError("unknown option '" + arg + "'");
        if (app.get_subcommands().empty())
            return UsageError("unknown subcommand '" + arg + "'",
                              "the subcommands are cpu, memory, run and list");
        return UsageError("unexpected argument '" + arg + "'");
    }

    // The output format.
    Format outputFormat = Format::kHuman;
    int formatsGiven = (json ? 1 : 0) + (raw ? 1 : 0) + (format.empty() ? 0 : 1);
    if (json) outputFormat = Format::kJson;
    if (raw) outputFormat = Format::kRaw;
    if (format == "json") outputFormat = Format::kJson;
    if (format == "raw") outputFormat = Format::kRaw;
    if (format == "prometheus") outputFormat = Format::kPrometheus;
    if (formatsGiven > 1 &&
        !(formatsGiven == 2 && ((json && format == "json") || (raw && format == "raw"))))
        return UsageError("--json, --raw and --format choose different output formats",
                          "give only one of them");

    if (list->parsed()) {
        if (outputFormat == Format::kRaw || outputFormat == Format::kPrometheus)
            return UsageError("'list' writes text or --json only",
                              "run it without --raw or --format prometheus");
        if (perCpu || !cpuList.empty() || repeat || duration || keepGoing)
            return UsageError("'list' only shows the test names and takes no run options",
                              "give those options to 'run' instead");
        return List(outputFormat == Format::kJson);
    }

    Plan plan;
    if (run->parsed() && names.empty())
        return UsageError("'run' needs the names of the tests to run",
                          "'hwcheck list' shows every test name");
    if (run->parsed()) {
        std::set<std::string> seen;
        for (const std::string& name : names) {
            const TestEntry* test = FindTest(name);
            if (!test) {
                std::string_view suggestion = SuggestTest(name);
                std::string what = "unknown test '" + name + "'";
                if (!suggestion.empty())
                    what += " (did you mean '" + std::string(suggestion) + "'?)";
                return UsageError(what, "'hwcheck list' shows every test name");
            }
            if (!seen.insert(name).second)
                return UsageError("test '" + name + "' is named twice",
                                  "name each test once and use --repeat to run tests again");
            plan.steps.push_back({Step::Kind::kTest, test});
        }
    } else {
        if (!memory->parsed()) plan.steps.push_back({Step::Kind::kCpuCheck});
        if (!cpu->parsed()) plan.steps.push_back({Step::Kind::kMemCheck});
    }

    if (outputFormat == Format::kRaw && run->parsed())
        return UsageError("--raw writes the library's check reports, and single tests have none",
                          "use --json with 'run'");
    if (outputFormat == Format::kRaw && (perCpu || !cpuList.empty()))
        return UsageError("--raw cannot mark which CPU a report came from",
                          "use --json with --per-cpu or --cpus");

    bool anyCpuStep = false;
    for (const Step& step : plan.steps)
        anyCpuStep = anyCpuStep || step.kind == Step::Kind::kCpuCheck ||
                     (step.kind == Step::Kind::kTest && step.test->kind == TestKind::kCpu);
    if ((perCpu || !cpuList.empty()) && !anyCpuStep)
        return UsageError("--per-cpu and --cpus bind the CPU tests to CPUs, and none is chosen",
                          "run them with 'cpu', with no subcommand or with CPU tests in 'run'");
    if (perCpu || !cpuList.empty()) {
        std::string error;
        std::vector<int> allowed = AllowedCpus(&error);
        if (allowed.empty()) return UsageError(error, "run hwcheck without --per-cpu or --cpus");
        if (cpuList.empty()) {
            plan.cpus = allowed;
        } else {
            plan.cpus = ParseCpuList(cpuList, &error);
            if (!plan.cpus) return UsageError("--cpus " + cpuList + ": " + error);
        }
        plan.allowedCpus = allowed;
    }
    plan.repeat = repeat ? repeat : duration > 0 ? 0 : 1;
    if (duration > 0) plan.duration = duration;
    plan.keepGoing = keepGoing;

    GbkToUtf8 gbk;
    bool hasCheck = !run->parsed();
    if (outputFormat == Format::kJson && hasCheck && !gbk.ok())
        return UsageError("cannot convert the reports' display names from GBK to UTF-8 (" +
                              gbk.error() + ")",
                          GbkToUtf8::remedy());
    if (outputFormat == Format::kRaw) ShowGbkOnConsole();

    InstallCancelHandler();
    OutputOptions options;
    options.format = outputFormat;
    options.colour = outputFormat == Format::kHuman && IsTerminal(kStdout) &&
                     std::getenv("NO_COLOR") == nullptr;
    options.soak = plan.repeat != 1 || plan.duration.has_value();
    options.perCpu = plan.cpus.has_value();
    options.plannedRuns = plan.repeat;
    int status;
    {
        Progress progress(IsTerminal(kStderr));
        std::unique_ptr<Output> output =
            MakeOutput(options, stdout, progress.enabled() ? &progress : nullptr, &gbk);
        status = RunPlan(plan, *output, progress);
    }
    if (status == kExitCancelled)
        std::fputs(
            "hwcheck: cancelled with Ctrl-C; the results above stop where the run was "
            "cancelled\n",
            stderr);
    if (!StandardOutputWritten()) return kExitUsage;
    if (status == kExitUsage)
        std::fputs(
            "hwcheck: some chosen CPUs could not be used (see above); choose CPUs from "
            "the set this process may use\n",
            stderr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    hwcheck::PrepareStandardStreams();
    return Main(argc, argv);
}
