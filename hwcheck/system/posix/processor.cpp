// SPDX-License-Identifier: Apache-2.0
// The processor facts Linux gives in sysfs and procfs, read under a root
// that the tests point at a tree of their own. A file that is missing or
// says something unexpected leaves its figure unknown.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "hwcheck/system/cpus.h"
#include "hwcheck/system/processor.h"

namespace hwcheck {
namespace {

namespace fs = std::filesystem;

// The file's first line without its line end and the spaces around it.
std::optional<std::string> ReadLine(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// A whole decimal number (negative ones too: temperatures can be).
template <typename Number>
std::optional<Number> ReadNumber(const fs::path& path) {
    std::optional<std::string> text = ReadLine(path);
    if (!text || text->empty() || text->front() == '+') return std::nullopt;
    Number value{};
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::optional<std::vector<int>> ReadCpuList(const fs::path& path) {
    std::optional<std::string> text = ReadLine(path);
    std::string error;
    if (!text) return std::nullopt;
    return ParseCpuList(*text, &error);
}

fs::path CpuDirectory(const std::string& sysfs_root, int cpu) {
    return fs::path(sysfs_root) / "devices/system/cpu" / ("cpu" + std::to_string(cpu));
}

// The highest of the temperatures (millidegrees) in the files a directory
// holds whose names the predicate accepts.
void TakeHighest(const fs::path& dir, bool (*accept)(const std::string&),
                 std::optional<long long>& highest) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!accept(it->path().filename().string())) continue;
        if (std::optional<long long> value = ReadNumber<long long>(it->path()))
            if (!highest || *value > *highest) highest = value;
    }
}

// hwmon's tempN_input.
bool IsTemperatureInput(const std::string& name) {
    constexpr std::string_view prefix = "temp", suffix = "_input";
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) &&
           name.find_first_not_of("0123456789", prefix.size()) == name.size() - suffix.size();
}

bool IsZoneTemperature(const std::string& name) { return name == "temp"; }

// The entries of a class directory whose name starts with prefix.
std::vector<fs::path> ClassEntries(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) entries.push_back(it->path());
    return entries;
}

}  // namespace

std::vector<CpuPlace> CpuPlaces(const std::vector<int>& cpus, const std::string& sysfs_root) {
    std::vector<CpuPlace> places;
    for (int cpu : cpus) {
        CpuPlace place{cpu, -1, -1, {cpu}};
        fs::path topology = CpuDirectory(sysfs_root, cpu) / "topology";
        // Only numbers a processor can have: some platforms write -1 for
        // "not known".
        if (std::optional<int> package = ReadNumber<int>(topology / "physical_package_id"))
            place.package = *package >= 0 ? *package : -1;
        if (std::optional<int> core = ReadNumber<int>(topology / "core_id"))
            place.core = *core >= 0 ? *core : -1;
        // A list without the CPU itself describes some other CPU.
        std::optional<std::vector<int>> siblings = ReadCpuList(topology / "thread_siblings_list");
        if (siblings && std::binary_search(siblings->begin(), siblings->end(), cpu))
            place.siblings = std::move(*siblings);
        places.push_back(std::move(place));
    }
    return places;
}

std::vector<int> OfflineCpus(const std::string& sysfs_root) {
    fs::path dir = fs::path(sysfs_root) / "devices/system/cpu";
    std::optional<std::vector<int>> present = ReadCpuList(dir / "present");
    std::optional<std::vector<int>> online = ReadCpuList(dir / "online");
    if (!present || !online) return {};
    std::vector<int> offline;
    std::set_difference(present->begin(), present->end(), online->begin(), online->end(),
                        std::back_inserter(offline));
    return offline;
}

std::optional<std::uint32_t> MicrocodeRevision(const std::string& proc_root, const std::string&) {
    // Only the first processor's block: a machine's cpuinfo runs to
    // hundreds of kilobytes.
    std::ifstream file(fs::path(proc_root) / "cpuinfo");
    std::string block;
    for (std::string line; std::getline(file, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos && !block.empty()) break;
        block += line;
        block += '\n';
    }
    return ParseCpuinfoMicrocode(block);
}

std::optional<double> CpuFrequencyMhz(int cpu, const std::string& sysfs_root) {
    std::optional<long long> khz =
        ReadNumber<long long>(CpuDirectory(sysfs_root, cpu) / "cpufreq/scaling_cur_freq");
    if (!khz || *khz <= 0) return std::nullopt;
    return static_cast<double>(*khz) / 1000.0;
}

std::optional<double> ProcessorTemperatureC(const std::string& sysfs_root) {
    fs::path root(sysfs_root);
    std::optional<long long> highest;
    for (const fs::path& hwmon : ClassEntries(root / "class/hwmon", "hwmon")) {
        std::optional<std::string> name = ReadLine(hwmon / "name");
        if (name && (*name == "coretemp" || *name == "k10temp" || *name == "zenpower"))
            TakeHighest(hwmon, IsTemperatureInput, highest);
    }
    for (const fs::path& zone : ClassEntries(root / "class/thermal", "thermal_zone")) {
        std::optional<std::string> type = ReadLine(zone / "type");
        if (type && *type == "x86_pkg_temp") TakeHighest(zone, IsZoneTemperature, highest);
    }
    if (!highest) return std::nullopt;
    return static_cast<double>(*highest) / 1000.0;
}

std::vector<int> UsableCpus(std::string* error) { return AllowedCpus(error); }

}  // namespace hwcheck
