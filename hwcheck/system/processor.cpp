// SPDX-License-Identifier: Apache-2.0
// Placeholders that report nothing known, until each platform reads its
// sources.
#include "hwcheck/system/processor.h"

#include "hwcheck/system/cpus.h"

namespace hwcheck {

std::vector<CpuPlace> CpuPlaces(const std::vector<int>& cpus, const std::string&) {
    std::vector<CpuPlace> places;
    for (int cpu : cpus) places.push_back(CpuPlace{cpu, -1, -1, {cpu}});
    return places;
}

bool SameCore(const CpuPlace& a, const CpuPlace& b) {
    return a.package >= 0 && a.core >= 0 && a.package == b.package && a.core == b.core;
}

std::vector<int> OfflineCpus(const std::string&) { return {}; }

ProcessorIdentity IdentifyProcessor(const std::string&) { return {}; }

std::optional<double> CpuFrequencyMhz(int, const std::string&) { return std::nullopt; }

std::optional<double> ProcessorTemperatureC(const std::string&) { return std::nullopt; }

std::vector<int> UsableCpus(std::string* error) { return AllowedCpus(error); }

}  // namespace hwcheck
