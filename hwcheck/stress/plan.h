// SPDX-License-Identifier: Apache-2.0
// What 'hwcheck stress' runs, from its options: the CPUs of its threads,
// the kernels (those the processor or the OS lacks set apart, never run),
// the seed, the batch size and the duration.
#ifndef HWCHECK_STRESS_PLAN_H
#define HWCHECK_STRESS_PLAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hwcheck {

inline constexpr double kDefaultStressSeconds = 60;

struct StressArguments {
    std::string kernels;          // --kernels: names, or all; empty: all
    std::string cpuList;          // --cpus: empty for every usable CPU
    double duration = 0;          // --duration; 0: kDefaultStressSeconds
    std::optional<std::uint64_t> seed;  // --seed; nothing: drawn at random
    std::uint32_t batch = 0;      // --batch: steps; 0: the engine's default
    std::uint64_t firstBatch = 0; // --first-batch: the batch index to begin at
    bool idle = false;
    std::optional<double> maxTemperature;
};

struct StressPlan {
    std::vector<int> cpus;         // one thread bound to each, ascending
    std::vector<int> spare;        // every usable CPU: where re-runs may go
    std::vector<int> offline;      // skipped, and said
    std::vector<int> kernels;      // supported here: run, in table order
    std::vector<int> unsupported;  // chosen but lacking here: listed, not run
    double duration = kDefaultStressSeconds;
    std::uint64_t seed = 0;
    std::uint32_t batch = 0;       // resolved: never 0
    std::uint64_t firstBatch = 0;
    bool idle = false;
    std::optional<double> maxTemperature;
};

struct StressResolution {
    std::optional<StressPlan> plan;
    std::string error;   // when there is no plan
    std::string remedy;
};

// "all", or names separated by commas, into kernel indices in table order,
// each once; nothing, with *error set, for an unknown or empty name.
std::optional<std::vector<int>> ParseKernelList(std::string_view text, std::string* error);

// The plan of the arguments over the CPUs this process may use and those
// the machine has offline. The seed must have been drawn already when none
// was given (arguments.seed set).
StressResolution ResolveStressPlan(const StressArguments& arguments, const std::vector<int>& usable,
                                   const std::vector<int>& offline);

// "int-adc, int-mul, ...": every kernel's name, for the help.
std::string StressKernelNames();

}  // namespace hwcheck

#endif  // HWCHECK_STRESS_PLAN_H
