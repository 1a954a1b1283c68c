// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/stress/classify.h"

#include <algorithm>

namespace hwcheck {

const char* VerdictText(StressVerdict verdict) {
    // There is no default case, so a compiler can warn when a new verdict is not handled; the
    // return after the switch covers values outside the enum.
    switch (verdict) {
        case StressVerdict::kEveryTime: return "this CPU every time";
        case StressVerdict::kIntermittent: return "this CPU intermittently";
        case StressVerdict::kEveryCpu: return "every CPU";
        case StressVerdict::kNotReproduced: return "not reproduced";
        case StressVerdict::kNotClassified: return "not classified";
    }
    return "not classified";
}

const char* VerdictToken(StressVerdict verdict) {
    switch (verdict) {
        case StressVerdict::kEveryTime: return "every-time";
        case StressVerdict::kIntermittent: return "intermittent";
        case StressVerdict::kEveryCpu: return "every-cpu";
        case StressVerdict::kNotReproduced: return "not-reproduced";
        case StressVerdict::kNotClassified: return "not-classified";
    }
    return "not-classified";
}

StressVerdict Classify(const Reruns& reruns) {
    std::size_t compared = 0;
    std::size_t failedElsewhere = 0;
    bool referenceDiffers = false;
    for (const OtherCpuRerun& other : reruns.others) {
        // A rerun that hit an error or never ran says nothing about its core, so it does not count
        // as compared and can keep the total below kOtherCores.
        if (other.error || other.runs == 0) continue;
        ++compared;
        // One failed run is enough for a core to count as failing; it need not fail each time.
        if (other.failed > 0) ++failedElsewhere;
        if (!other.digestAgrees) referenceDiffers = true;
    }
    // Every core fails the same batch: the kernel or its reference is
    // wrong, not a core. Unless the references themselves disagree, which
    // is this CPU's integer unit computing the reference wrong.
    if (compared == kOtherCores && failedElsewhere == compared && !referenceDiffers)
        return StressVerdict::kEveryCpu;
    // Checked after the every-CPU case, so a cut run can still get that verdict once all the other
    // cores have been compared. Zero runs must stop here, or failed == 0 would read as not
    // reproduced.
    if (reruns.cut || compared < kOtherCores || reruns.runs == 0)
        return StressVerdict::kNotClassified;
    // With 20 runs on this CPU, 0 failures is not reproduced, 7 is intermittent and 20 is every
    // time.
    if (reruns.failed == 0) return StressVerdict::kNotReproduced;
    return reruns.failed == reruns.runs ? StressVerdict::kEveryTime : StressVerdict::kIntermittent;
}

// Picks up to count CPUs, each on a different core and none on the failing one. Fewer come back
// when the spare cores run out.
std::vector<int> OtherCoreCpus(const CpuPlace& failing, const std::vector<CpuPlace>& spare,
                               std::size_t count) {
    std::vector<CpuPlace> order = spare;
    std::sort(order.begin(), order.end(),
              [](const CpuPlace& a, const CpuPlace& b) { return a.cpu < b.cpu; });
    const auto after = std::find_if(order.begin(), order.end(),
                                    [&](const CpuPlace& p) { return p.cpu > failing.cpu; });
    // Starts the search just above the failing CPU and wraps round: for failing CPU 3, spares 0,
    // 1, 2, 4, 5 become 4, 5, 0, 1, 2. With no higher CPU the order stays as sorted.
    std::rotate(order.begin(), after, order.end());
    std::vector<CpuPlace> chosen;
    for (const CpuPlace& place : order) {
        if (chosen.size() == count) break;
        if (place.cpu == failing.cpu || SameCore(place, failing)) continue;
        if (std::any_of(chosen.begin(), chosen.end(), [&](const CpuPlace& c) {
                return c.cpu == place.cpu || SameCore(c, place);
            }))
            continue;
        chosen.push_back(place);
    }
    std::vector<int> cpus;
    for (const CpuPlace& place : chosen) cpus.push_back(place.cpu);
    return cpus;
}

}  // namespace hwcheck
