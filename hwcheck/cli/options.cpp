// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/cli/options.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace hwcheck {

// Decimal digits only, read here: CLI11's own conversion would take a
// leading 0 for octal. The text is handed on without its leading zeros.
CLI::Validator DecimalCount(const char* what) {
    // The validator rewrites text, so it has to be attached with transform: check would work on a
    // copy and lose the change. what is captured as a pointer and must outlive the validator, as a
    // string literal does.
    return CLI::Validator(
        [what](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.find_first_not_of("0123456789") ==
                                                     std::string::npos;
            // Zeros alone have no first nonzero digit, so min turns npos into the size and the
            // test below refuses them. "000" gives 3, its size; "007" gives 2 and is handed on as
            // "7".
            const std::size_t first = digits ? std::min(text.find_first_not_of('0'), text.size())
                                             : 0;
            unsigned long long value = 0;
            auto [end, ec] =
                std::from_chars(text.data() + first, text.data() + text.size(), value);
            // A number too large for value sets ec and leaves value at 0, so the comparison with
            // kMaxRepeat alone would miss it.
            if (!digits || first == text.size() || ec != std::errc() ||
                end != text.data() + text.size() || value > kMaxRepeat)
                return "'" + text + "' is not a whole number of " + what + " from 1 to " +
                       std::to_string(kMaxRepeat);
            text.erase(0, first);
            return "";
        },
        "");
}

CLI::Validator PositiveSeconds() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            // strtod does not clear errno when it succeeds, so an old error would refuse a good
            // number.
            errno = 0;
            double value = std::strtod(text.c_str(), &end);
            // "30s" stops at the s and is refused. Written as !(value > 0), the test also refuses
            // NaN, which value <= 0 would let through.
            if (text.empty() || *end != '\0' || errno != 0 || !(value > 0) ||
                value > kMaxDuration)
                return "'" + text + "' is not a number of seconds greater than 0 and at most " +
                       std::to_string(static_cast<long>(kMaxDuration)) + ", such as 30 or 0.5";
            return "";
        },
        "");
}

CLI::Validator CpuListGiven() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // An empty cpuList stands for no --cpus at all, so an empty list let through here
            // would be silently ignored.
            return text.empty() ? "an empty list names no CPU (write CPUs like 0-3,8)" : "";
        },
        "");
}

// CLI11 keeps references to flags and options and fills them while parsing, so both must outlive
// the parse. options.format is not set here; it has to come from ChooseFormat once flags is
// filled.
void AddCommonOptions(CLI::App& app, FormatFlags& flags, CommonOptions& options) {
    app.add_flag("--json", flags.json, "Write JSON Lines, display names converted to UTF-8");
    app.add_flag("--raw", flags.raw, "Write the library's check reports byte for byte");
    app.add_option("--format", flags.format, "Output format")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"human", "json", "raw", "prometheus"}));
    app.add_flag("--per-cpu", options.perCpu,
                 "Run the CPU tests once on each CPU this process may use");
    app.add_option("--cpus", options.cpuList,
                   "Run the CPU tests on these CPUs (like 0-3,8); implies --per-cpu")
        ->type_name("LIST")
        ->check(CpuListGiven());
    app.add_option("--repeat", options.repeat, "Run everything N times (a soak)")
        ->type_name("N")
        ->transform(DecimalCount("runs"));
    app.add_option("--duration", options.duration, "Run again and again for SECONDS")
        ->type_name("SECONDS")
        ->check(PositiveSeconds());
    app.add_flag("--keep-going", options.keepGoing, "In a soak, go on after a failed run");
    app.add_option("--output", options.outputPath,
                   "Write the results to FILE instead of standard output, replacing it "
                   "atomically whatever the outcome")
        ->type_name("FILE");
}

std::optional<Format> ChooseFormat(const FormatFlags& flags) {
    Format format = Format::kHuman;
    int given = (flags.json ? 1 : 0) + (flags.raw ? 1 : 0) + (flags.format.empty() ? 0 : 1);
    // If the flags disagree, the last match wins here, but the check below then throws the result
    // away.
    if (flags.json) format = Format::kJson;
    if (flags.raw) format = Format::kRaw;
    if (flags.format == "json") format = Format::kJson;
    if (flags.format == "raw") format = Format::kRaw;
    if (flags.format == "prometheus") format = Format::kPrometheus;
    // --json --format json says the same twice, and so does --raw --format raw.
    if (given > 1 && !(given == 2 && ((flags.json && flags.format == "json") ||
                                      (flags.raw && flags.format == "raw"))))
        return std::nullopt;
    return format;
}

}  // namespace hwcheck
