// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/bad_pages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "hwcheck/ram/size.h"

namespace hwcheck {
namespace {

// Turns faulty physical addresses into runs of whole pages and words them as GRUB and kernel
// settings. BadRanges rounds, sorts and merges the addresses, and the formatters work from its
// runs. BadPagesAdvice joins both forms into the summary text, with the kernel parameters escaped
// a second time for grub.cfg. No state is kept between calls.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// The kernel's memparse suffixes: the largest unit that divides the size.
std::string KernelSize(std::uint64_t bytes) {
    const char* units = "KMGT";
    int unit = -1;
    // 12288 becomes 12K and stops there, since 12 is not a multiple of 1024; 1536 stays a plain
    // number. The bound on unit keeps the index within the four letters, and bytes >= 1024 keeps
    // zero from ending up as 0T.
    while (unit < 3 && bytes % 1024 == 0 && bytes >= 1024) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + (unit >= 0 ? std::string(1, units[unit]) : "");
}

}  // namespace

std::vector<BadRange> BadRanges(const std::vector<std::optional<std::uint64_t>>& physical,
                                std::uint64_t page) {
    std::vector<std::uint64_t> pages;
    for (const std::optional<std::uint64_t>& address : physical)
        if (address) pages.push_back(*address - *address % page);
    // The merge below compares a page with the last run only, so the pages must come in ascending
    // order.
    std::sort(pages.begin(), pages.end());
    // Two faults in one page give the same start twice; the repeat would not match the end of the
    // last run and would open a second, overlapping one.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::vector<BadRange> ranges;
    for (std::uint64_t start : pages) {
        if (!ranges.empty() && ranges.back().start + ranges.back().bytes == start)
            ranges.back().bytes += page;
        else
            ranges.push_back({start, page});
    }
    return ranges;
}

std::string GrubBadram(const std::vector<BadRange>& ranges) {
    std::string text;
    for (const BadRange& range : ranges) {
        std::uint64_t at = range.start;
        const std::uint64_t end = range.start + range.bytes;
        // From 0x3000 to 0x6000 the lowest set bit gives a block of 0x1000, then 0x4000 is cut to
        // the 0x2000 that is left: two pairs. Address 0 has no set bit, so its block starts at
        // 2^63 and is halved until it fits.
        while (at < end) {
            // The largest power of two that is aligned at `at` and fits.
            std::uint64_t block = at ? at & (~at + 1) : 1ull << 63;
            while (block > end - at) block >>= 1;
            if (!text.empty()) text += ",";
            text += Hex(at) + "," + Hex(~(block - 1));
            at += block;
        }
    }
    return text;
}

std::vector<std::string> MemmapParameters(const std::vector<BadRange>& ranges) {
    std::vector<std::string> parameters;
    for (const BadRange& range : ranges)
        parameters.push_back("memmap=" + KernelSize(range.bytes) + "$" + Hex(range.start));
    return parameters;
}

std::string GrubEscaped(const std::string& parameter) {
    std::string text;
    for (char c : parameter) {
        if (c == '$') text += '\\';
        text += c;
    }
    return text;
}

std::vector<std::string> BadPagesAdvice(const std::vector<BadRange>& ranges,
                                        std::uint64_t unknown) {
    std::vector<std::string> lines;
    if (!ranges.empty()) {
        std::string pages = "bad physical pages:";
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const BadRange& r = ranges[i];
            pages += (i ? ", " : " ") + Hex(r.start);
            // The end shown is the last byte inside the run, not the first one after it.
            if (r.bytes > 4096) pages += "-" + Hex(r.start + r.bytes - 1);
            pages += " (" + FormatBytes(r.bytes) + ")";
        }
        lines.push_back(pages);
        std::string kernel, grub;
        for (const std::string& parameter : MemmapParameters(ranges)) {
            kernel += (kernel.empty() ? "" : " ") + parameter;
            grub += (grub.empty() ? "" : " ") + GrubEscaped(parameter);
        }
        lines.push_back("to keep them out of use: GRUB_BADRAM=\"" + GrubBadram(ranges) +
                        "\" in /etc/default/grub (GRUB's badram), or the kernel parameters " +
                        kernel + " (on a linux line of grub.cfg: " + grub + ")");
    }
    if (unknown)
        lines.push_back(std::to_string(unknown) + (unknown == 1 ? " fault has" : " faults have") +
                        " no physical address: the kernel shows frame numbers only to a "
                        "process with CAP_SYS_ADMIN");
    return lines;
}

}  // namespace hwcheck
