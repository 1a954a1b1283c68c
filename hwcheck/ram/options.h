// SPDX-License-Identifier: Apache-2.0
// The command line of 'hwcheck ram' turned into a plan: the size against
// the memory available now, the CPUs, the algorithms by name, the seed.
// Everything that refuses says what was asked, what there is and what to do.
#ifndef HWCHECK_RAM_OPTIONS_H
#define HWCHECK_RAM_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hwcheck/ram/memory_allowance.h"
#include "hwcheck/ram/run.h"

namespace hwcheck {

struct RamArguments {
    std::string size;               // as given; required
    unsigned long threads = 0;      // 0: one per CPU
    std::string cpuList;            // empty: the CPUs this process may use
    unsigned long passes = 0;       // 0: not given
    double duration = 0;            // 0: not given
    std::string tests;              // empty: the default algorithms
    std::optional<std::uint64_t> seed;
    double fadeSeconds = 300;
    bool stopOnFault = false;
};

// A plan, or the refusal: what is wrong and what to do.
struct RamResolution {
    std::optional<RamPlan> plan;
    std::string error;
    std::string remedy;
    std::vector<std::string> notes;  // things changed from what was asked, to say
};

// Names like "own-address,march-solid" (hwselftest_ram_name), "all", or
// "default" to a tests mask; nothing, with *error set, for an unknown name.
std::optional<std::uint32_t> ParseRamTests(const std::string& text, std::string* error);

// "own-address, march-solid, ..., bit-fade".
std::string RamTestNames();

// The figures of what hwcheck may take, for a run of that many threads:
// ReadAllowanceInputs (memory_figures.h), or a test's own.
using AllowanceReader = std::function<AllowanceInputs(std::size_t threads)>;

RamResolution ResolveRamPlan(const RamArguments& arguments, const AllowanceReader& readInputs,
                             const std::vector<int>& allowedCpus);

// Parses a seed given in decimal or as 0x hexadecimal, 64 bits at most.
std::optional<std::uint64_t> ParseSeed(const std::string& text);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_OPTIONS_H
