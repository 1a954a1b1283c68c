// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/memory_figures.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "file_tree.h"

namespace hwcheck::memory_figures_test {
namespace {

// Checks how many bytes a RAM run may take, from figures read to memory really mapped. Invented
// proc and cgroup files, or hand-set inputs with a counting probe, go through ComputeAllowance,
// and the expected results are worked out from those inputs. The other two tests use the real
// process: one lowers its own address limit in a child and maps all that is offered, the other
// tries mappings around the reported largest one.
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

TEST(MemoryFigures, ReadsMeminfoAndCgroupsUnderARoot) {
    FileTree tree;
    tree.Write("proc/meminfo",
               "MemTotal:       16318452 kB\nMemFree:         1200000 kB\n"
               "MemAvailable:    2097152 kB\nBuffers:          100000 kB\n");
    tree.Write("proc/self/cgroup", "0::/\n");
    // Ties the cgroup path "/" to its mount point, so the one level found is sys/fs/cgroup under
    // the fake root.
    tree.Write("proc/self/mountinfo", "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    tree.Write("sys/fs/cgroup/memory.max", "1073741824\n");
    tree.Write("sys/fs/cgroup/memory.current", "0\n");
    MemoryNow now = ReadMemoryNow(tree.root());
    EXPECT_EQ(now.memAvailable, 2 * kGiB);
    ASSERT_EQ(now.cgroup.levels.size(), 1u);
    AllowanceInputs in = ReadAllowanceInputs(4, tree.root());
    std::optional<MemoryAllowance> allowance = ComputeAllowance(in);
    ASSERT_TRUE(allowance);
    // The cgroup leaves 1 GiB - 0, less than the 2 GiB of MemAvailable, so it binds: 1024 - 64 MiB
    // kept back = 960 MiB.
    EXPECT_EQ(allowance->most(), kGiB - 64 * kMiB) << allowance->Explain();
    // Without MemAvailable: nothing made up.
    FileTree old;
    // MemFree is there, yet it must not stand in for the absent MemAvailable.
    old.Write("proc/meminfo", "MemTotal: 16318452 kB\nMemFree: 1200000 kB\n");
    EXPECT_EQ(ReadMemoryNow(old.root()).memAvailable, std::nullopt);
}

TEST(MemoryFigures, ProbesTheAddressSpaceOnlyBelowTheMemory) {
    AllowanceInputs in;
    in.memAvailable = 16 * kGiB;
    in.addressReserve = 40 * kMiB;
    int probes = 0;
    // 2.5 GiB, well below the 16 GiB available, so the address space is what binds. The search
    // must land on exactly this size, and the allowance is then 2560 - 40 = 2520 MiB.
    const std::uint64_t hole = 2560 * kMiB;
    AddLargestMapping(in, [&](std::uint64_t bytes) { ++probes; return bytes <= hole; }, 4096);
    EXPECT_EQ(in.largestMapping, hole);
    std::optional<MemoryAllowance> allowance = ComputeAllowance(in);
    ASSERT_TRUE(allowance);
    EXPECT_EQ(allowance->most(), hole - 40 * kMiB);
    // Address space to spare: one probe, and no bound from it.
    AllowanceInputs roomy;
    // The probe accepts any size, so the first success must end the search and leave
    // largestMapping unset.
    roomy.memAvailable = 2 * kGiB;
    probes = 0;
    AddLargestMapping(roomy, [&](std::uint64_t) { ++probes; return true; }, 4096);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(roomy.largestMapping, std::nullopt);
}

// In a child: RLIMIT_AS a little above what is mapped now; what the
// allowance offers must then map, and the run's threads must still start.
int TakeAllUnderAnAddressLimit() {
    std::ifstream status("/proc/self/status");
    std::stringstream text;
    text << status.rdbuf();
    std::optional<std::uint64_t> mapped = KibField(text.str(), "VmSize");
    // Each check returns its own number, 10 to 17, so the child's exit status tells which step
    // failed.
    if (!mapped) return 10;
    rlimit limit{};
    // RLIMIT_AS caps the whole address space, not just new mappings, so the 512 MiB is added to
    // what VmSize says is mapped already.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*mapped + 512 * kMiB);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;
    const std::size_t threads = 4;
    AllowanceInputs in = ReadAllowanceInputs(threads);
    if (!in.addressLimitLeft || *in.addressLimitLeft > 512 * kMiB) return 12;
    std::optional<MemoryAllowance> allowance = ComputeAllowance(in);
    // A floor of half the 512 MiB margin, so that a tiny offer cannot pass just because it maps.
    if (!allowance || allowance->most() < 256 * kMiB) return 13;
    // The limit binds, seen as RLIMIT_AS or as the largest mapping it leaves.
    const std::string& binding = allowance->bounds[allowance->binding].text;
    if (binding.find("RLIMIT_AS") == std::string::npos &&
        binding.find("largest mapping") == std::string::npos)
        return 14;
    // Stays mapped while the threads start, so their stacks have to fit in what the allowance held
    // back. No page is touched: this takes address space, not memory.
    void* data = mmap(nullptr, allowance->most(), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return 15;
    std::vector<std::thread> workers;
    try {
        for (std::size_t i = 0; i < threads; ++i) workers.emplace_back([] {});
    } catch (...) {
        return 16;
    }
    for (std::thread& t : workers) t.join();
    // And 64 MiB more than it offers (the threads' reserve) does not map.
    if (CanMapNow(*in.addressLimitLeft + 64 * kMiB)) return 17;
    return 0;
}

TEST(MemoryFigures, WhatRlimitAsLeavesMapsWithTheThreads) {
    // This style runs the test binary anew for the child, so the lowered limit never reaches the
    // process running the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(TakeAllUnderAnAddressLimit()), testing::ExitedWithCode(0), "");
}

TEST(MemoryFigures, TheLargestMappingOfA32BitProcessMaps) {
    AllowanceInputs in = ReadAllowanceInputs(2);
    if (sizeof(void*) == 8) {
        EXPECT_EQ(in.largestMapping, std::nullopt);  // a 64-bit process has room
        return;
    }
    if (!in.largestMapping) GTEST_SKIP() << "the memory is less than the address space here";
    std::printf("largest mapping of this 32-bit process: %llu MiB\n",
                static_cast<unsigned long long>(*in.largestMapping >> 20));
    EXPECT_LE(*in.largestMapping, 4 * kGiB);
    EXPECT_GT(*in.largestMapping, kGiB);
    EXPECT_TRUE(CanMapNow(*in.largestMapping));
    // With the check above, this brackets the figure: it maps, and 256 MiB more does not, so it
    // falls short of the real limit by less than that.
    EXPECT_FALSE(CanMapNow(*in.largestMapping + (256ull << 20)));
}

}  // namespace
}  // namespace hwcheck::memory_figures_test
