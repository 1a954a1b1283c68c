#include "hwcheck/ram/options.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <random>

#include "hwcheck/ram/size.h"
#include "hwcheck/system/cpus.h"

namespace hwcheck {

std::string RamTestNames() {
    std::string names;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
        names += std::string(a ? ", " : "") + hwselftest_ram_name(a);
    return names;
}

std::optional<std::uint32_t> ParseRamTests(const std::string& text, std::string* error) {
    std::uint32_t tests = 0;
    std::size_t start = 0;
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
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint64_t value = 0;
    auto [at, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (begin == end || ec != std::errc() || at != end) return std::nullopt;
    return value;
}

RamResolution ResolveRamPlan(const RamArguments& a, const MemoryFigures& figures,
                             const std::vector<int>& allowedCpus) {
    RamResolution r;
    auto refuse = [&](std::string error, std::string remedy) {
        r.error = std::move(error);
        r.remedy = std::move(remedy);
        return r;
    };
    const std::uint64_t available = figures.available;
    const std::uint64_t reserve = ReservedFor(available);
    const std::uint64_t most = available > reserve ? available - reserve : 0;
    const std::string figuresText =
        FormatBytes(available) + " is available now (" + figures.availableSource + "); less " +
        FormatBytes(reserve) + " kept for the system and other processes, hwcheck may take " +
        FormatBytes(most);
    if (a.size.empty())
        return refuse("'ram' needs --size, the memory to test",
                      "give e.g. --size 1G or --size 80%: " + figuresText);
    std::string error;
    std::optional<SizeRequest> request = ParseSize(a.size, &error);
    if (!request) return refuse("--size " + error, "e.g. --size 1G or --size 80%");

    const std::uint64_t page = PageSize();
    std::uint64_t bytes = request->bytes;
    if (request->percent) {
        bytes = static_cast<std::uint64_t>(static_cast<double>(available) * *request->percent /
                                           100);
        bytes -= bytes % page;
        if (bytes == 0)
            return refuse("--size " + a.size + " of " + FormatBytes(available) +
                              " is less than a page",
                          "give a larger share");
    } else if (bytes % page) {
        bytes += page - bytes % page;
        r.notes.push_back("--size " + a.size + " rounded up to whole pages: testing " +
                          std::to_string(bytes) + " bytes");
    }
    if (bytes > most)
        return refuse("--size " + a.size + " asks for " + FormatBytes(bytes) +
                          ", more than there is: " + figuresText,
                      "give --size " + std::to_string(most >> 20) + "M" +
                          " or less (or free memory first); hwcheck does not take memory the "
                          "system would have to find by swapping or by ending processes");
    if (bytes > std::numeric_limits<std::size_t>::max() ||
        (figures.addressSpace && bytes > *figures.addressSpace))
        return refuse("--size " + a.size + " asks for " + FormatBytes(bytes) +
                          ", more than this process can address" +
                          (figures.addressSpace
                               ? " (" + FormatBytes(*figures.addressSpace) + " left)"
                               : std::string()) +
                          ": " + figures.addressSpaceNote,
                      "give a smaller --size");

    std::vector<int> cpus = allowedCpus;
    if (!a.cpuList.empty()) {
        std::optional<std::vector<int>> chosen = ParseCpuList(a.cpuList, &error);
        if (!chosen) return refuse("--cpus " + a.cpuList + ": " + error, "write CPUs like 0-3,8");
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
    if (a.threads) {
        if (a.threads > cpus.size())
            return refuse("--threads " + std::to_string(a.threads) + ": one thread runs on each CPU, "
                              "and there are " + std::to_string(cpus.size()) + " (CPUs " +
                              FormatCpuList(cpus) + ")",
                          "give --threads " + std::to_string(cpus.size()) + " or fewer");
        cpus.resize(a.threads);
    }
    const std::uint64_t pages = bytes / page;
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
    plan.passes = a.passes ? a.passes : a.duration > 0 ? 0 : 1;
    if (a.duration > 0) plan.duration = a.duration;
    if (a.seed) {
        plan.seed = *a.seed;
    } else {
        std::random_device device;
        plan.seed = (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                    static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count());
    }
    plan.bitFadeMs = static_cast<std::uint32_t>(a.fadeSeconds * 1000);
    r.plan = plan;
    return r;
}

}  // namespace hwcheck
