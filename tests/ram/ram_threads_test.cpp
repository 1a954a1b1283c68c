// SPDX-License-Identifier: Apache-2.0
// The RAM test run as a host runs it: one thread per region, the host's
// barrier between phases. Clean memory gives no fault on any thread, and a
// run stopped by one thread's view of the flag ends on all of them without
// leaving one waiting at the barrier.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "hwselftest_ram.h"
#include "ram_region.h"

namespace {

using hwselftest::test_support::RamOptions;
using hwselftest::test_support::RamRegion;
using hwselftest::test_support::RamResult;
using hwselftest::test_support::ThreadBarrier;

constexpr int kThreads = 4;
constexpr std::size_t kRegionBytes = 512 * 1024;

struct Host {
    ThreadBarrier barrier{kThreads};
    int run = 1;
    std::atomic<std::uint64_t> progressed{0};
    bool stop_after_first_block = false;
};

void Arrive(void* user) { static_cast<Host*>(user)->barrier.ArriveAndWait(); }

void Progress(void* user, std::uint64_t bytes) {
    Host* host = static_cast<Host*>(user);
    host->progressed += bytes;
    if (host->stop_after_first_block) std::atomic_ref<int>(host->run).store(0);
}

// Each thread's status; results[t] its faults.
std::vector<int> RunThreads(Host& host, const RamRegion& memory, std::uint32_t tests,
                            std::vector<RamResult>& results) {
    std::vector<int> status(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            hwselftest_ram_options o = RamOptions(tests, 0, hwselftest_ram_pass_seed(5, 0) + t);
            o.run_flag = &host.run;
            o.barrier = Arrive;
            o.progress = Progress;
            o.user = &host;
            status[t] = hwselftest_ram_run(memory.words() + t * kRegionBytes / 8, kRegionBytes, &o,
                                           &results[t].result);
        });
    }
    for (std::thread& t : threads) t.join();
    return status;
}

TEST(RamThreads, CleanMemoryGivesNoFaultOnAnyThread) {
    RamRegion memory(kThreads * kRegionBytes);
    Host host;
    std::vector<RamResult> results(kThreads);
    const std::vector<int> status = RunThreads(host, memory, HWSELFTEST_RAM_ALL, results);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(status[t], HWSELFTEST_RAM_OK) << "thread " << t;
        EXPECT_EQ(results[t].result.total, 0u) << "thread " << t;
    }
    EXPECT_EQ(host.progressed.load(),
              kThreads * hwselftest_ram_planned_bytes(HWSELFTEST_RAM_ALL, kRegionBytes));
}

TEST(RamThreads, StoppedRunEndsOnEveryThread) {
    RamRegion memory(kThreads * kRegionBytes);
    Host host;
    host.stop_after_first_block = true;
    std::vector<RamResult> results(kThreads);
    const std::vector<int> status = RunThreads(host, memory, HWSELFTEST_RAM_DEFAULT, results);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(status[t], HWSELFTEST_RAM_STOPPED) << "thread " << t;
    }
    // Each thread covered at most the block it was in when the flag went.
    EXPECT_LE(host.progressed.load(), kThreads * 65536u);
}

}  // namespace
