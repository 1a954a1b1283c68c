// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/edac.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace hwcheck {
namespace {

// Reads the error counters of each memory controller from a sysfs directory and compares two such
// readings. ReadEdac takes the directories named mc and a number, and drops a controller unless
// both its counters parse. EdacChanges matches the readings by controller name and reports just
// the rises.
std::optional<std::uint64_t> ReadCounter(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    // The first character must be a digit because strtoull would also take leading spaces and a
    // sign, and would turn -1 into a huge count.
    if (!in || !std::getline(in, text) || text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || (*end != '\0' && *end != '\n')) return std::nullopt;
    return value;
}

// The number of "mc12", or -1 for another name.
long ControllerNumber(const std::string& name) {
    // At least three characters, so a bare "mc" is refused rather than read as controller 0.
    if (name.size() < 3 || name.compare(0, 2, "mc") != 0) return -1;
    for (std::size_t i = 2; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return -1;
    return std::strtol(name.c_str() + 2, nullptr, 10);
}

}  // namespace

std::vector<EdacCounts> ReadEdac(const std::string& root) {
    std::vector<std::pair<long, EdacCounts>> found;
    std::error_code error;
    // With the error_code form, a root that cannot be opened gives an empty iteration instead of
    // an exception, and so an empty result.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        std::string name = entry.path().filename().string();
        long number = ControllerNumber(name);
        if (number < 0) continue;
        std::optional<std::uint64_t> ce = ReadCounter(entry.path() / "ce_count");
        std::optional<std::uint64_t> ue = ReadCounter(entry.path() / "ue_count");
        if (ce && ue) found.push_back({number, {name, *ce, *ue}});
    }
    // Sorted by number rather than by name, which would put mc10 before mc2; directory order
    // itself is unspecified.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<EdacCounts> counts;
    for (auto& [number, c] : found) counts.push_back(std::move(c));
    return counts;
}

std::vector<EdacChange> EdacChanges(const std::vector<EdacCounts>& before,
                                    const std::vector<EdacCounts>& after) {
    std::vector<EdacChange> changes;
    for (const EdacCounts& now : after) {
        // The zeros stand when the earlier reading has no such controller, so its full counts are
        // then reported as new.
        EdacCounts then{now.controller, 0, 0};
        for (const EdacCounts& b : before)
            if (b.controller == now.controller) then = b;
        // The counts are unsigned: a fall from 5 to 2 must give 0, not a wrapped difference.
        auto rise = [](std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; };
        EdacChange change{now.controller, rise(then.corrected, now.corrected),
                          rise(then.uncorrected, now.uncorrected)};
        if (change.corrected || change.uncorrected) changes.push_back(change);
    }
    return changes;
}

}  // namespace hwcheck
