// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/memory_allowance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "hwcheck/ram/size.h"

namespace hwcheck {
namespace {

// Collects the figures that limit the test memory as a list of bounds, each rounded down to whole
// pages, and lets the smallest one bind. ChooseSize then measures a --size text against that
// allowance and gives either a byte count or a refusal that quotes the bounds. AddLargestMapping
// fills in one of the inputs from the others, so it has to run before ComputeAllowance and after
// the memory figures and addressReserve are set. Differences of figures go through Less, which
// stops at 0 where an unsigned subtraction would wrap into a huge allowance.
std::uint64_t Less(std::uint64_t figure, std::uint64_t minus) {
    return figure > minus ? figure - minus : 0;
}

// Rounds down, so a bound never counts part of a page: 10000 bytes in 4096-byte pages give 8192.
// The page size must not be 0.
std::uint64_t WholePages(std::uint64_t bytes, std::uint64_t page) {
    return bytes - bytes % page;
}

}  // namespace

// The 64 MiB floor decides below 2 GiB: 1 GiB keeps 64 MiB rather than 32, while 64 GiB keeps 2
// GiB. For a figure under 64 MiB the result exceeds the figure itself, so callers subtract it with
// Less.
std::uint64_t KeptBack(std::uint64_t figure) {
    return std::max<std::uint64_t>(64ull << 20, figure / 32);
}

std::optional<MemoryAllowance> ComputeAllowance(const AllowanceInputs& in) {
    // The address space bounds what may be mapped, not what memory is free:
    // without MemAvailable or a cgroup's headroom nothing says how much RAM
    // may be taken (a /proc/meminfo that could not be read leaves it so).
    if (!in.memAvailable && in.cgroup.levels.empty()) return std::nullopt;
    MemoryAllowance allowance;
    auto add = [&](std::string text, std::uint64_t most) {
        allowance.bounds.push_back({std::move(text), WholePages(most, in.page)});
    };
    if (in.memAvailable)
        add("MemAvailable " + FormatBytes(*in.memAvailable) + " less " +
                FormatBytes(KeptBack(*in.memAvailable)) + " kept for the system",
            Less(*in.memAvailable, KeptBack(*in.memAvailable)));
    // Each level gets a bound of its own, because a parent's limit can be tighter than its
    // child's.
    for (const CgroupLevel& level : in.cgroup.levels) {
        std::uint64_t headroom = level.headroom();
        add("the cgroup " + level.directory + ": " + level.limitFile + " " +
                FormatBytes(level.limit) + " less " + FormatBytes(level.usage) +
                " in use, less " + FormatBytes(KeptBack(headroom)) + " kept",
            Less(headroom, KeptBack(headroom)));
    }
    if (in.largestMapping) {
        add("the largest mapping this process can make, " + FormatBytes(*in.largestMapping) +
                ", less " + FormatBytes(in.addressReserve) + " for its threads",
            Less(*in.largestMapping, in.addressReserve));
        // Address space randomisation puts the libraries elsewhere in each
        // process: the largest hole of the next run, the one a refusal's
        // proposal is for, differs from this one's by some MiB.
        allowance.bounds.back().proposalMargin = *in.largestMapping / 16;
    }
    if (in.addressLimitLeft)
        add("the address space RLIMIT_AS leaves, " + FormatBytes(*in.addressLimitLeft) +
                ", less " + FormatBytes(in.addressReserve) + " for its threads",
            Less(*in.addressLimitLeft, in.addressReserve));
    if (allowance.bounds.empty()) return std::nullopt;
    // The strict comparison keeps the first of equal bounds: 8, 4 and 4 GiB make index 1 bind.
    for (std::size_t i = 1; i < allowance.bounds.size(); ++i)
        if (allowance.bounds[i].most < allowance.bounds[allowance.binding].most)
            allowance.binding = i;
    return allowance;
}

// The text has to start with "hwcheck ", since ChooseSize cuts those 8 characters off to continue
// a sentence of its own.
std::string MemoryAllowance::Explain() const {
    std::string text = "hwcheck may take " + FormatBytes(most());
    if (bounds.size() == 1) return text + " (" + bounds[0].text + ")";
    text += " (the least of: ";
    for (std::size_t i = 0; i < bounds.size(); ++i)
        text += (i ? "; " : "") + bounds[i].text + (i == binding ? " [binds]" : "");
    return text + ")";
}

std::uint64_t ShareOf(double percent, std::uint64_t most, std::uint64_t page) {
    // Written as a negation so that NaN also ends here, before the conversion to an integer.
    if (!(percent > 0)) return 0;
    // Skips the floating-point step, so 100% is exactly what may be taken.
    if (percent >= 100) return WholePages(most, page);
    // In long double: a double's 53 bits do not hold every byte count.
    long double share = static_cast<long double>(most) * percent / 100;
    // The minimum keeps a share that was rounded upwards from passing the allowance. 33% of 1 MiB
    // is 346030 bytes, which leaves 84 pages of 4096, or 344064 bytes.
    return WholePages(std::min<std::uint64_t>(most, static_cast<std::uint64_t>(share)), page);
}

Refusal RefuseSize(const std::string& asked, std::uint64_t bytes,
                   const MemoryAllowance& allowance) {
    Refusal refusal;
    refusal.error = "--size " + asked + " asks for " + FormatBytes(bytes) +
                    ", more than hwcheck may take now: " + allowance.Explain();
    const MemoryBound& binding = allowance.bounds[allowance.binding];
    // The margin is nonzero only for the largest mapping. With 2560 MiB mappable and 100 MiB
    // reserved, 2460 MiB may be taken now but 2300 MiB is proposed. As the binding bound is the
    // least, the proposal fits under the others too.
    std::uint64_t most = Less(binding.most, binding.proposalMargin);
    // Below 1 MiB the shift to MiB would propose "0M", so no size is named.
    if (most < (1ull << 20)) {
        refusal.remedy = "free memory first (or raise the limit that binds); hwcheck does not "
                         "take memory the system would have to find by swapping or by ending "
                         "processes";
        return refusal;
    }
    // A figure the same build then takes: MiB rounded down.
    refusal.remedy = "give --size " + std::to_string(most >> 20) +
                     "M or less, or --size 100% for all of it; hwcheck does not take memory "
                     "the system would have to find by swapping or by ending processes";
    return refusal;
}

SizeChoice ChooseSize(const std::string& asked, const MemoryAllowance& allowance,
                      std::uint64_t page) {
    SizeChoice choice;
    std::string error;
    std::optional<SizeRequest> request = ParseSize(asked, &error);
    if (!request) {
        choice.refusal = Refusal{"--size " + error, "e.g. --size 1G, or --size 100% for all " +
                                                        allowance.Explain().substr(8)};
        return choice;
    }
    // A share cannot exceed the allowance, so the only refusal here is for one that rounds down to
    // no page at all.
    if (request->percent) {
        choice.bytes = ShareOf(*request->percent, allowance.most(), page);
        if (choice.bytes == 0)
            choice.refusal = Refusal{"--size " + asked + " is less than a page: " +
                                         allowance.Explain(),
                                     "give a larger share, or free memory first"};
        return choice;
    }
    choice.bytes = request->bytes;
    // Rounds up before the comparison below, so a size that passes the allowance only through
    // rounding is refused as well. 5000 bytes become 8192.
    if (choice.bytes % page) {
        choice.bytes += page - choice.bytes % page;
        choice.notes.push_back("--size " + asked + " rounded up to whole pages: testing " +
                               std::to_string(choice.bytes) + " bytes");
    }
    if (choice.bytes > allowance.most())
        choice.refusal = RefuseSize(asked, choice.bytes, allowance);
    return choice;
}

// With a granule of 1 MiB, upTo 8 MiB and room for 5, the search tries 8 (no), 4 (yes), 6 (no) and
// 5 (yes), then stops with low 5 and high 6. If not even one granule maps, low stays 0.
std::uint64_t LargestMappable(const std::function<bool(std::uint64_t)>& canMap,
                              std::uint64_t upTo, std::uint64_t granule) {
    if (granule == 0) return 0;
    upTo -= upTo % granule;
    if (upTo == 0) return 0;
    if (canMap(upTo)) return upTo;
    // low maps (or is 0), high does not.
    std::uint64_t low = 0, high = upTo / granule;
    while (high - low > 1) {
        std::uint64_t middle = low + (high - low) / 2;
        if (canMap(middle * granule))
            low = middle;
        else
            high = middle;
    }
    return low * granule;
}

// The granule must not be 0, as the rounding below divides by it.
void AddLargestMapping(AllowanceInputs& in, const std::function<bool(std::uint64_t)>& canMap,
                       std::uint64_t granule) {
    std::uint64_t upTo = std::numeric_limits<std::size_t>::max();
    if (in.memAvailable) upTo = std::min(upTo, *in.memAvailable);
    for (const CgroupLevel& level : in.cgroup.levels) upTo = std::min(upTo, level.headroom());
    // Leaves room for the reserve, so that adding it next cannot go past what size_t holds.
    upTo = std::min<std::uint64_t>(upTo,
                                   std::numeric_limits<std::size_t>::max() - in.addressReserve);
    // ComputeAllowance takes the reserve off the mapping again, so the probe has to cover the
    // memory and the reserve together.
    upTo += in.addressReserve;
    upTo -= upTo % granule;
    std::uint64_t largest = LargestMappable(canMap, upTo, granule);
    // When all of upTo maps, the address space is no tighter than the memory figures and no bound
    // is recorded.
    if (largest < upTo) in.largestMapping = largest;
}

// Use at or above the limit gives 0, which allows nothing, whereas an empty result means that
// there is no limit.
std::optional<std::uint64_t> AddressLimitLeft(std::optional<std::uint64_t> limit,
                                              std::uint64_t mapped) {
    if (!limit) return std::nullopt;
    return Less(*limit, mapped);
}

std::optional<std::uint64_t> KibField(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while ((at = text.find(key, at)) != std::string_view::npos) {
        // The key must begin a line and end at a colon, so "Cached" does not match inside
        // "SwapCached:".
        if ((at == 0 || text[at - 1] == '\n') && at + key.size() < text.size() &&
            text[at + key.size()] == ':')
            break;
        at += key.size();
    }
    if (at == std::string_view::npos) return std::nullopt;
    // A copy, because strtoull needs a terminating null that a string_view does not promise. On a
    // last line without a newline, substr cuts the oversized length to the end of the text.
    std::string line(text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1));
    char* end = nullptr;
    const char* begin = line.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    // strtoull would accept a sign and turn "-1" into a huge number.
    if (*begin < '0' || *begin > '9') return std::nullopt;
    unsigned long long kib = std::strtoull(begin, &end, 10);
    while (*end == ' ') ++end;
    if (std::string_view(end) != "kB") return std::nullopt;
    // More than 2^54 - 1 KiB would lose its top bits in the shift. The maximum that strtoull
    // returns on overflow is caught here too.
    if (kib > (~0ull >> 10)) return std::nullopt;
    return static_cast<std::uint64_t>(kib) << 10;
}

}  // namespace hwcheck
