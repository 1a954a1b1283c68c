// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/stress/plan.h"

#include <algorithm>

#include "hwcheck/system/cpus.h"
#include "hwselftest_stress.h"

namespace hwcheck {

// Turns the options of a stress run into a plan, or into an error with a remedy. ResolveStressPlan
// has ParseKernelList turn names into indices, checks the batch size and the CPUs, sets
// unsupported kernels apart, and fills in defaults last. The first problem ends the work, so a
// caller gets either a complete plan or one error.
std::optional<std::vector<int>> ParseKernelList(std::string_view text, std::string* error) {
    // One mark for each kernel of the table: a name given twice sets the same mark, and reading
    // the marks in order gives table order whatever the order typed.
    std::vector<bool> chosen(static_cast<std::size_t>(hwselftest_stress_kernels()), false);
    std::size_t start = 0;
    for (;;) {
        // Without a further comma, find gives npos, which min turns into the text's size; that
        // ends the loop below. After a trailing comma one more, empty name is read and refused.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string name(text.substr(start, comma - start));
        if (name == "all") {
            // The loop goes on after "all", so a wrong name behind it is still refused.
            chosen.assign(chosen.size(), true);
        } else {
            const int kernel = hwselftest_stress_find(name.c_str());
            if (kernel < 0) {
                *error = name.empty() ? "--kernels has an empty name"
                                      : "--kernels: there is no stress kernel '" + name + "'";
                return std::nullopt;
            }
            chosen[static_cast<std::size_t>(kernel)] = true;
        }
        if (comma == text.size()) break;
        start = comma + 1;
    }
    std::vector<int> kernels;
    for (std::size_t k = 0; k < chosen.size(); ++k)
        if (chosen[k]) kernels.push_back(static_cast<int>(k));
    return kernels;
}

StressResolution ResolveStressPlan(const StressArguments& arguments, const std::vector<int>& usable,
                                   const std::vector<int>& offline) {
    StressResolution resolution;
    // Returns the resolution with its plan still unset, which is how the caller recognises a
    // refusal.
    auto refuse = [&](std::string error, std::string remedy) {
        resolution.error = std::move(error);
        resolution.remedy = std::move(remedy);
        return resolution;
    };
    std::string error;
    std::optional<std::vector<int>> kernels =
        ParseKernelList(arguments.kernels.empty() ? "all" : arguments.kernels, &error);
    if (!kernels) return refuse(error, "'hwcheck list' shows the stress kernels' names");
    // A batch of 0 passes this check and becomes the default further down.
    if (arguments.batch > HWSELFTEST_STRESS_MAX_BATCH)
        return refuse("--batch " + std::to_string(arguments.batch) + " is more steps than the " +
                          std::to_string(HWSELFTEST_STRESS_MAX_BATCH) + " a batch may have",
                      "give a batch from 1 to " + std::to_string(HWSELFTEST_STRESS_MAX_BATCH));

    StressPlan plan;
    // All usable CPUs, even when --cpus picks a few, so that re-runs can still find other cores.
    plan.spare = usable;
    plan.offline = offline;
    if (arguments.cpuList.empty()) {
        plan.cpus = usable;
    } else {
        std::optional<std::vector<int>> cpus = ParseCpuList(arguments.cpuList, &error);
        if (!cpus) return refuse("--cpus " + arguments.cpuList + ": " + error,
                                 "choose CPUs of " + FormatCpuList(usable));
        for (int cpu : *cpus) {
            // Both lists must be sorted ascending for binary_search. Offline is tested first, to
            // give the more exact reason and remedy.
            if (std::binary_search(offline.begin(), offline.end(), cpu))
                return refuse("CPU " + std::to_string(cpu) + " of --cpus is offline",
                              "bring it online or leave it out of --cpus");
            if (!std::binary_search(usable.begin(), usable.end(), cpu))
                return refuse("CPU " + std::to_string(cpu) + " of --cpus is not one this process "
                                  "may use (" + FormatCpuList(usable) + ")",
                              "choose CPUs of that list");
        }
        plan.cpus = *cpus;
    }
    // The condition picks the list to append to, so both keep table order. Unsupported kernels
    // refuse the run only when nothing else is left.
    for (int kernel : *kernels)
        (hwselftest_stress_supported(kernel) ? plan.kernels : plan.unsupported).push_back(kernel);
    if (plan.kernels.empty())
        return refuse("this processor or its OS supports none of the stress kernels chosen",
                      "'hwcheck list' shows which are supported here");
    // Zero and negative durations alike take the default.
    plan.duration = arguments.duration > 0 ? arguments.duration : kDefaultStressSeconds;
    plan.seed = arguments.seed.value_or(0);
    plan.batch = arguments.batch ? arguments.batch : HWSELFTEST_STRESS_DEFAULT_BATCH;
    plan.firstBatch = arguments.firstBatch;
    plan.idle = arguments.idle;
    plan.maxTemperature = arguments.maxTemperature;
    resolution.plan = std::move(plan);
    return resolution;
}

// Lists the whole table, including kernels this processor can't run.
std::string StressKernelNames() {
    std::string names;
    for (int k = 0; k < hwselftest_stress_kernels(); ++k)
        names += std::string(k ? ", " : "") + hwselftest_stress_name(k);
    return names;
}

}  // namespace hwcheck
