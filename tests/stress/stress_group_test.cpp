// SPDX-License-Identifier: Apache-2.0
// The group kernels: groups of threads running each kernel together stay
// clean; a counter or a line that another writer disturbs is found; a call
// refuses what it cannot run without meeting a barrier; a member that stops
// (its run flag, or a member that never comes) lets every other go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "hwselftest_stress.h"

namespace {

std::vector<int> GroupKernels() {
    std::vector<int> kernels;
    for (int k = 0; k < hwselftest_stress_kernels(); ++k)
        if (hwselftest_stress_group_kernel(k)) kernels.push_back(k);
    return kernels;
}

struct Block {
    explicit Block(std::size_t n) : bytes(n), data(::operator new(n, std::align_val_t{64})) {
        std::memset(data, 0, bytes);
    }
    ~Block() { ::operator delete(data, std::align_val_t{64}); }
    std::size_t bytes;
    void* data;
};

struct Member {
    int status = -99;
    hwselftest_stress_failure failures[8];
    hwselftest_stress_result result{};
};

// Runs every member on a thread of its own; `flags[i]` is member i's run
// flag (NULL: never stops), `during` runs beside them until they are done.
std::vector<Member> RunGroup(int kernel, std::uint32_t members, std::uint32_t batch,
                             std::uint64_t repetitions, Block& block,
                             const std::vector<const volatile int*>& flags = {},
                             const std::function<void(const std::atomic<int>&)>& during = {}) {
    std::vector<Member> out(members);
    std::atomic<int> running{static_cast<int>(members)};
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < members; ++i)
        threads.emplace_back([&, i] {
            hwselftest_stress_options options{};
            options.seed = 0x5eed + kernel;
            options.batch = batch;
            options.repetitions = repetitions;
            options.run_flag = i < flags.size() ? flags[i] : nullptr;
            hwselftest_stress_group group{block.data, block.bytes, members, i};
            hwselftest_stress_result_init(&out[i].result, out[i].failures, 8);
            out[i].status = hwselftest_stress_run_group(kernel, &options, &group, &out[i].result);
            running.fetch_sub(1);
        });
    if (during) during(running);
    for (std::thread& t : threads) t.join();
    return out;
}

TEST(StressGroup, EveryKernelRunsCleanInGroupsOfOneTwoAndFive) {
    const std::vector<int> kernels = GroupKernels();
    ASSERT_GE(kernels.size(), 8u);
    for (int k : kernels) {
        SCOPED_TRACE(hwselftest_stress_name(k));
        if (!hwselftest_stress_supported(k)) continue;
        for (std::uint32_t members : {1u, 2u, 5u}) {
            SCOPED_TRACE(members);
            Block block(hwselftest_stress_group_bytes(k, members, 100));
            ASSERT_GT(block.bytes, 0u);
            const std::vector<Member> out = RunGroup(k, members, 100, 3, block);
            for (const Member& m : out) {
                EXPECT_EQ(m.status, HWSELFTEST_STRESS_OK);
                EXPECT_EQ(m.result.failures_total, 0u)
                    << (m.result.stored ? m.result.failures[0].instruction : "");
                EXPECT_EQ(m.result.repetitions, 3u);
                EXPECT_GT(m.result.operations, 0u);
                EXPECT_EQ(m.result.digest, hwselftest_stress_digest(k, 0x5eed + k, 100));
            }
        }
        // Through the single-thread call: a group of one.
        hwselftest_stress_options options{};
        options.seed = 1;
        options.batch = 64;
        options.repetitions = 2;
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, nullptr, 0);
        EXPECT_EQ(hwselftest_stress_run(k, &options, &result), HWSELFTEST_STRESS_OK);
        EXPECT_EQ(result.failures_total, 0u);
        EXPECT_EQ(result.repetitions, 2u);
    }
}

