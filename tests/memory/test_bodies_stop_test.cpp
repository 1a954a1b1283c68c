// SPDX-License-Identifier: Apache-2.0
// A host clears the run flag from another thread while a test body runs on a
// full-size half pair.
//
// The halves are fresh pages that record their first touch (the kernel's
// residency map on POSIX, guard pages on Windows), so the watching thread sees
// how far the body has written without reading a word the body writes: the
// flag is cleared once the body's first page is in, and afterwards the last
// pages must still be untouched.
//
// The values come from the fast source of the tests, and every batch after
// the first waits in its draw until the flag is 0: the body cannot outrun
// the watcher, however fast the machine writes.
#include "memory/test_bodies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/fast_random_source.h"
#include "common/random_source_scope.h"
#include "common/touched_pages.h"
#include "memory/random_source.h"
#include "memory/result_codes.h"

namespace hwselftest {
namespace {

std::atomic<int*> g_flag{nullptr};  // the running body's flag
std::atomic<int> g_batches{0};

void HeldSeeds(std::uint32_t* seeds, std::uint32_t n) {
    int* const flag = g_flag.load();
    if (g_batches.fetch_add(1) > 0 && flag != nullptr) {
        while (std::atomic_ref<int>(*flag).load() != 0) std::this_thread::yield();
    }
    test_support::FastSeeds(seeds, n);
}

const MemRandomSource kHeldSource = {HeldSeeds, MemRandomValuesFromSeeds};
const test_support::RandomSourceScope kHeld(kHeldSource);

constexpr std::uint32_t kHalfWords = 0x40000;
constexpr std::size_t kBufferBytes = 2 * kHalfWords * sizeof(std::uint32_t);

class FreshBuffer {
public:
    FreshBuffer() : pages_(kBufferBytes), words_(static_cast<std::uint32_t*>(pages_.data())) {}

    std::uint32_t* first() { return words_; }
    std::uint32_t* second() { return words_ + kHalfWords; }

    // Whether the page holding `word` has been touched.
    bool Resident(const std::uint32_t* word) const { return pages_.Touched(word); }

private:
    test_support::TouchedPages pages_;
    std::uint32_t* words_;
};

TEST(TestBodyStop, FlagClearedFromAnotherThreadStopsTheRun) {
    const struct {
        const char* name;
        MemTestBody body;
    } kCases[] = {
        {"MemTestRandom", MemTestRandom},
        {"MemTest8BitRandom", MemTest8BitRandom},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FreshBuffer buffer;
        const std::uint32_t* lastFirst = buffer.first() + kHalfWords - 1;
        const std::uint32_t* lastSecond = buffer.second() + kHalfWords - 1;
        ASSERT_FALSE(buffer.Resident(buffer.first()));
        ASSERT_FALSE(buffer.Resident(buffer.second()));

        int flag = 1;
        g_batches = 0;
        g_flag = &flag;
        std::atomic<bool> done{false};
        unsigned long result = 0;
        std::thread run([&] {
            result = c.body(buffer.first(), buffer.second(), kHalfWords, flag);
            done.store(true);
        });

        // Wait for the first store.
        while (!buffer.Resident(buffer.first()) && !buffer.Resident(buffer.second()) &&
               !done.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::atomic_ref<int>(flag).store(0, std::memory_order_relaxed);
        run.join();
        g_flag = nullptr;

        EXPECT_EQ(result, 0x7015u);
        // Stopped long before the end of its first pass.
        EXPECT_FALSE(buffer.Resident(lastFirst));
        EXPECT_FALSE(buffer.Resident(lastSecond));
    }
}

}  // namespace
}  // namespace hwselftest
