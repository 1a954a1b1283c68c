// SPDX-License-Identifier: Apache-2.0
// hwcheck: runs the library's CPU and memory checks, or single tests, and
// writes the results for people (text), for tools (JSON Lines, the raw
// reports) or for Prometheus (a textfile-collector file).
//
// This file is the dispatch: it builds the command line from the
// subcommands of cli/commands.cpp and the common options, parses it, and runs
// the subcommand chosen. Whatever escapes it (memory that ran out, a thread
// that could not start) ends hwcheck here with a message and status 2; what
// was written before is whole, as every piece of output is written at once.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "hwcheck/cli/arguments.h"
#include "hwcheck/cli/command.h"
#include "hwcheck/cli/options.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/terminal.h"
#include "hwcheck/version.h"

namespace {

using namespace hwcheck;

// "cpu, memory, run and list".
std::string NameList(const std::vector<std::unique_ptr<Command>>& commands) {
    std::string text;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) text += i + 1 == commands.size() ? " and " : ", ";
        text += commands[i]->name();
    }
    return text;
}

int Main(std::vector<std::string> args) {
    CLI::App app("Runs the hwselftest CPU and memory checks on this machine.", "hwcheck");
    app.fallthrough();
    app.allow_extras();
    app.footer(
        "With no subcommand, runs the CPU check and the memory check.\n"
        "Exit status: 0 all passed, 1 a check or test failed, 2 usage or environment error\n"
        "(out of memory too), 3 a memory test could not get its buffer (nothing failed, the\n"
        "memory was not tested) or a stress kernel failed on every CPU (a fault of hwcheck),\n"
        "130 cancelled with Ctrl-C, 143 stopped by SIGTERM (a second\n"
        "one exits at once). A test of an extension the processor does not report did not run\n"
        "(n/a, \"unsupported\") and is no failure.");
    app.set_version_flag("--version", std::string("hwcheck ") + kVersion);

    FormatFlags formatFlags;
    CommonOptions options;
    AddCommonOptions(app, formatFlags, options);

    std::vector<std::unique_ptr<Command>> commands = MakeCommands();
    std::vector<CLI::App*> subcommands;
    for (const std::unique_ptr<Command>& command : commands) {
        subcommands.push_back(app.add_subcommand(command->name(), command->description()));
        command->Define(*subcommands.back());
    }
    app.require_subcommand(0, 1);

    try {
        // CLI11 takes the arguments last first.
        std::reverse(args.begin(), args.end());
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return StandardOutputWritten() ? kExitPassed : kExitUsage;
    } catch (const CLI::CallForVersion&) {
        std::printf("hwcheck %s\n", kVersion);
        return StandardOutputWritten() ? kExitPassed : kExitUsage;
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }
    if (std::vector<std::string> extra = app.remaining(); !extra.empty()) {
        const std::string& arg = extra.front();
        if (!arg.empty() && arg[0] == '-') return UsageError("unknown option '" + arg + "'");
        if (app.get_subcommands().empty())
            return UsageError("unknown subcommand '" + arg + "'",
                              "the subcommands are " + NameList(commands));
        return UsageError("unexpected argument '" + arg + "'");
    }

    std::optional<Format> format = ChooseFormat(formatFlags);
    if (!format)
        return UsageError("--json, --raw and --format choose different output formats",
                          "give only one of them");
    options.format = *format;

    for (std::size_t i = 0; i < commands.size(); ++i)
        if (subcommands[i]->parsed()) return commands[i]->Run(options);
    return MakeDefaultCommand()->Run(options);
}

// The last word when hwcheck cannot go on; it allocates nothing.
int Stopped(const char* what, const char* detail) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "hwcheck: stopped: %s%s%s; the results above are complete, the rest did not "
                 "run\n",
                 what, detail[0] != '\0' ? ": " : "", detail);
    return hwcheck::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        hwcheck::PrepareStandardStreams();
        return Main(hwcheck::CommandLineArguments(argc, argv));
    } catch (const std::bad_alloc&) {
        return Stopped("out of memory", "");
    } catch (const std::system_error& e) {
        return Stopped("a system call failed", e.what());
    } catch (const std::exception& e) {
        return Stopped("an internal error", e.what());
    }
}
