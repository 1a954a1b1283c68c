// SPDX-License-Identifier: Apache-2.0
// The options of 'hwcheck --help', which every subcommand takes: the output
// format, the CPUs to bind to and the soak. Each subcommand says which of
// them apply to it.
#ifndef HWCHECK_CLI_OPTIONS_H
#define HWCHECK_CLI_OPTIONS_H

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "hwcheck/output/format.h"

namespace hwcheck {

// The three ways of choosing the format, as given.
struct FormatFlags {
    bool json = false;
    bool raw = false;
    std::string format;
};

struct CommonOptions {
    Format format = Format::kHuman;
    bool perCpu = false;
    std::string cpuList;
    unsigned long repeat = 0;
    double duration = 0;
    bool keepGoing = false;
    std::string outputPath;  // --output: empty for standard output
};

// Adds the options to app, to be parsed into flags and options.
void AddCommonOptions(CLI::App& app, FormatFlags& flags, CommonOptions& options);

// The format the flags choose; nothing when they choose different ones.
std::optional<Format> ChooseFormat(const FormatFlags& flags);

// The most runs --repeat takes (and passes 'ram --passes'), and the longest
// --duration in seconds: the same on every platform (a count is 32 bits on
// some).
inline constexpr unsigned long kMaxRepeat = 1000000000;
inline constexpr double kMaxDuration = 1e9;

// Checks of option values, with messages that say what is expected. A
// count ("runs", "passes") is turned into plain decimal digits: CLI11 would
// read a leading 0 as octal.
CLI::Validator DecimalCount(const char* what);
CLI::Validator PositiveSeconds();
CLI::Validator CpuListGiven();

}  // namespace hwcheck

#endif  // HWCHECK_CLI_OPTIONS_H
