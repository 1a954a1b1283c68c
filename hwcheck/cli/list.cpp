// SPDX-License-Identifier: Apache-2.0
// hwcheck list: the tests that 'run' takes and the kernels that 'stress'
// takes, as text or JSON Lines.
#include <cstdio>

#include "hwcheck/checks/catalog.h"
#include "hwcheck/cli/command.h"
#include "hwcheck/system/exit_status.h"
#include "hwselftest_stress.h"
#include "report/json_allocator.h"

namespace hwcheck {
namespace {

// Prints the catalog of tests and then the stress kernels, as text under headings or as one JSON
// object a line. List gathers the whole output in one string, writes it with a single fputs and
// lets StandardOutputWritten decide the exit status. ListCommand::Run turns away formats and run
// options that do not fit before it calls List.
int List(bool json) {
    std::string text;
    TestKind previous = TestKind::kMemory;
    bool first = true;
    for (const TestEntry& t : AllTests()) {
        if (json) {
            // A fresh buffer and writer for each entry make its line a complete JSON document.
            hwselftest::JsonStringBuffer buffer;
            hwselftest::JsonWriter<hwselftest::JsonStringBuffer> w(buffer);
            w.StartObject();
            w.Key("test");
            w.String(t.name.data(), static_cast<rapidjson::SizeType>(t.name.size()));
            w.Key("kind");
            w.String(t.kind == TestKind::kCpu ? "cpu" : "memory");
            w.Key("description");
            w.String(t.description.data(), static_cast<rapidjson::SizeType>(t.description.size()));
            w.Key("checkItem");
            // A test without a check item gets null rather than no key, so the four keys are in
            // each test's line.
            if (t.itemName.empty())
                w.Null();
            else
                w.String(t.itemName.data(), static_cast<rapidjson::SizeType>(t.itemName.size()));
            w.EndObject();
            text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
            continue;
        }
        // A heading is due at the first entry and wherever the kind changes. first is needed
        // because previous starts as kMemory: a catalog that began with memory tests would get no
        // heading. Tests of one kind have to be adjacent, since the order CPU, memory, CPU would
        // print three headings.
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
        // Holds 199 characters and the null, with the newline last. With a name of up to 13
        // characters and the 16 of "  [memory check]", the fixed parts take 2 + 13 + 1 + 16 + 1 =
        // 33, which leaves 166 for the description.
        char line[200];
        std::snprintf(line, sizeof line, "  %-13s %.*s%s\n", std::string(t.name).c_str(),
                      static_cast<int>(t.description.size()), t.description.data(), where.c_str());
        text += line;
    }
    // The stress kernels, with whether this processor and its OS have
    // their extension; JSON's lines name a "kernel", not a "test".
    if (!json) text += "Stress kernels ('hwcheck stress --kernels', or all):\n";
    for (int k = 0; k < hwselftest_stress_kernels(); ++k) {
        const bool supported = hwselftest_stress_supported(k) != 0;
        if (json) {
            hwselftest::JsonStringBuffer buffer;
            hwselftest::JsonWriter<hwselftest::JsonStringBuffer> w(buffer);
            w.StartObject();
            w.Key("kernel");
            w.String(hwselftest_stress_name(k));
            w.Key("kind");
            w.String("stress");
            w.Key("extension");
            w.String(hwselftest_stress_extension(k));
            w.Key("instructions");
            w.String(hwselftest_stress_instructions(k));
            w.Key("supported");
            w.Bool(supported);
            w.EndObject();
            text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
            continue;
        }
        // The name and extension in columns; the instructions may be long.
        char columns[64];
        // Short names and extensions are padded, so the instructions begin after 2 + 20 + 1 + 16 +
        // 1 = 40 characters. The buffer leaves 23 more for longer ones.
        std::snprintf(columns, sizeof columns, "  %-20s %-16s ", hwselftest_stress_name(k),
                      hwselftest_stress_extension(k));
        text += columns + std::string(hwselftest_stress_instructions(k)) +
                (supported ? "" : "  [unsupported here]") + "\n";
    }
    std::fputs(text.c_str(), stdout);
    return StandardOutputWritten() ? kExitPassed : kExitUsage;
}

class ListCommand final : public Command {
public:
    ListCommand()
        : Command("list", "List the tests that 'run' takes and the kernels of 'stress'") {}

    int Run(const CommonOptions& options) override {
        if (options.format == Format::kRaw || options.format == Format::kPrometheus)
            return UsageError("'list' writes text or --json only",
                              "run it without --raw or --format prometheus");
        // Options that would have no effect are refused rather than ignored. A repeat or duration
        // of 0 means not given, as their validators let no 0 through.
        if (options.perCpu || !options.cpuList.empty() || options.repeat || options.duration ||
            options.keepGoing)
            return UsageError("'list' only shows the test names and takes no run options",
                              "give those options to 'run' instead");
        return List(options.format == Format::kJson);
    }
};

}  // namespace

std::unique_ptr<Command> MakeListCommand() {
    return std::make_unique<ListCommand>();
}

}  // namespace hwcheck