// Another writer adds to the first counter (or flips a word of the first
// line) while the group runs: the group must find it, at that element.
TEST(StressGroup, ADisturbedCounterOrLineIsFound) {
    struct Case {
        const char* kernel;
        std::size_t offset;  // in the block: the kernel's first counter or line
    } cases[] = {
        {"lock-xadd", 64}, {"lock-cmpxchg", 64}, {"lock-cmpxchg8b", 64},
        {"lock-cmpxchg16b", 64}, {"line-passing", 64 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        const int k = hwselftest_stress_find(c.kernel);
        ASSERT_GE(k, 0);
        if (!hwselftest_stress_supported(k)) continue;
        Block block(hwselftest_stress_group_bytes(k, 2, 512));
        const bool line = std::string(c.kernel) == "line-passing";
        auto* word = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(block.data) + c.offset);
        // A counter: one add of 2^20 (its repetitions' totals stay off
        // after it). A line: its word flipped 51 times (the line waits
        // between passes most of the time, so most flips land between a
        // write and a read), then the group stopped.
        volatile int run = 1;
        const std::vector<Member> out = RunGroup(
            k, 2, 512, line ? ~0ull : 300, block, {&run, &run}, [&](const std::atomic<int>& running) {
                if (!line) {
                    std::atomic_ref<std::uint32_t>(*word).fetch_add(1u << 20);
                    return;
                }
                // Each flip once the line goes round, then the next one only
                // after the line has gone on by two numbers (the flip was
                // read, or written over): two flips never cancel unread, on
                // however loaded a machine.
                std::atomic_ref<std::uint32_t> sequence(word[-1]);
                while (sequence.load() < 64 && running.load() > 0) std::this_thread::yield();
                for (int flip = 0; flip < 51 && running.load() > 0; ++flip) {
                    const std::uint32_t at = sequence.load();
                    std::atomic_ref<std::uint32_t>(*word).fetch_xor(1u << 7);
                    while (sequence.load() - at < 2 && running.load() > 0) std::this_thread::yield();
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                run = 0;
            });
        std::uint64_t found = 0;
        bool atElement = false;
        for (const Member& m : out) {
            EXPECT_EQ(m.status, line ? HWSELFTEST_STRESS_STOPPED : HWSELFTEST_STRESS_OK);
            found += m.result.failures_total;
            for (std::size_t f = 0; f < m.result.stored; ++f)
                // Counter 0's total, log or ticket (8 counters), or word 1
                // of line 0.
                atElement = atElement || m.failures[f].element % 8 == 0;
        }
        EXPECT_GT(found, 0u);
        EXPECT_TRUE(atElement);
    }
}

TEST(StressGroup, RefusesWhatItCannotRunWithoutWaiting) {
    const int k = hwselftest_stress_find("lock-xadd");
    ASSERT_GE(k, 0);
    const std::size_t bytes = hwselftest_stress_group_bytes(k, 2, 64);
    Block block(bytes + 64);
    hwselftest_stress_options options{};
    options.batch = 64;
    hwselftest_stress_result result;
    hwselftest_stress_result_init(&result, nullptr, 0);
    struct Case {
        const char* what;
        int kernel;
        hwselftest_stress_group group;
        std::uint32_t flags;
    } cases[] = {
        {"not a group kernel", 0, {block.data, bytes, 2, 0}, 0},
        {"no members", k, {block.data, bytes, 0, 0}, 0},
        {"too many members", k, {block.data, bytes, HWSELFTEST_STRESS_MAX_GROUP + 1, 0}, 0},
        {"index out of range", k, {block.data, bytes, 2, 2}, 0},
        {"no block", k, {nullptr, bytes, 2, 0}, 0},
        {"misaligned", k, {static_cast<unsigned char*>(block.data) + 8, bytes, 2, 0}, 0},
        {"too small", k, {block.data, bytes - 1, 2, 0}, 0},
        {"unknown flags", k, {block.data, bytes, 2, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        options.flags = c.flags;
        // One member alone: a call that met a barrier would wait for ever.
        EXPECT_EQ(hwselftest_stress_run_group(c.kernel, &options, &c.group, &result),
                  HWSELFTEST_STRESS_INVALID_ARGUMENT);
    }
    options.flags = 0;
    EXPECT_EQ(hwselftest_stress_run_group(k, &options, nullptr, &result),
              HWSELFTEST_STRESS_INVALID_ARGUMENT);
    EXPECT_EQ(hwselftest_stress_group_bytes(0, 2, 64), 0u);
    EXPECT_EQ(hwselftest_stress_group_bytes(k, 0, 64), 0u);
    EXPECT_EQ(hwselftest_stress_group_bytes(k, 2, HWSELFTEST_STRESS_MAX_BATCH + 1), 0u);
    EXPECT_EQ(hwselftest_stress_group_kernel(-1), 0);
    EXPECT_EQ(hwselftest_stress_group_kernel(hwselftest_stress_kernels()), 0);
}

// A member that is stopped makes the others return; so does a run flag
// cleared while the group waits for a member that never comes.
TEST(StressGroup, AStoppedOrMissingMemberLetsTheOthersGo) {
    for (int k : GroupKernels()) {
        SCOPED_TRACE(hwselftest_stress_name(k));
        if (!hwselftest_stress_supported(k)) continue;
        Block block(hwselftest_stress_group_bytes(k, 3, 256));
        static const volatile int stopped = 0;
        const std::vector<Member> out = RunGroup(k, 3, 256, 0, block, {nullptr, &stopped, nullptr});
        for (const Member& m : out) EXPECT_EQ(m.status, HWSELFTEST_STRESS_STOPPED);
    }
    const int k = hwselftest_stress_find("line-passing");
    Block block(hwselftest_stress_group_bytes(k, 3, 256));
    volatile int run = 1;
    // Members 0 and 1 of three: member 2 never calls.
    std::vector<Member> out(2);
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            hwselftest_stress_options options{};
            options.batch = 256;
            options.run_flag = &run;
            hwselftest_stress_group group{block.data, block.bytes, 3, i};
            hwselftest_stress_result_init(&out[i].result, nullptr, 0);
            out[i].status = hwselftest_stress_run_group(k, &options, &group, &out[i].result);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run = 0;
    for (std::thread& t : threads) t.join();
    for (const Member& m : out) {
        EXPECT_EQ(m.status, HWSELFTEST_STRESS_STOPPED);
        EXPECT_EQ(m.result.repetitions, 0u);
    }
}

}  // namespace
