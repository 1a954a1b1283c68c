// SPDX-License-Identifier: Apache-2.0
// A subcommand of hwcheck. main.cpp adds each one of cli/commands.cpp's table
// to the command line, parses it, checks the options every subcommand
// shares, and runs the one chosen (or, with none, the default command).
//
// A new subcommand needs:
// - a file of its own in cli/ with a class derived from Command and a Make
//   function declared below, and a line in MakeCommands (commands.cpp),
//   which sets its place in 'hwcheck --help'; the file goes into the
//   hwcheck executable's sources in CMakeLists.txt;
// - in Define, its own options; in Run, a refusal (UsageError) of each
//   common option that does not apply to it (CommonOptions);
// - its engine in a folder of its own beside checks/ and ram/, which
//   reports to an interface of its own and writes through one Writer
//   (output/writer.h), so that a failed write stops it as it stops the
//   others; its Prometheus format through output/prometheus.h with a
//   command label naming the command line;
// - its results opened with OpenOutputFile and closed with ResultsWritten,
//   InstallCancelHandler before its threads start, and a status of
//   exit_status.h (CancelExitStatus after a cancel);
// - its line in main.cpp's exit status footer if it adds a status, and its
//   tests: a process test in tests/hwcheck and its command lines in the
//   comparison of the Linux and Windows builds (compare_hwcheck.sh).
#ifndef HWCHECK_CLI_COMMAND_H
#define HWCHECK_CLI_COMMAND_H

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hwcheck/cli/options.h"
#include "hwcheck/system/output_file.h"

namespace hwcheck {

class Command {
public:
    Command(std::string name, std::string description)
        : name_(std::move(name)), description_(std::move(description)) {}
    virtual ~Command() = default;

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }

    // Adds the options of its own to its subcommand.
    virtual void Define(CLI::App&) {}
    // Runs after the command line was parsed and the format chosen; returns
    // the exit status (exit_status.h).
    virtual int Run(const CommonOptions& options) = 0;

private:
    std::string name_;
    std::string description_;
};

// The subcommands in the order 'hwcheck --help' lists them.
std::vector<std::unique_ptr<Command>> MakeCommands();
// With no subcommand: the CPU check, then the memory check.
std::unique_ptr<Command> MakeDefaultCommand();

std::unique_ptr<Command> MakeCpuCommand();
std::unique_ptr<Command> MakeMemoryCommand();
std::unique_ptr<Command> MakeRunCommand();
std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeRamCommand();
std::unique_ptr<Command> MakeStressCommand();

inline constexpr const char* kHelpHint = "run 'hwcheck --help' for the subcommands and options";

// Says on standard error what is wrong and what to do; returns the usage
// exit status.
int UsageError(const std::string& what, const std::string& todo = kHelpHint);

// Whether everything written to standard output reached it; says why not on
// standard error.
bool StandardOutputWritten();

// With --output, creates the file's temporary file in file; false, after
// saying why on standard error, when it cannot be made.
bool OpenOutputFile(const CommonOptions& options, std::optional<OutputFile>& file);

// Whether the results reached their place: the --output file renamed over
// its path, or everything written to standard output; says why not on
// standard error.
bool ResultsWritten(const CommonOptions& options, std::optional<OutputFile>& file);

}  // namespace hwcheck

#endif  // HWCHECK_CLI_COMMAND_H
