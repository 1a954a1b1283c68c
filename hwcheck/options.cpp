/*
 * Declares the options the commands share and checks their values. AddCommonOptions ties each
 * option to a field of flags or options, so both objects must outlive the parse. The validators
 * run during the parse and return an empty string to accept a value or a message to refuse it.
 * ChooseFormat reads the flags and so belongs after the parse, as Main does it.
 */
#include "options.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace hwcheck {

CLI::Validator WholeNumberAtLeastOne() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            unsigned long long value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // from_chars takes no sign or space for an unsigned type, so '-1' and '+3' fail at
            // once; '2.5' fails because the text is not used up, and a number beyond the type's
            // range fails through ec.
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
            // strtod sets errno when a value is out of range but does not clear it on success, so
            // an old error would refuse a good number.
            errno = 0;
            double value = std::strtod(text.c_str(), &end);
            // The empty text needs its own test, as strtod then leaves end at the terminating
            // zero. Writing !(value > 0) refuses NaN too, since it compares false with everything;
            // infinity fails on the upper limit.
            if (text.empty() || *end != '\0' || errno != 0 || !(value > 0) || value > 1e9)
                return "'" + text +
                       "' is not a number of seconds greater than 0, such as 30 or 0.5";
            return "";
        },
        "");
}

void AddCommonOptions(CLI::App& app, FormatFlags& flags, CommonOptions& options) {
    app.add_flag("--json", flags.json, "Write JSON Lines, display names converted to UTF-8");
    app.add_flag("--raw", flags.raw, "Write the library's check reports byte for byte");
    app.add_option("--format", flags.format, "Output format")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"human", "json", "raw", "prometheus"}));
    app.add_flag("--per-cpu", options.perCpu,
                 "Run the CPU tests once on each CPU this process may use");
    // The list is stored as text here; RunSteps parses it and treats a list that is not empty as a
    // request to bind.
    app.add_option("--cpus", options.cpuList,
                   "Run the CPU tests on these CPUs (like 0-3,8); implies --per-cpu")
        ->type_name("LIST");
    app.add_option("--repeat", options.repeat, "Run everything N times (a soak)")
        ->type_name("N")
        ->check(WholeNumberAtLeastOne());
    app.add_option("--duration", options.duration, "Run again and again for SECONDS")
        ->type_name("SECONDS")
        ->check(PositiveSeconds());
    app.add_flag("--keep-going", options.keepGoing, "In a soak, go on after a failed run");
}

std::optional<Format> ChooseFormat(const FormatFlags& flags) {
    Format format = Format::kHuman;
    // Counts the ways a format was asked for. '--json --raw' gives 2 without a matching pair and
    // is refused, as is '--json --format human'; all three together are refused whatever they say.
    int given = (flags.json ? 1 : 0) + (flags.raw ? 1 : 0) + (flags.format.empty() ? 0 : 1);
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
