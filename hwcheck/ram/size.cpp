// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/size.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hwcheck {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 0x7F is where char is signed.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The multiplier of a unit suffix, 0 for one hwcheck does not know.
std::uint64_t UnitFactor(std::string_view unit) {
    std::string u = Lower(unit);
    if (u.empty() || u == "b") return 1;
    const char* prefixes = "kmgt";
    // The factor grows by 1024 for each prefix passed over, so "m" is reached at the second letter
    // with 1024 * 1024 = 1048576. "M", "MB" and "MiB" all give that value, while "mx" gives 0.
    std::uint64_t factor = 1;
    for (const char* p = prefixes; *p; ++p) {
        factor *= 1024;
        if (u[0] != *p) continue;
        std::string rest = u.substr(1);
        return rest.empty() || rest == "b" || rest == "ib" ? factor : 0;
    }
    return 0;
}

}  // namespace

std::optional<SizeRequest> ParseSize(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<SizeRequest> {
        *error = "'" + std::string(text) + "' " + why;
        return std::nullopt;
    };
    const char* kForm = "is not a size (write bytes like 4096, 64K, 512M, 4G, or a share of "
                        "the memory available now like 50%)";
    std::size_t digits = 0;
    // Only digits and dots go into the number, so a sign or an exponent never reaches strtod:
    // "1e3" splits into "1" and the unknown unit "e3", and is refused.
    while (digits < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
        ++digits;
    std::string number(text.substr(0, digits));
    if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])))
        return fail(kForm);
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    // strtod stops at a second dot, so "1.2.3" leaves ".3" unread and fails here; a digit string
    // too long for a double becomes infinity and fails too.
    if (*end != '\0' || !std::isfinite(value)) return fail(kForm);
    std::string_view unit = text.substr(digits);
    if (unit == "%") {
        if (!(value > 0) || value > 100)
            return fail("is not a share of the available memory from above 0% to 100%");
        return SizeRequest{0, value};
    }
    std::uint64_t factor = UnitFactor(unit);
    if (factor == 0) return fail(kForm);
    double bytes = value * static_cast<double>(factor);
    // The bound lies just under 2^63 (about 9.223e18), which keeps the cast to uint64_t below
    // within range.
    if (bytes >= 9.2e18) return fail("is larger than any memory hwcheck can test");
    if (bytes < 1) return fail("is no memory: give a size of at least one page, such as 4K");
    // A fraction needs a unit: "1.5K" is 1536 bytes, but "1.5" is refused, and so is "4096.0",
    // because the test looks for the dot and not at the value.
    if (factor == 1 && number.find('.') != std::string::npos)
        return fail("is not a whole number of bytes");
    return SizeRequest{static_cast<std::uint64_t>(std::ceil(bytes)), std::nullopt};
}

std::string FormatBytes(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    // The index starts at -1 because the loop runs at least once for 1024 bytes or more, which
    // makes KiB index 0.
    int unit = -1;
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Inexact values are cut, not rounded, so the text never overstates the size: 1048575 bytes is
    // 1023.999 KiB and prints as "1023 KiB", not "1024 KiB".
    if (value == std::floor(value))
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else if (value < 10)
        std::snprintf(text, sizeof text, "%.2f %s", std::floor(value * 100) / 100, units[unit]);
    else if (value < 100)
        std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10) / 10, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", std::floor(value), units[unit]);
    return text;
}

}  // namespace hwcheck
