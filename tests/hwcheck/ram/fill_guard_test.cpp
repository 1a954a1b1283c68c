// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/fill_guard.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hwcheck/ram/memory_allowance.h"

namespace hwcheck::fill_guard_test {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// A system whose free memory falls by what the guard saw filled and by what
// "others" took.
struct FakeSystem {
    std::uint64_t available = 0;
    std::optional<CgroupLevel> level;
    std::atomic<std::uint64_t> others{0};
    const FillGuard* guard = nullptr;
    std::atomic<int> reads{0};
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};

    MemoryNow Read() {
        if (inFlight.fetch_add(1) != 0) overlapped = true;
        ++reads;
        MemoryNow now;
        std::uint64_t gone = guard->filled() + others.load();
        now.memAvailable = available > gone ? available - gone : 0;
        if (level) {
            CgroupLevel l = *level;
            l.usage += gone;
            now.cgroup.levels.push_back(l);
        }
        inFlight.fetch_sub(1);
        return now;
    }
    MemoryNow Start() const {
        MemoryNow now;
        now.memAvailable = available;
        if (level) now.cgroup.levels.push_back(*level);
        return now;
    }
};

TEST(FillGuard, OwnFillOfAllItMayTakeNeverStops) {
    FakeSystem system;
    system.available = 8 * kGiB;
    const std::uint64_t all = system.available - KeptBack(system.available);
    FillGuard guard(all, 64 * kMiB, system.Start(), [&] { return system.Read(); });
    system.guard = &guard;
    for (std::uint64_t done = 0; done < all; done += 16 * kMiB)
        ASSERT_TRUE(guard.Filled(16 * kMiB)) << guard.Reason();
    EXPECT_FALSE(guard.stopped());
    EXPECT_EQ(guard.Reason(), "");
    // One read every 64 MiB, not one per call.
    EXPECT_EQ(system.reads, static_cast<int>(all / (64 * kMiB)));
}

TEST(FillGuard, MemoryTakenByOthersStopsAtTheNextCheck) {
    FakeSystem system;
    system.available = 8 * kGiB;
    const std::uint64_t size = 7 * kGiB;
    FillGuard guard(size, 64 * kMiB, system.Start(), [&] { return system.Read(); });
    system.guard = &guard;
    std::uint64_t done = 0;
    for (; done < 2 * kGiB; done += 16 * kMiB) ASSERT_TRUE(guard.Filled(16 * kMiB));
    // Another run takes 1 GiB: 8 GiB - 7 GiB leaves 1 GiB, now nothing.
    system.others = kGiB;
    bool stopped = false;
    for (int calls = 0; calls < 4 && !stopped; ++calls, done += 16 * kMiB)
        stopped = !guard.Filled(16 * kMiB);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(guard.stopped());
    EXPECT_FALSE(guard.Filled(16 * kMiB));  // and stays stopped
    EXPECT_EQ(guard.Reason(),
              "other processes took memory while hwcheck filled its own: MemAvailable is "
              "4.93 GiB now, with 4.93 GiB of 7 GiB still to fill, which would leave 0 B, "
              "less than the 128 MiB hwcheck keeps for the system at the least");
}

TEST(FillGuard, CgroupHeadroomCountsLikeMemAvailable) {
    FakeSystem system;
    system.available = 64 * kGiB;
    CgroupLevel level;
    level.directory = "/sys/fs/cgroup/job";
    level.limitFile = "memory.max";
    level.limit = 2 * kGiB;
    level.usage = 0;
    system.level = level;
    FillGuard guard(kGiB, 32 * kMiB, system.Start(), [&] { return system.Read(); });
    system.guard = &guard;
    ASSERT_TRUE(guard.Filled(256 * kMiB));
    system.others = kGiB - 200 * kMiB;  // leaves 200 MiB of headroom after the fill
    EXPECT_TRUE(guard.Filled(256 * kMiB)) << guard.Reason();
    system.others = kGiB - 10 * kMiB;  // leaves 10 MiB: below the 32 MiB floor
    EXPECT_FALSE(guard.Filled(256 * kMiB));
    EXPECT_NE(guard.Reason().find("the headroom of the cgroup /sys/fs/cgroup/job (memory.max"),
              std::string::npos)
        << guard.Reason();
}

TEST(FillGuard, ThreadsShareOneCheckAtATime) {
    FakeSystem system;
    system.available = 16 * kGiB;
    const std::uint64_t size = 8 * kGiB;
    FillGuard guard(size, 8 * kMiB, system.Start(), [&] {
        // Others take most of the memory once half is filled.
        if (guard.filled() >= size / 2) system.others = 12 * kGiB;
        return system.Read();
    });
    system.guard = &guard;
    std::atomic<int> sawStop{0}, finished{0}, waiting{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (--waiting; waiting > 0;) std::this_thread::yield();  // start together
            for (std::uint64_t done = 0; done < size / 4; done += kMiB) {
                if (!guard.Filled(kMiB)) {
                    ++sawStop;
                    return;
                }
            }
            ++finished;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_GE(sawStop, 1);
    EXPECT_EQ(sawStop + finished, 4);
    EXPECT_FALSE(system.overlapped);
    // One read per 8 MiB of all threads at most (while one thread checks,
    // the others go on filling: a checker that is descheduled lets them run
    // ahead, so how far they got is not asserted).
    EXPECT_LE(system.reads, static_cast<int>(guard.filled() / (8 * kMiB)) + 4);
    EXPECT_TRUE(guard.stopped());
    EXPECT_FALSE(guard.Filled(kMiB));
}

}  // namespace
}  // namespace hwcheck::fill_guard_test
