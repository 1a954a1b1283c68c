// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/options.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <random>

#include "hwcheck/output/text.h"
#include "hwcheck/ram/size.h"
#include "hwcheck/system/cpus.h"

namespace hwcheck {

// Turns the arguments of the RAM test into a plan, or into an error with a remedy. ResolveRamPlan
// settles the CPUs first, reads the memory figures for that many threads, and chooses the size
// from them; tests, passes, seed and the bit fade wait follow. The first refusal ends the work, so
// later arguments are not looked at. Adjustments that do not refuse the run are passed on as
// notes.
std::string RamTestNames() {
    std::string names;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
        names += std::string(a ? ", " : "") + hwselftest_ram_name(a);
    return names;
}

// Names are combined with OR, so repeated or overlapping ones do no harm. One unknown name refuses
// the whole list, even after "all".
std::optional<std::uint32_t> ParseRamTests(const std::string& text, std::string* error) {
    std::uint32_t tests = 0;
    std::size_t start = 0;
    // The comparison includes the end of the text so that the empty name after a trailing comma is
    // seen and refused, as is an empty text. The last name sets start to size + 1, which ends the
    // loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (name == "all") {
            tests |= HWSELFTEST_RAM_ALL;
            continue;
        }
        if (name == "default") {
            tests |= HWSELFTEST_RAM_DEFAULT;
            continue;
        }
        int found = -1;
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
            if (name == hwselftest_ram_name(a)) found = a;
        if (found < 0) {
            *error = name.empty() ? "--tests has an empty name"
                                  : "--tests: unknown RAM test '" + name + "'";
            return std::nullopt;
        }
        tests |= HWSELFTEST_RAM_TEST(found);
    }
    return tests;
}

std::optional<std::uint64_t> ParseSeed(const std::string& text) {
    // A bare "0x" is too short to count as hex; it is read as decimal, stops at the x and is
    // refused.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint64_t value = 0;
    auto [at, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // from_chars takes neither a sign nor leading spaces here and reports values over 64 bits; the
    // check of the end refuses leftovers such as "12a".
    if (begin == end || ec != std::errc() || at != end) return std::nullopt;
    return value;
}

RamResolution ResolveRamPlan(const RamArguments& a, const AllowanceReader& readInputs,
                             const std::vector<int>& allowedCpus) {
    RamResolution r;
    // Returns a copy of r, so notes collected before a late refusal stay in the result.
    auto refuse = [&](std::string error, std::string remedy) {
        r.error = std::move(error);
        r.remedy = std::move(remedy);
        return r;
    };
    std::string error;
    // The CPUs first: what the threads' stacks take counts against the
    // address space.
    std::vector<int> cpus = allowedCpus;
    if (!a.cpuList.empty()) {
        std::optional<std::vector<int>> chosen = ParseCpuList(a.cpuList, &error);
        if (!chosen) return refuse("--cpus " + a.cpuList + ": " + error, "write CPUs like 0-3,8");
        // One CPU outside the allowed set refuses the list; it is not silently dropped.
        for (int cpu : *chosen) {
            bool allowed = false;
            for (int c : allowedCpus) allowed = allowed || c == cpu;
            if (!allowed)
                return refuse("CPU " + std::to_string(cpu) +
                                  " cannot be used: not in the set of CPUs this process may "
                                  "use (this process may use CPUs " +
                                  FormatCpuList(allowedCpus) + ")",
                              "choose CPUs from that set");
        }
        cpus = *chosen;
    }
    // 0 threads means not given, and each CPU then gets one. A smaller number keeps the first CPUs
    // in list order: 2 threads on CPUs 4,5,6 run on 4 and 5.
    if (a.threads) {
        if (a.threads > cpus.size())
            return refuse("--threads " + std::to_string(a.threads) + ": one thread runs on each CPU, "
                              "and there are " + std::to_string(cpus.size()) + " (CPUs " +
                              FormatCpuList(cpus) + ")",
                          "give --threads " + std::to_string(cpus.size()) + " or fewer");
        cpus.resize(a.threads);
    }

    // Read only now because the address reserve depends on the number of threads.
    const AllowanceInputs inputs = readInputs(cpus.size());
    std::optional<MemoryAllowance> allowance = ComputeAllowance(inputs);
    if (!allowance)
        return refuse("cannot tell how much memory is free: no MemAvailable from /proc/meminfo "
                      "(Linux 3.14 or later has it; the file may not be readable) and no "
                      "cgroup limit",
                      "hwcheck does not guess how much memory is free");
    // Checked after the allowance so that the remedy can say how much may be taken.
    if (a.size.empty())
        return refuse("'ram' needs --size, the memory to test",
                      "give e.g. --size 1G, or --size 100% for all it may take: " +
                          allowance->Explain());
    const std::uint64_t page = inputs.page;
    SizeChoice choice = ChooseSize(a.size, *allowance, page);
    if (choice.refusal) return refuse(choice.refusal->error, choice.refusal->remedy);
    r.notes = choice.notes;
    const std::uint64_t bytes = choice.bytes;

    const std::uint64_t pages = bytes / page;
    // Each thread needs a page of its own. A thread count the user gave is refused rather than
    // changed; otherwise the CPUs are cut to fit, so 8K in 4096-byte pages on 8 CPUs runs 2
    // threads.
    if (pages < cpus.size()) {
        if (a.threads)
            return refuse("--size " + a.size + " is " + std::to_string(pages) +
                              (pages == 1 ? " page" : " pages") + ", fewer than the " + std::to_string(a.threads) +
                              " threads: each needs a page at least",
                          "give a larger --size or fewer --threads");
        cpus.resize(pages);
        r.notes.push_back("--size " + a.size + " is " + std::to_string(pages) +
                          (pages == 1 ? " page" : " pages") + ": testing with " +
                          std::to_string(pages) + (pages == 1 ? " thread" : " threads"));
    }

    RamPlan plan;
    plan.bytes = static_cast<std::size_t>(bytes);
    plan.cpus = cpus;
    if (!a.tests.empty()) {
        std::optional<std::uint32_t> tests = ParseRamTests(a.tests, &error);
        if (!tests) return refuse(error, "the RAM tests are " + RamTestNames() + ", all and default");
        plan.tests = *tests;
    }
    // A given number of passes wins, even beside a duration. A duration alone gives 0 passes, and
    // neither gives a single pass.
    plan.passes = a.passes ? a.passes : a.duration > 0 ? 0 : 1;
    plan.stopOnFault = a.stopOnFault;
    if (a.duration > 0) plan.duration = a.duration;
    if (a.seed) {
        plan.seed = *a.seed;
    } else {
        // The device gives 32 bits a call, so one call fills the upper half and another the lower.
        // The clock is mixed in so that the seed still varies where the device repeats its
        // sequence.
        std::random_device device;
        plan.seed = (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                    static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // The engine counts bit fade's wait in 32-bit milliseconds; a longer
    // wait would wrap into a short one and pass without having waited.
    const double fadeMs = a.fadeSeconds * 1000;
    // The negated comparison refuses NaN as well. 4294967.295 s is 4294967295 ms, the largest
    // value the 32-bit conversion below can hold.
    if (!(fadeMs < 4294967296.0))
        return refuse("--fade-seconds " + Printf("%.10g", a.fadeSeconds) +
                          " is longer than bit fade can wait (4294967.295 s, about 49 days)",
                      "give a shorter --fade-seconds");
    plan.bitFadeMs = static_cast<std::uint32_t>(fadeMs);
    // The plan is stored only here, once nothing can refuse it any more.
    r.plan = plan;
    return r;
}

}  // namespace hwcheck
